/* Shared parts of the test plugins: the runtime's function table kept at InitPlugin, and a trace
 * of the calls the runtime makes, appended to the file that KSPTEST_LOG names (when set). */
#ifndef KSPTEST_H
#define KSPTEST_H

#include "core/plugins/pluginabi.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#define KSP_EXPORT __attribute__((visibility("default")))

static const pluginapiinfo *ksp_api;

static inline void ksp_trace(const char *event, const char *module) {
    const char *path = getenv("KSPTEST_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s %s\n", event, module);
    fclose(f);
}

/* One formatted line appended to the trace (when KSPTEST_LOG is set). */
static inline void ksp_vlogf(const char *format, va_list args) {
    const char *path = getenv("KSPTEST_LOG");
    FILE *f = path ? fopen(path, "a") : NULL;
    if (!f) return;
    vfprintf(f, format, args);
    fputc('\n', f);
    fclose(f);
}

static inline void ksp_logf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ksp_vlogf(format, args);
    va_end(args);
}

#endif
