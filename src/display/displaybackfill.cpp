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
#include "gfx/scalebitmap.h"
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

// The brush of a texture or picture backfill: its picture file loaded as a brush of the backdrop's
// own (freed once the backdrop is painted), else the numbered brush, else none.
struct backdropbrush {
    ksidinfo id{};
    bool loaded = false;
    bool Given() const { return id.number > 0 || id.handle; }
};

int FindBackdropBrush(vmstateinfo *L, const ksos_backfillstyle &b, backdropbrush *out) {
    if (b.type != BACKFILL_TEXTURE && b.type != BACKFILL_PICTURE) return 0;
    if (!b.brushfile[0]) {
        if (b.brush > 0) out->id = ksidinfo{b.brush, nullptr};
        return 0;
    }
    // Only a picture takes the colour key of the start-up options.
    const uint32_t key = b.type == BACKFILL_PICTURE ? b.transcolor : kNoColor;
    if (int err = LoadBrushFromFile(L, b.brushfile, key, &out->id)) return err;
    out->loaded = true;
    return 0;
}

// The backdrop's own picture: a colour, a gradient from the start to the end colour, or the
// texture brush tiled. A picture backfill starts as colour or gradient.
void SetBackdropFill(const ksos_backfillstyle &b, const backdropbrush &brush, displayfillinfo *fill) {
    const bool gradient =
        b.type == BACKFILL_GRADIENT || (b.type == BACKFILL_PICTURE && b.endcolor != kNoColor);
    if (b.type == BACKFILL_TEXTURE && brush.Given()) {
        fill->style = FILL_TEXTURE;
        fill->texture = brush.id;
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

// Draws the planes at their position on the target: through the alpha plane, else the mask, else
// copied.
void DrawPlanes(const bitmapset &planes, int32_t width, int32_t height, bitmapinfo *target, int32_t x,
                int32_t y) {
    if (planes.alpha)
        CompositeBitmapRect(planes.rgb, 0, 0, target, x, y, width, height, planes.alpha);
    else if (planes.mask)
        BlitThroughMask(planes.rgb, 0, 0, target, x, y, width, height, planes.mask);
    else
        CopyBitmapRect(planes.rgb, 0, 0, target, x, y, width, height);
}

// The brush of a picture backfill on the backdrop's picture: at its position, or with
// "scalepicture" scaled over the whole picture (the brush itself stays as it is).
int DrawBackdropPicture(vmstateinfo *L, displayarrayinfo *backdrop, const ksos_backfillstyle &b,
                        const backdropbrush &id) {
    if (b.type != BACKFILL_PICTURE || !id.Given()) return 0;
    brushviewinfo brush{};
    if (int err = FindBrushView(L, id.id, &brush)) return err;
    bitmapinfo *target = backdrop->bgpic->bitmaps.rgb;
    if (!target || !brush.bitmaps.rgb) return 0;
    const int32_t tw = int32_t(target->width), th = int32_t(target->height);
    if (!b.scalepicture) {
        DrawPlanes(brush.bitmaps, brush.width, brush.height, target,
                   ResolveXPosition(b.x, brush.width, tw, 0), ResolveYPosition(b.y, brush.height, th, 0));
        return 0;
    }
    bitmapset scaled{};
    if (int err = ScaleBitmapSet(brush.bitmaps.rgb, brush.bitmaps.mask, brush.bitmaps.alpha, nullptr, 0, 0,
                                 brush.width, brush.height, tw, th, b.smoothscale, &scaled))
        return err;
    DrawPlanes(scaled, tw, th, target, 0, 0);
    DeleteBitmapSet(&scaled);
    return 0;
}

// The backdrop's display record: borderless, the monitor's width, below the desktop's panel.
int NewBackdropRecord(const displayarrayinfo *d, const ksos_monitorinfo &m, int32_t panel,
                      const ksos_backfillstyle &backfill, const backdropbrush &brush,
                      displayarrayinfo **out) {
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
    SetBackdropFill(backfill, brush, &b->fill);
    *out = b;
    return 0;
}

// The backdrop display made and painted; its window is not open yet.
int MakeBackdrop(vmstateinfo *L, displayarrayinfo *d, const ksos_backfillstyle &backfill,
                 const backdropbrush &brush) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    const int32_t panel = backfill.hidetitlebar || !d->window ? 0 : ksos_GetMenuBarHeight(d->window);
    displayarrayinfo *record = nullptr, *backdrop = nullptr;
    if (int err = NewBackdropRecord(d, m, panel, backfill, brush, &record)) return err;
    if (int err = CreateDisplayFromRecord(L, record, &backdrop)) return err;
    backdrop->fullscreen = d->fullscreen;
    backdrop->fakefullscreen = d->fakefullscreen;
    backdrop->backdropowner = d;
    d->backdropdisplay = backdrop;
    return DrawBackdropPicture(L, backdrop, backfill, brush);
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
    backdropbrush brush;
    int err = FindBackdropBrush(L, *backfill, &brush);
    if (!err) err = MakeBackdrop(L, d, *backfill, brush);
    // The picture holds what it shows: a brush loaded for it is not needed any longer.
    if (brush.loaded) FreeBrushSilently(L, brush.id);
    if (!err) err = CreateDisplayWindow(L, d->backdropdisplay, 0);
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
