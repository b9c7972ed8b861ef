/* A file adapter: it serves names that begin with "kspfiles:" from a text in memory and joins the
 * file-adapter chain itself through the runtime's function table. */
#define KSP_FILES_MODULE "kspfiles"
#include "kspreadonly.h"

#include <string.h>

static const char ksp_text[] = "served by the adapter";

/* Only a read position is kept, because the text itself is shared and constant. */
struct ksp_file {
    size_t position;
};

static struct ksp_file ksp_open_file;
/* Either 0 or 1: the single static handle is refused to a second opener until FClose gives it
   back. */
static int ksp_open_count;

KSP_EXPORT void *FOpen(const char *name, int32_t opencode, const void *tags) {
    (void)tags;
    /* Only the 9-character prefix is compared, so whatever follows it opens the same text. */
    if (strncmp(name, "kspfiles:", 9) != 0 || opencode != 4 || ksp_open_count) return NULL;
    ksp_open_count++;
    ksp_open_file.position = 0;
    return &ksp_open_file;
}

KSP_EXPORT int FClose(void *handle) {
    (void)handle;
    ksp_open_count--;
    return 1;
}

KSP_EXPORT int64_t FRead(void *handle, void *buffer, int64_t count) {
    struct ksp_file *f = handle;
    /* Cannot wrap below zero, since FSeek clamps the position to the 21 text bytes, terminator
       excluded. */
    size_t left = sizeof ksp_text - 1 - f->position;
    /* A negative count reads nothing; at position 15 a count of 30 is cut to 6. */
    size_t n = count < 0 ? 0 : (size_t)count < left ? (size_t)count : left;
    memcpy(buffer, ksp_text + f->position, n);
    f->position += n;
    return (int64_t)n;
}

KSP_EXPORT int FGetC(void *handle) {
    struct ksp_file *f = handle;
    return f->position < sizeof ksp_text - 1 ? (unsigned char)ksp_text[f->position++] : -1;
}

KSP_EXPORT int64_t FSeek(void *handle, int64_t offset, int mode) {
    struct ksp_file *f = handle;
    int64_t old = (int64_t)f->position, size = (int64_t)sizeof ksp_text - 1;
    /* With mode 2 an offset of -7 gives 14, the start of "adapter". */
    int64_t to = mode == 1 ? offset : mode == 2 ? size + offset : old + offset;
    f->position = (size_t)(to < 0 ? 0 : to > size ? size : to);
    return old;
}

KSP_EXPORT int FEof(void *handle) {
    struct ksp_file *f = handle;
    return f->position >= sizeof ksp_text - 1;
}

KSP_EXPORT int FStat(void *handle, uint32_t unused, void *record, void *tags) {
    (void)handle;
    (void)unused;
    (void)record;
    (void)tags;
    return 0;
}
