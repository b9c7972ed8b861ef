// Pixel-exact collision of two objects through their transparency planes and clip masks.
#include "display/layers/layers.h"
#include "gfx/clipregion.h"

#include <algorithm>

namespace {

// One locked plane: 8-bit values or 1-bit mask rows (most significant bit first).
struct lockedplane {
    uintptr_t lock = 0;
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    // A missing plane counts as success and leaves lock at 0, so the destructor has nothing to
    // unlock; false means a plane exists but could not be locked.
    bool Lock(bitmapinfo *plane) {
        if (!plane) return true;
        lock = LockPlanePixels(plane, &bits, &bytesperrow, 0);
        return lock != 0;
    }
    ~lockedplane() {
        if (lock) UnlockPlanePixels(lock);
    }
    // For x = 10 this reads byte 1 of the row and shifts it right by 5. The caller must have
    // checked the range.
    bool Bit(int64_t x, int64_t y) const { return (bits[y * bytesperrow + (x >> 3)] >> (7 - (x & 7))) & 1; }
    uint8_t Byte(int64_t x, int64_t y) const { return bits[y * bytesperrow + x]; }
};

struct side {
    const collisionobjectinfo *o;
    lockedplane mask, value, clip;
    bitmapinfo *valueplane = nullptr;
    int32_t transparent = 0;
    bitmapinfo *clipmask = nullptr;
    int planes = 0; // votes an opaque pixel of this object gives

    // Pens win over alpha. With alpha, transparent stays 0, so a pixel of any other value counts
    // as opaque, however faint.
    bool Prepare() {
        valueplane = o->pens ? o->pens : o->alpha;
        transparent = o->pens ? o->transparentpen : 0;
        // A pen plane without a transparent pen is opaque everywhere.
        if (o->pens && o->transparentpen < 0) valueplane = nullptr;
        clipmask = o->clip ? o->clip->mask : nullptr;
        planes = (o->mask ? 1 : 0) + (valueplane ? 1 : 0) + (clipmask ? 1 : 0);
        return mask.Lock(o->mask) && value.Lock(valueplane) && clip.Lock(clipmask);
    }
    // Opaque votes at a point of the overlap.
    int Votes(int32_t px, int32_t py) const {
        int votes = 0;
        // Moves the point into plane coordinates: with the object at x 100 and offsetx 8, point
        // 105 reads column 13. A point outside a plane earns no vote from it.
        const int64_t x = int64_t(px) - o->x + o->offsetx, y = int64_t(py) - o->y + o->offsety;
        if (o->mask && x >= 0 && y >= 0 && x < o->mask->width && y < o->mask->height && mask.Bit(x, y))
            votes++;
        if (valueplane && x >= 0 && y >= 0 && x < valueplane->width && y < valueplane->height &&
            value.Byte(x, y) != uint8_t(transparent))
            votes++;
        if (clipmask) {
            // The clip mask is placed by the clip region's own position, so the object's position
            // and offset play no part here.
            const int64_t cx = int64_t(px) - o->clip->x, cy = int64_t(py) - o->clip->y;
            if (cx >= 0 && cy >= 0 && cx < clipmask->width && cy < clipmask->height && clip.Bit(cx, cy))
                votes++;
        }
        return votes;
    }
};

} // namespace

int CheckPixelCollision(const collisionobjectinfo *a, const collisionobjectinfo *b) {
    const int64_t ax2 = int64_t(a->x) + a->width, ay2 = int64_t(a->y) + a->height;
    const int64_t bx2 = int64_t(b->x) + b->width, by2 = int64_t(b->y) + b->height;
    // Ends are exclusive, so objects that only touch do not collide: x 0 with width 10 against x
    // 10 returns 0. The 64-bit sums keep large coordinates from overflowing.
    if (bx2 <= a->x || ax2 <= b->x || ay2 <= b->y || by2 <= a->y) return 0;
    const bool plain = !a->mask && !a->alpha && !b->mask && !b->alpha && a->transparentpen < 0 &&
                       b->transparentpen < 0 && !(a->clip && a->clip->mask) && !(b->clip && b->clip->mask);
    if (plain) return 1;
    side sa, sb;
    sa.o = a, sb.o = b;
    // A plane that cannot be locked is reported as no collision; the destructors release those
    // already locked.
    if (!sa.Prepare() || !sb.Prepare()) return 0;
    // A point collides when every plane of both objects is opaque there: a mask and alpha on one
    // side and pens on the other need 3 votes.
    const int needed = sa.planes + sb.planes;
    // Reached when the plain test failed but no plane takes part, such as pens without a
    // transparent pen beside an unused alpha; the overlapping rectangles then decide.
    if (needed == 0) return 1;
    const int32_t ix = std::max(a->x, b->x), iy = std::max(a->y, b->y);
    const auto ex = int32_t(std::min(ax2, bx2)), ey = int32_t(std::min(ay2, by2));
    for (int32_t y = iy; y < ey; y++)
        for (int32_t x = ix; x < ex; x++)
            if (sa.Votes(x, y) + sb.Votes(x, y) == needed) return 1;
    return 0;
}
