/* A file adapter whose reads can be held: it serves names that begin with "kspslow:" from the file
 * named after the prefix, and while the test holds the gate (KspSlowHold) every read waits until it
 * is released, as a slow network file would. KspSlowWaiting tells the test that a read is held. */
#define KSP_FILES_MODULE "kspslowfile"
#include "kspreadonly.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static pthread_mutex_t ksp_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ksp_released = PTHREAD_COND_INITIALIZER;
static int ksp_held;    /* reads wait while set */
static int ksp_waiting; /* reads waiting now */

KSP_EXPORT void KspSlowHold(int hold) {
    pthread_mutex_lock(&ksp_lock);
    ksp_held = hold;
    if (!hold) pthread_cond_broadcast(&ksp_released);
    pthread_mutex_unlock(&ksp_lock);
}

KSP_EXPORT int KspSlowWaiting(void) {
    pthread_mutex_lock(&ksp_lock);
    int waiting = ksp_waiting;
    pthread_mutex_unlock(&ksp_lock);
    return waiting;
}

static void WaitForGate(void) {
    pthread_mutex_lock(&ksp_lock);
    ksp_waiting++;
    while (ksp_held) pthread_cond_wait(&ksp_released, &ksp_lock);
    ksp_waiting--;
    pthread_mutex_unlock(&ksp_lock);
}

KSP_EXPORT void *FOpen(const char *name, int32_t opencode, const void *tags) {
    (void)tags;
    if (strncmp(name, "kspslow:", 8) != 0 || opencode != 4) return NULL;
    return fopen(name + 8, "rb");
}

KSP_EXPORT int FClose(void *handle) { return fclose(handle) == 0; }

KSP_EXPORT int64_t FRead(void *handle, void *buffer, int64_t count) {
    WaitForGate();
    return count <= 0 ? 0 : (int64_t)fread(buffer, 1, (size_t)count, handle);
}

KSP_EXPORT int FGetC(void *handle) {
    WaitForGate();
    return fgetc(handle);
}

KSP_EXPORT int64_t FSeek(void *handle, int64_t offset, int mode) {
    long old = ftell(handle);
    fseek(handle, (long)offset, mode == 1 ? SEEK_SET : mode == 2 ? SEEK_END : SEEK_CUR);
    return old;
}

KSP_EXPORT int FEof(void *handle) { return feof((FILE *)handle) != 0; }

/* The leading fields of the runtime's stat record: the kind and the size. */
struct ksp_stat {
    uint32_t type;
    int64_t size;
};

KSP_EXPORT int FStat(void *handle, uint32_t unused, void *record, void *tags) {
    (void)unused;
    (void)tags;
    struct stat st;
    if (fstat(fileno((FILE *)handle), &st) != 0) return 0;
    struct ksp_stat *out = record;
    out->type = 0;
    out->size = (int64_t)st.st_size;
    return 1;
}
