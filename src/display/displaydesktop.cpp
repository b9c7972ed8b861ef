// Desktop displays: their window style and the grab of the desktop into their picture.
#include "display/displaydesktop.h"

#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "gfx/drivers.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Turns a display record into a windowed, borderless one for its monitor and fills its background
// picture with the desktop's pixels. GrabDesktopPicture reads d->bgpic unchecked, so the record
// needs its picture before the grab.
constexpr uint32_t kDesktopStyle = DSTYLE_BORDERLESS | DSTYLE_FIXED | DSTYLE_NOMODESWITCH | DSTYLE_NOHIDE |
                                   DSTYLE_ACTIVE | DSTYLE_ALWAYSONTOP;
constexpr uint32_t kKeptStyle = DSTYLE_DISABLEBLANKER | DSTYLE_USEQUARTZ;

} // namespace

int PrepareDesktopDisplay(displayarrayinfo *d) {
    if (HasDisplayAdapter()) return ERR_DISPLAYADAPTERSUPPORT;
    if (d->style & (DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE)) return ERR_DDAUTOSCALE;
    d->mode.mode = DISPMODE_WINDOWED;
    // The style is replaced, not extended: apart from the two kept bits, whatever the options set
    // is dropped here.
    d->style = kDesktopStyle | (d->style & kKeptStyle);
    return 0;
}

int GrabDesktopPicture(displayarrayinfo *d) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    if (m.width < 1 || m.height < 1) return ERR_GETMONITORINFO;
    bitmapinfo *desktop = nullptr;
    if (int err = GrabDisplayPixels(d, m.x, m.y, m.width, m.height, &desktop)) return err;
    // Without an RGB bitmap nothing is copied, but the grab belongs to this function and is still
    // deleted below.
    if (bitmapinfo *picture = d->bgpic->bitmaps.rgb) {
        const int32_t w = std::min<int32_t>(int32_t(picture->width), m.width);
        const int32_t h = std::min<int32_t>(int32_t(picture->height), m.height);
        CopyBitmapRect(desktop, 0, 0, picture, 0, 0, w, h);
    }
    DeleteRGBBitmap(desktop);
    return 0;
}
