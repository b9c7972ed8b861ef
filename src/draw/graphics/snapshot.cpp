// SaveSnapshot: what the current display's window, its picture or its monitor shows, saved as a
// picture file in any format the savers have.
#include "draw/graphics/graphicscmds.h"

#include "core/args.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "display/refresh/refresh.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/save.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <string>

namespace {

enum : int32_t { SNAPWINDOW = 0, SNAPDISPLAY = 1, SNAPDESKTOP = 2 };

// The pixels of one snapshot; what was made for it is freed with it.
struct snapshotpixels {
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
    const uint32_t *palette = nullptr;
    uint32_t depth = 24;
    int32_t width = 0, height = 0;
    bool owned = false;
    ~snapshotpixels() {
        if (!owned) return;
        if (rgb) DeleteRGBBitmap(rgb);
        if (chunky) DeleteChunkyBitmap(chunky);
    }
};

int GrabRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height, snapshotpixels *out) {
    out->width = width, out->height = height, out->owned = true;
    return GrabDisplayPixels(d, x, y, width, height, &out->rgb);
}

// The display's picture as it is shown: the drawing picture of a software double buffer, else the
// picture composed with its layers. An adapter's double buffer keeps its pixels to itself.
int DisplayPixels(vmstateinfo *L, displayarrayinfo *d, snapshotpixels *out) {
    if (d->hwdoublebuffer || d->dbuffer.hwsuspended) return ERR_WRONGUSAGE;
    bgpicarrayinfo *b = d->bgpic;
    out->width = b->width, out->height = b->height;
    out->palette = b->master.palette;
    out->depth = b->master.chunky ? b->depth : 24;
    if (d->doublebuffer || d->dbuffer.suspended) {
        out->rgb = d->dbuffer.drawrgb, out->chunky = out->rgb ? nullptr : d->dbuffer.drawchunky;
        return 0;
    }
    int mustfree = 0;
    if (int err = GetBGPicSnapshot(L, b, 0, 0, b->width, b->height, &out->rgb, &out->chunky, &mustfree))
        return err;
    if (out->rgb && out->chunky && mustfree) DeleteChunkyBitmap(out->chunky);
    if (out->rgb) out->chunky = nullptr;
    out->owned = mustfree != 0;
    return 0;
}

int SnapshotOf(vmstateinfo *L, displayarrayinfo *d, int32_t type, snapshotpixels *out) {
    switch (type) {
    case SNAPWINDOW:
        if (d->state != DISPSTATE_OPEN || !d->window) return ERR_CLOSEDDISPLAY;
        return GrabRect(d, d->window->x - d->borderleft, d->window->y - d->bordertop,
                        d->window->width + d->borderwidth, d->window->height + d->borderheight, out);
    case SNAPDISPLAY: return DisplayPixels(L, d, out);
    case SNAPDESKTOP: {
        ksos_monitorinfo m{};
        if (int err = GetDisplayMonitorRect(d, &m)) return err;
        return GrabRect(d, m.x, m.y, m.width, m.height, out);
    }
    default: return ERR_WRONGUSAGE;
    }
}

} // namespace

int CmdSaveSnapshot(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const std::string file = ArgString(L, 1);
    saveoptionsinfo o{IMGFMT_BMP, -1, 90, 8, 0};
    int32_t type = SNAPWINDOW;
    const int top = vm_GetTop(L);
    if (top >= 2 && !(top == 2 && vm_GetType(L, 2) == VMT_TABLE)) type = OptArgInt(L, 2, SNAPWINDOW);
    if (top >= 3 && !(top == 3 && vm_GetType(L, 3) == VMT_TABLE)) o.format = OptArgUInt(L, 3, IMGFMT_BMP);
    // The options are the last argument: a table anywhere after the file, or a fourth argument.
    if (top == 4 || (top >= 2 && vm_GetType(L, top) == VMT_TABLE))
        if (int err = ParseSaveOptions(L, top, &o)) return err;
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return ERR_FINDDISPLAY;
    snapshotpixels shot;
    if (int err = SnapshotOf(L, d, type, &shot)) return err;
    savepictureinfo params{};
    params.fill = o.fill;
    params.chunky = shot.rgb ? nullptr : shot.chunky;
    params.palette = shot.palette;
    params.depth = params.chunky ? shot.depth : uint32_t(o.depth);
    params.transparentpen = -1;
    params.quality = o.quality;
    params.dither = o.dither;
    return SavePicture(o.format, shot.rgb, shot.width, shot.height, file.c_str(), nullptr, &params);
}
