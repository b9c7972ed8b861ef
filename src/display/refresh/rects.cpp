// Rectangle lists and their merge, and the rectangle arithmetic of the refresh code.
#include "display/refresh/rects.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// A list that has grown keeps its larger array and only loses its entries. The fields are read
// before anything is set, so the record must be zeroed or already in use as a list.
int InitRectList(rectctrlinfo *list) {
    list->count = 0;
    if (list->rects && list->capacity >= KS_RECTLIST_CHUNK) return 0;
    FreeRectList(list);
    list->rects = static_cast<ksrect2 *>(ksos_AllocMem(sizeof(ksrect2) * KS_RECTLIST_CHUNK, 0));
    if (!list->rects) return ERR_MEM;
    list->capacity = KS_RECTLIST_CHUNK;
    return 0;
}

void FreeRectList(rectctrlinfo *list) {
    ksos_FreeMem(list->rects);
    *list = {};
}

namespace {
bool Grow(rectctrlinfo *list) {
    const int64_t capacity = int64_t(list->capacity) + KS_RECTLIST_CHUNK;
    // Keeps the array's byte size within int32_t: with 16-byte entries the limit is 134217727 of
    // them.
    if (capacity > INT32_MAX / int64_t(sizeof(ksrect2))) return false;
    auto *rects = static_cast<ksrect2 *>(ksos_AllocMem(sizeof(ksrect2) * size_t(capacity), 0));
    if (!rects) return false;
    if (list->count) std::memcpy(rects, list->rects, sizeof(ksrect2) * size_t(list->count));
    // The old array goes only after the copy, so a failed allocation above leaves the list and its
    // entries as they were.
    ksos_FreeMem(list->rects);
    list->rects = rects;
    list->capacity = int32_t(capacity);
    return true;
}
} // namespace

int32_t AppendRect(rectctrlinfo *list, int32_t x, int32_t y, int32_t width, int32_t height, int grow) {
    if (list->count >= list->capacity) {
        if (!grow || !Grow(list)) return list->count;
    }
    // Corners are inclusive: x 10 with width 5 is stored as x1 10, x2 14.
    list->rects[list->count++] = {x, y, int32_t(int64_t(x) + width - 1), int32_t(int64_t(y) + height - 1)};
    return list->count;
}

void MergeRectList(rectctrlinfo *list) {
    ksrect2 *r = list->rects;
    const int32_t n = list->count;
    for (int32_t i = 0; i < n; i++) {
        ksrect2 &a = r[i];
        if (a.x1 == KS_RECT_ABSORBED) continue;
        // Starts at 0 rather than i + 1 because an entry that has grown may now reach one before
        // it. Entries that a grows towards after j has passed them can stay separate, so the
        // result may still overlap.
        for (int32_t j = 0; j < n; j++) {
            ksrect2 &b = r[j];
            if (j == i || b.x1 == KS_RECT_ABSORBED) continue;
            // Within one pixel on both axes; 64-bit differences cannot overflow.
            if (int64_t(a.x1) - b.x2 > 1 || int64_t(b.x1) - a.x2 > 1) continue;
            // For example, y2 9 and y1 10 differ by 1 and merge, while 9 and 11 stay apart.
            if (int64_t(a.y1) - b.y2 > 1 || int64_t(b.y1) - a.y2 > 1) continue;
            a.x1 = std::min(a.x1, b.x1), a.y1 = std::min(a.y1, b.y1);
            a.x2 = std::max(a.x2, b.x2), a.y2 = std::max(a.y2, b.y2);
            b.x1 = KS_RECT_ABSORBED;
        }
    }
}

ksrect IntersectRect(const ksrect &a, const ksrect &b) {
    ksrect r;
    r.x = std::max(a.x, b.x), r.y = std::max(a.y, b.y);
    // A gap gives a negative size: spans 0..9 and 15..19 yield x 15, width 10 - 15 = -5.
    r.width = int32_t(std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - r.x);
    r.height = int32_t(std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - r.y);
    return r;
}

bool RectsOverlap(const ksrect &a, const ksrect &b) {
    return int64_t(b.x) + b.width > a.x && int64_t(a.x) + a.width > b.x && int64_t(a.y) + a.height > b.y &&
           int64_t(b.y) + b.height > a.y;
}

bool RectInside(const ksrect &r, const ksrect &outer) {
    return r.x >= outer.x && r.y >= outer.y && int64_t(r.x) + r.width <= int64_t(outer.x) + outer.width &&
           int64_t(r.y) + r.height <= int64_t(outer.y) + outer.height;
}

// Corners are inclusive here, so boxes sharing just one edge pixel overlap.
bool BoxesOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                  int32_t by2) {
    return ax2 >= bx1 && ay2 >= by1 && ay1 <= by2 && ax1 <= bx2;
}

void ClipRectToBounds(const ksrect &bounds, ksrect *r) {
    // The width is cut first, as it needs the old x. A rectangle wholly outside ends with a size
    // of zero or less: x -20, width 10 against bound 0 becomes x 0, width -10.
    if (r->x < bounds.x) r->width -= bounds.x - r->x, r->x = bounds.x;
    if (r->y < bounds.y) r->height -= bounds.y - r->y, r->y = bounds.y;
    const int64_t right = int64_t(bounds.x) + bounds.width, bottom = int64_t(bounds.y) + bounds.height;
    if (int64_t(r->x) + r->width > right) r->width = int32_t(right - r->x);
    if (int64_t(r->y) + r->height > bottom) r->height = int32_t(bottom - r->y);
}

void UnionRect(ksrect *r, const ksrect &b) {
    // Both far edges are taken before r's origin moves, since they depend on it.
    const int64_t x2 = std::max(int64_t(r->x) + r->width, int64_t(b.x) + b.width);
    const int64_t y2 = std::max(int64_t(r->y) + r->height, int64_t(b.y) + b.height);
    r->x = std::min(r->x, b.x), r->y = std::min(r->y, b.y);
    r->width = int32_t(x2 - r->x), r->height = int32_t(y2 - r->y);
}

ksrect ScaleRectCorners(const ksrect &r, double fx, double fy) {
    ksrect s;
    s.x = int32_t(std::lrint(r.x * fx));
    s.y = int32_t(std::lrint(r.y * fy));
    // Scales the last pixel, not the width: x 1, width 3 at factor 2 gives x 2 and last pixel 6,
    // so width 5.
    s.width = int32_t(std::lrint((double(r.x) + r.width - 1) * fx)) + 1 - s.x;
    s.height = int32_t(std::lrint((double(r.y) + r.height - 1) * fy)) + 1 - s.y;
    return s;
}
