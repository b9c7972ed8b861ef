// The picture cache: a list of named entries, each holding one reference of its picture.
#include "gfx/picture/cache.h"

#include "vm/vm_errcodes.h"

#include <cstring>
#include <strings.h>

namespace {

struct cacheentry {
    cacheentry *next;
    char name[1024];
    cachedpictureinfo data;
};

// Main thread only: the decoded pictures kept while declarations run.
cacheentry *g_cacheHead = nullptr;

// Copies what an entry or a caller owns apart from the picture; 0, ERR_ALLOCALPHA or ERR_MEM.
int CopyParts(const cachedpictureinfo *from, cachedpictureinfo *to, int withalpha) {
    *to = *from;
    // The structure copy left the source's pointers in the target. They are cleared before the
    // first allocation, so that FreeParts after a failure releases only copies made here and not
    // the source's memory.
    to->alpha = nullptr, to->palette = nullptr, to->cycles = nullptr, to->cyclecount = 0;
    if (withalpha && from->alpha && !(to->alpha = CopyAlphaBitmap(from->alpha))) return ERR_ALLOCALPHA;
    if (from->palette) {
        if (!(to->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0)))) return ERR_MEM;
        std::memcpy(to->palette, from->palette, 1024);
    }
    // A count outside 1 to kMaxCycleRanges is no error: the copy simply has no ranges and a count
    // of 0.
    if (from->cycles && from->cyclecount > 0 && from->cyclecount <= kMaxCycleRanges) {
        size_t bytes = sizeof(cyclerangeinfo) * size_t(from->cyclecount);
        if (!(to->cycles = static_cast<cyclerangeinfo *>(ksos_AllocMem(bytes, 0)))) return ERR_MEM;
        std::memcpy(to->cycles, from->cycles, bytes);
        to->cyclecount = from->cyclecount;
    }
    return 0;
}

// Leaves the picture alone, since its reference is counted separately by the callers. Clearing the
// pointers keeps a second call from freeing the same memory again.
void FreeParts(cachedpictureinfo *data) {
    DeleteAlphaBitmap(data->alpha);
    ksos_FreeMem(data->palette);
    ksos_FreeMem(data->cycles);
    data->alpha = nullptr, data->palette = nullptr, data->cycles = nullptr;
}

} // namespace

bitmapinfo *CopyAlphaBitmap(bitmapinfo *alpha) {
    if (!alpha) return nullptr;
    bitmapinfo *copy = CreateAlphaBitmap(alpha->width, alpha->height, 0, nullptr, 0);
    if (!copy) return nullptr;
    uint8_t *from = nullptr, *to = nullptr;
    uint32_t frombpr = 0, tobpr = 0;
    uintptr_t a = LockPlanePixels(alpha, &from, &frombpr, 0);
    uintptr_t b = a ? LockPlanePixels(copy, &to, &tobpr, 1) : 0;
    // Copied row by row because the two planes may differ in bytes per row; only the width, at one
    // byte per pixel, is taken.
    if (b)
        for (uint32_t y = 0; y < alpha->height; y++)
            std::memcpy(to + size_t(y) * tobpr, from + size_t(y) * frombpr, alpha->width);
    if (a) UnlockPlanePixels(a);
    if (b) UnlockPlanePixels(b);
    // b is 0 when either lock failed, so this one test covers both.
    if (!b) {
        DeleteAlphaBitmap(copy);
        return nullptr;
    }
    return copy;
}

// An existing entry of the same name is not looked for. The new one goes to the tail, and since
// FindCachedPicture stops at the first match, the older entry keeps answering.
int AddCachedPicture(const char *name, const cachedpictureinfo *entry) {
    auto *node = static_cast<cacheentry *>(ksos_AllocMem(sizeof(cacheentry), 1));
    if (!node) return ERR_MEM;
    std::strncpy(node->name, name, sizeof(node->name) - 1);
    if (int error = CopyParts(entry, &node->data, 1)) {
        FreeParts(&node->data);
        ksos_FreeMem(node);
        return error;
    }
    // Retained only after the copies succeeded, so the failure path above has no reference to give
    // back.
    if (node->data.picture) RetainPicture(node->data.picture);
    cacheentry **tail = &g_cacheHead;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

int FindCachedPicture(const char *name, int wantalpha, cachedpictureinfo *out) {
    cacheentry *node = g_cacheHead;
    while (node && strcasecmp(node->name, name) != 0) node = node->next;
    // An entry without alpha counts as a miss when alpha is wanted; later entries of the same name
    // are not tried.
    if (!node || (wantalpha && !node->data.alpha)) return ERR_CACHEERROR;
    if (int error = CopyParts(&node->data, out, wantalpha)) {
        FreeParts(out);
        return error == ERR_ALLOCALPHA ? ERR_MEM : error;
    }
    if (out->picture) RetainPicture(out->picture);
    return 0;
}

// Pictures handed out by FindCachedPicture outlive this call, because each caller holds its own
// reference and copies.
void FreePictureCache(void) {
    while (g_cacheHead) {
        cacheentry *next = g_cacheHead->next;
        ReleasePicture(g_cacheHead->data.picture);
        FreeParts(&g_cacheHead->data);
        ksos_FreeMem(g_cacheHead);
        g_cacheHead = next;
    }
}
