/* Shared parts of the test plugins: the runtime's function table kept at InitPlugin, and a trace
 * of the calls the runtime makes, appended to the file that KSPTEST_LOG names (when set). */
#ifndef KSPTEST_H
#define KSPTEST_H

#include "core/plugins/pluginabi.h"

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

#endif
