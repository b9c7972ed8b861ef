// Rectangles with inclusive corners, lists of dirty rectangles and the small rectangle functions
// that the refresh, layer and display code share.
#pragma once

#include <cstdint>

// x1 of an entry that a merge absorbed; every reader skips it.
constexpr int32_t KS_RECT_ABSORBED = 100000;
// Entries of a new refresh list, and the step by which a growing list grows.
constexpr int32_t KS_RECTLIST_CHUNK = 1024;

struct ksrect2 {
    int32_t x1, y1, x2, y2;
};

struct rectctrlinfo {
    ksrect2 *rects; // ksos_AllocMem
    int32_t count;
    int32_t capacity;
};

// A list with room for KS_RECTLIST_CHUNK entries (count 0): 0 or ERR_MEM (the list stays empty).
int InitRectList(rectctrlinfo *list);
void FreeRectList(rectctrlinfo *list);
// Appends x, y, width x height; returns the new count. A full list without grow takes nothing; with
// grow it is re-made with KS_RECTLIST_CHUNK more entries, and when that fails the rectangle is dropped.
int32_t AppendRect(rectctrlinfo *list, int32_t x, int32_t y, int32_t width, int32_t height, int grow);
// One pass in place: an entry within one pixel of another (overlapping, edge- or corner-adjacent)
// takes in its bounding box and the other is marked absorbed. The count does not change.
void MergeRectList(rectctrlinfo *list);

// x, y, width, height rectangles.
struct ksrect {
    int32_t x, y, width, height;
};

// Width or height may come out <= 0.
ksrect IntersectRect(const ksrect &a, const ksrect &b);
// Touching rectangles do not overlap.
bool RectsOverlap(const ksrect &a, const ksrect &b);
// True when r lies wholly in outer.
bool RectInside(const ksrect &r, const ksrect &outer);
bool BoxesOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                  int32_t by2);
// Moves a left or top edge outside the bounds onto them (shrinking the size), then cuts the size at
// the right and bottom bounds.
void ClipRectToBounds(const ksrect &bounds, ksrect *r);
void UnionRect(ksrect *r, const ksrect &b);
// Corners scaled with lrint: x' = lrint(x fx), w' = lrint((x + w - 1) fx) + 1 - x'.
ksrect ScaleRectCorners(const ksrect &r, double fx, double fy);
