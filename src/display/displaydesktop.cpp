// Desktop displays: their window style and the grab of the desktop into their picture.
#include "display/displaydesktop.h"

#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kDesktopStyle = DSTYLE_BORDERLESS | DSTYLE_FIXED | DSTYLE_NOMODESWITCH | DSTYLE_NOHIDE |
                                   DSTYLE_ACTIVE | DSTYLE_ALWAYSONTOP;
constexpr uint32_t kKeptStyle = DSTYLE_DISABLEBLANKER | DSTYLE_USEQUARTZ;

} // namespace

int PrepareDesktopDisplay(displayarrayinfo *d) {
    if (HasDisplayAdapter()) return ERR_DISPLAYADAPTERSUPPORT;
    if (d->style & (DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE)) return ERR_DDAUTOSCALE;
    d->mode.mode = DISPMODE_WINDOWED;
    d->style = kDesktopStyle | (d->style & kKeptStyle);
    return 0;
}

int GrabDesktopPicture(displayarrayinfo *d) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    if (m.width < 1 || m.height < 1) return ERR_GETMONITORINFO;
    std::vector<uint32_t> desktop(size_t(m.width) * size_t(m.height));
    if (int err = ksos_GrabDesktop(m.x, m.y, m.width, m.height, desktop.data())) return err;
    bitmapinfo *picture = d->bgpic->bitmaps.rgb;
    if (!picture) return 0;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(picture, 0, &lock)) return ERR_LOCKBMAP;
    const int32_t w = std::min<int32_t>(int32_t(picture->width), m.width);
    const int32_t h = std::min<int32_t>(int32_t(picture->height), m.height);
    for (int32_t y = 0; y < h; y++) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(lock.pixels) +
                                                 size_t(y) * lock.rowlength * sizeof(uint32_t));
        for (int32_t x = 0; x < w; x++)
            row[x] = 0xFF000000u | (desktop[size_t(y) * size_t(m.width) + size_t(x)] & 0xFFFFFF);
    }
    UnlockBitmapPixels(&lock);
    return 0;
}
