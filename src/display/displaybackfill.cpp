// Backfills of full-screen displays: the backdrop display, its picture and its life beside the
// full screen it backs.
#include "display/displaybackfill.h"
#include "display/displaybridge.h"

#include "display/bgpic/bgpicbrush.h"
#include "display/displaycreate.h"
#include "display/displaymonitors.h"
#include "display/displaywindow.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// Style bits that no option sets: no automatic backfill, and keep the desktop's panel visible
// beside the automatic one.
constexpr uint32_t kNoAutoBackfill = 0x2000000, kKeepPanel = 0x4000000;
constexpr uint32_t kNoColor = 0xFFFFFFFFu;

enum : int32_t { BACKFILL_COLOR = 1, BACKFILL_GRADIENT = 2, BACKFILL_TEXTURE = 3, BACKFILL_PICTURE = 4 };

// A colour of the backfill; "none" paints black.
uint32_t Color(uint32_t c) { return c == kNoColor ? 0 : c & 0xFFFFFF; }

// The backdrop's own picture: a colour, a gradient from the start to the end colour, or the
// texture brush tiled. A picture backfill starts as colour or gradient.
void SetBackdropFill(const ksos_backfillstyle &b, displayfillinfo *fill) {
    const bool gradient =
        b.type == BACKFILL_GRADIENT || (b.type == BACKFILL_PICTURE && b.endcolor != kNoColor);
    if (b.type == BACKFILL_TEXTURE && b.brush > 0) {
        fill->style = FILL_TEXTURE;
        fill->texture = ksidinfo{b.brush, nullptr};
    } else if (gradient) {
        fill->style = FILL_GRADIENT;
        InitGradientInfo(&fill->gradient, 0);
        fill->gradient.startcolor = Color(b.startcolor);
        fill->gradient.endcolor = Color(b.endcolor);
    } else {
        fill->style = FILL_COLOR;
        fill->color = Color(b.startcolor);
    }
}

// The brush of a picture backfill at its position on the backdrop's picture: through its alpha
// plane, else its mask, else copied.
int DrawBackdropPicture(vmstateinfo *L, displayarrayinfo *backdrop, const ksos_backfillstyle &b) {
    if (b.type != BACKFILL_PICTURE || b.brush <= 0) return 0;
    brushviewinfo brush{};
    if (int err = FindBrushView(L, ksidinfo{b.brush, nullptr}, &brush)) return err;
    bitmapinfo *target = backdrop->bgpic->bitmaps.rgb;
    if (!target || !brush.bitmaps.rgb) return 0;
    const int32_t tw = int32_t(target->width), th = int32_t(target->height);
    const int32_t x = ResolveXPosition(b.x, brush.width, tw, 0);
    const int32_t y = ResolveYPosition(b.y, brush.height, th, 0);
    if (brush.bitmaps.alpha)
        CompositeBitmapRect(brush.bitmaps.rgb, 0, 0, target, x, y, brush.width, brush.height,
                            brush.bitmaps.alpha);
    else if (brush.bitmaps.mask)
        BlitThroughMask(brush.bitmaps.rgb, 0, 0, target, x, y, brush.width, brush.height, brush.bitmaps.mask);
    else
        CopyBitmapRect(brush.bitmaps.rgb, 0, 0, target, x, y, brush.width, brush.height);
    return 0;
}

} // namespace

void ResolveBackfill(const displayarrayinfo *d, ksos_backfillstyle *backfill, int *use) {
    *use = 0;
    *backfill = d->mode.backfill;
    if (d->mode.desktop || d->backdrop || (d->style & kNoAutoBackfill)) return;
    if (!d->fullscreen && !d->fakefullscreen) return;
    if (backfill->type == 0) {
        // An adapter shows its full screens as it likes; the built-in one backs them in black.
        if (HasDisplayAdapter()) return;
        InitBackfillStyle(backfill);
        backfill->type = BACKFILL_COLOR;
        backfill->hidetitlebar = (d->style & kKeepPanel) ? 0 : 1;
    }
    *use = 1;
}

int OpenBackdrop(vmstateinfo *L, displayarrayinfo *d, const ksos_backfillstyle *backfill) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    const int32_t panel = backfill->hidetitlebar || !d->window ? 0 : ksos_GetMenuBarHeight(d->window);
    auto *b = new (std::nothrow) displayarrayinfo{};
    if (!b) return ERR_MEM;
    if (int err = InitDisplayRecord(b)) {
        FreeDisplayRecord(b, 0);
        delete b;
        return err;
    }
    b->width = m.width;
    b->height = std::max(1, m.height - panel);
    b->x = KS_CENTER, b->y = panel; // y counts from the monitor's top
    b->monitor = d->monitor;
    b->style = DSTYLE_BORDERLESS | DSTYLE_FIXED | DSTYLE_HIDEPOINTER | DSTYLE_HIDEFROMTASKBAR;
    b->backdrop = 1;
    std::snprintf(b->title, sizeof b->title, "%s", d->title);
    SetBackdropFill(*backfill, &b->fill);
    displayarrayinfo *backdrop = nullptr;
    if (int err = CreateDisplayFromRecord(L, b, &backdrop)) return err;
    backdrop->fullscreen = d->fullscreen;
    backdrop->fakefullscreen = d->fakefullscreen;
    backdrop->backdropowner = d;
    d->backdropdisplay = backdrop;
    int err = DrawBackdropPicture(L, backdrop, *backfill);
    if (!err) err = CreateDisplayWindow(L, backdrop, 0);
    if (err) FreeBackdrop(L, d);
    return err;
}

void FreeBackdrop(vmstateinfo *L, displayarrayinfo *d) {
    displayarrayinfo *backdrop = d->backdropdisplay;
    if (!backdrop) return;
    d->backdropdisplay = nullptr;
    backdrop->backdropowner = nullptr;
    FreeDisplayObject(L, backdrop->header.id, 0);
}
