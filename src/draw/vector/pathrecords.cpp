// Path records, the item buffer and the path style.
#include "draw/vector/pathrecords.h"

#include "core/objecttypes.h"
#include "draw/vector/vectorengine.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the script's paths in one linked list and packs each path's drawing instructions into a
// growing byte buffer that ends in an end marker. A new path takes its own copy of the current
// style, so later style changes leave it alone. Appending looks the path up by identifier, makes
// room, writes the item over the old end marker and sets a new one. Readers walk the buffer by
// item size until that size comes back as 0. The list and the current style are shared without
// locks.
patharrayinfo *g_paths;      // main thread: the list in creation order
pathstyleinfo g_pathStyle;   // main thread: the current path style
bool g_pathStyleSet = false; // main thread

void EnsurePathStyle() {
    if (g_pathStyleSet) return;
    std::memset(&g_pathStyle, 0, sizeof g_pathStyle);
    g_pathStyle.join = JOINMITER;
    g_pathStyle.cap = CAPBUTT;
    g_pathStyle.fillrule = FILLRULEWINDING;
    g_pathStyle.miterlimit = 10.0;
    // The zeroed record already means a solid line: no dash pointer, a dash count of 0 and no dash
    // offset. Only the fields whose default may not be zero are set here.
    SetDefaultDrawStyle(&g_pathStyle.drawstyle);
    g_pathStyleSet = true;
}

} // namespace

double ReadPathDouble(const uint8_t *at) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void WritePathDouble(uint8_t *at, double value) { std::memcpy(at, &value, sizeof value); }
uint32_t ReadPathU32(const uint8_t *at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void WritePathU32(uint8_t *at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

size_t PathItemSize(const uint8_t *at, const uint8_t *end) {
    // A size of 0 also stands for an item cut off by the end, so a walk stops there just as at the
    // marker. With a NULL end the buffer is taken to be complete and nothing is checked.
    if (end && end - at < 4) return 0;
    uint32_t kind = ReadPathU32(at);
    size_t size;
    switch (kind) {
    case PATHITEM_END: return 0;
    case PATHITEM_MOVETO:
    case PATHITEM_LINETO: size = kPathItemMoveSize; break;
    case PATHITEM_CURVETO: size = kPathItemCurveSize; break;
    case PATHITEM_ARC: size = kPathItemArcSize; break;
    case PATHITEM_BOX: size = kPathItemBoxSize; break;
    case PATHITEM_TEXT: {
        const uint8_t *text = at + kPathItemTextHeader;
        size_t room = end ? (end > text ? static_cast<size_t>(end - text) : 0) : SIZE_MAX;
        // The text's length is not stored, so its NUL has to be found. "abc" takes 4 * (4 / 4 + 1)
        // = 8 bytes, which makes an item of 16 + 8 = 24.
        const void *nul = room ? std::memchr(text, 0, std::min<size_t>(room, SIZE_MAX / 2)) : nullptr;
        if (!nul) return 0;
        size = kPathItemTextHeader + PathTextBytes(static_cast<const uint8_t *>(nul) - text);
        break;
    }
    default: size = kPathItemMarkSize; break;
    }
    if (end && static_cast<size_t>(end - at) < size) return 0;
    return size;
}

void ResetCurrentPathStyle(void) {
    // The dashes go first, because EnsurePathStyle zeroes the whole record and would lose the
    // pointer.
    if (g_pathStyleSet) FreePathStyleDash(&g_pathStyle);
    g_pathStyleSet = false;
    EnsurePathStyle();
}

void *PathListHead(void) { return &g_paths; }

pathstyleinfo *GetCurrentPathStyle(void) {
    EnsurePathStyle();
    // The draw style is read anew at each call, so the result is a momentary picture in a shared
    // record. Callers that keep it need a copy.
    g_pathStyle.drawstyle = *GetDrawState();
    return &g_pathStyle;
}

int NewPath(const ksidinfo *id, int automatic, patharrayinfo **out) {
    auto *path = static_cast<patharrayinfo *>(std::calloc(1, sizeof(patharrayinfo)));
    if (!path) return ERR_MEM;
    path->style = ClonePathStyle(GetCurrentPathStyle());
    if (!path->style) {
        std::free(path);
        return ERR_MEM;
    }
    path->header.type = KS_TYPE_VECTORPATH;
    path->header.id = *id;
    // The record's own address serves as the handle, which no other living path can share.
    if (automatic) path->header.id.handle = path;
    patharrayinfo **tail = &g_paths;
    while (*tail) tail = &(*tail)->next;
    *tail = path;
    *out = path;
    return 0;
}

void FreePath(patharrayinfo *path) {
    for (patharrayinfo **p = &g_paths; *p; p = &(*p)->next) {
        if (*p == path) {
            *p = path->next;
            break;
        }
    }
    std::free(path->items);
    FreePathStyle(path->style);
    std::free(path);
}

void FreeAllPaths(void) {
    while (g_paths) FreePath(g_paths);
}

int FindPath(const ksidinfo *id, patharrayinfo **out) {
    // Number and handle must both match. NewPath does not look for duplicates, so of two equal
    // identifiers the older path is found.
    for (patharrayinfo *p = g_paths; p; p = p->next) {
        if (p->header.id.number == id->number && p->header.id.handle == id->handle) {
            *out = p;
            return 0;
        }
    }
    return id->handle ? ERR_FINDARRAY : ERR_FINDPATH;
}

void ClearPath(patharrayinfo *path) {
    std::free(path->items);
    path->items = path->cursor = nullptr;
    path->capacity = 0;
}

int GrowPathBuffer(patharrayinfo *path, uint64_t need) {
    uint64_t used = PathUsedBytes(path);
    // An empty path has capacity 0 and allocates even for a need of 0. With 1000 of 1024 bytes
    // used, a need of 128 exceeds the 24 left and the capacity becomes 2048.
    if (path->capacity != 0 && static_cast<uint64_t>(path->capacity) - used >= need) return 0;
    uint64_t step = std::max<uint64_t>(need, kPathGrowMin);
    uint64_t capacity = static_cast<uint64_t>(path->capacity) + step;
    // The capacity is kept in 32 bits; the end marker needs 4 bytes beyond the used ones.
    if (capacity > INT32_MAX) return ERR_MEM;
    auto *items = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(capacity)));
    if (!items) return ERR_MEM;
    // The used bytes leave out the end marker, so whoever grows the buffer must write a marker at
    // the cursor afterwards.
    if (used) std::memcpy(items, path->items, static_cast<size_t>(used));
    std::free(path->items);
    path->items = items;
    path->cursor = items + used;
    path->capacity = static_cast<int32_t>(capacity);
    return 0;
}

int AppendPathItem(const ksidinfo *id, uint32_t kind, const pathvalueinfo *values, int32_t count) {
    patharrayinfo *path = nullptr;
    int err = FindPath(id, &path);
    if (err) return err;
    // The texts are measured beforehand so that the buffer grows once, before the first byte is
    // written; a failure then leaves no half item behind.
    uint64_t strings = 0;
    for (int32_t i = 0; i < count; i++)
        if (values[i].tag == PATHVALUE_STRING)
            strings += PathTextBytes(std::strlen(values[i].s ? values[i].s : ""));
    // The slack covers the kind, every fixed value and the end marker of any item kind.
    err = GrowPathBuffer(path, strings + kPathItemSlack);
    if (err) return err;
    uint8_t *at = path->cursor;
    WritePathU32(at, kind);
    at += 4;
    for (int32_t i = 0; i < count; i++) {
        const pathvalueinfo &v = values[i];
        switch (v.tag) {
        case PATHVALUE_INT: WritePathU32(at, static_cast<uint32_t>(v.i)), at += 4; break;
        case PATHVALUE_DOUBLE: WritePathDouble(at, v.d), at += 8; break;
        case PATHVALUE_U64: std::memcpy(at, &v.u, 8), at += 8; break;
        case PATHVALUE_STRING: {
            const char *s = v.s ? v.s : "";
            size_t len = std::strlen(s);
            size_t total = static_cast<size_t>(PathTextBytes(len));
            std::memcpy(at, s, len);
            std::memset(at + len, 0, total - len); // the NUL and the padding
            at += total;
            break;
        }
        default: break;
        }
    }
    path->cursor = at;
    // The cursor stays on the marker instead of behind it, so the next item overwrites it.
    WritePathU32(at, PATHITEM_END);
    return 0;
}

pathstyleinfo *ClonePathStyle(const pathstyleinfo *style) {
    auto *copy = static_cast<pathstyleinfo *>(std::malloc(sizeof(pathstyleinfo)));
    if (!copy) return nullptr;
    *copy = *style;
    copy->dashes = nullptr;
    // The plain struct copy brought the source's dash pointer along; it must be replaced, or both
    // styles would free the same array.
    if (CopyPathStyleDash(copy, style)) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

int CopyPathStyleDash(pathstyleinfo *dest, const pathstyleinfo *source) {
    // The old pointer is dropped without being freed and dashcount is not copied; both are the
    // caller's business.
    dest->dashes = nullptr;
    if (!source->dashes || source->dashcount <= 0) return 0;
    size_t n = static_cast<size_t>(source->dashcount);
    dest->dashes = static_cast<double *>(std::malloc(n * sizeof(double)));
    if (!dest->dashes) return ERR_MEM;
    std::memcpy(dest->dashes, source->dashes, n * sizeof(double));
    return 0;
}

void FreePathStyleDash(pathstyleinfo *style) {
    std::free(style->dashes);
    style->dashes = nullptr;
}

void FreePathStyle(pathstyleinfo *style) {
    if (!style) return;
    FreePathStyleDash(style);
    std::free(style);
}
