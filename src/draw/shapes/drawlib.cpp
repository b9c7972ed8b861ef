// The "draw" library: its commands in table order, its constants, init and cleanup.
#include "draw/shapes/drawlib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpicfill.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "display/refresh/bgpicselect.h"
#include "display/refresh/refresh.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapelayerrender.h"
#include "draw/shapes/shapeline.h"
#include "draw/shapes/shapepens.h"
#include "draw/shapes/shaperender.h"
#include "draw/vector/pathrender.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/raster/shapemask.h"
#include "platform/os/ksos.h"
#include "services/system/system.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>

namespace {

// Where the optional arguments of a shape command stand.
struct shapeargs {
    // Zero is used when the command is called without a colour. In Plot the top byte counts as
    // transparency, so there it means opaque black.
    uint32_t colour = 0;
    int options = 0;    // index of the options table, 0 = none
    int positional = 0; // index of the first positional extra, 0 = none
    int top = 0;
};

bool IsTableArg(vmstateinfo *L, int idx) { return vm_GetType(L, idx) == VMT_TABLE; }

// The colour stands at `at` unless a table stands there; a table may follow the colour.
shapeargs ReadShapeArgs(vmstateinfo *L, int at) {
    // At most one of options and positional gets set. For Box with seven arguments, `at` is 5:
    // argument 5 is the colour and, if argument 6 is a number, positional becomes 6. The caller
    // then looks at argument 7 itself, using top.
    shapeargs a;
    a.top = vm_GetTop(L);
    // With no argument at `at`, the defaults stand: colour 0, no table, no extras.
    if (a.top < at) return a;
    if (IsTableArg(L, at)) {
        a.options = at;
        return a;
    }
    a.colour = ArgUInt(L, at);
    if (a.top >= at + 1) {
        if (IsTableArg(L, at + 1))
            a.options = at + 1;
        else
            a.positional = at + 1;
    }
    return a;
}

// Fills tf and at in either case, so callers can change tf afterwards without initialising it.
// Only the table branch can fail, and its error code goes straight back to the script.
int ReadOptions(vmstateinfo *L, const shapeargs &a, int32_t width, int32_t height, uint32_t flags,
                drawtransforminfo *tf, drawattrinfo *at) {
    if (a.options)
        return ParseDrawTags(L, a.options, width, height, 0, 0, 0, tf, at, DRAWTAGS_DEFAULTS | flags);
    InitDrawOptions(tf, at, 0, 0, 0, 0);
    return 0;
}

// A rotation given as a number: reduced modulo 360 and made the matrix at scale 1.
void SetPositionalRotation(drawtransforminfo *tf, double angle, int32_t width, int32_t height) {
    // fmod of an infinity gives NaN, which would spread into the matrix, so a non-finite angle is
    // treated as no rotation.
    if (!std::isfinite(angle)) angle = 0;
    // fmod keeps the sign: 725 becomes 5 and -450 becomes -90.
    angle = std::fmod(angle, 360.0);
    tf->rotate = angle;
    // The angle and the matrix describe the same rotation and have to be set together.
    InitTransformMatrix(&tf->matrix, 0, 0, width, height, 1, 1, angle);
}

int32_t PaletteMode() { return DrawModes().palettemode; }

// Arguments are x, y, width and height, then the colour and either a table or a corner level for
// all four corners, which a rotation may follow.
int CmdBox(vmstateinfo *L) {
    CheckArgs(L, 4, 7, 0, 0);
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2), w = ArgInt(L, 3), h = ArgInt(L, 4);
    shapeargs a = ReadShapeArgs(L, 5);
    drawtransforminfo tf;
    drawattrinfo at;
    if (int err = ReadOptions(L, a, w, h, 0, &tf, &at)) return err;
    int32_t corners[4] = {0, 0, 0, 0};
    if (a.options) {
        int level = 0;
        // The common level goes in first so that the single corner keys can override it:
        // roundlevel 20 with cornerb 0 gives 20, 0, 20, 20. Reversing the order would wipe out the
        // single corners.
        if (GetFieldInt(L, a.options, "roundlevel", &level, nullptr)) std::fill(corners, corners + 4, level);
        const char *keys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int i = 0; i < 4; i++) GetFieldInt(L, a.options, keys[i], &corners[i], nullptr);
    } else if (a.positional) {
        std::fill(corners, corners + 4, ArgInt(L, a.positional));
        // The rotation is the seventh argument, behind the corner level. A table in that place is
        // not read as a number.
        if (a.top == 7 && !IsTableArg(L, 7)) SetPositionalRotation(&tf, ArgNumber(L, 7), w, h);
    }
    if (IsPathUseForced()) {
        ClampCornerLevels(corners);
        return DrawShapeAsPath(L, KS_TYPE_BOX, x, y, a.colour, a.options, w, h, 0, 0, 0, corners, nullptr);
    }
    return DrawBoxShape(L, nullptr, nullptr, GetDrawState(), x, y, w, h, a.colour, corners, PaletteMode(),
                        &tf, &at, 0);
}

int32_t Side(int32_t r) {
    // A radius counts from the centre pixel, so 10 gives a side of 21. The sum is done in 64 bits
    // because doubling a large radius would overflow; the result is cut to INT32_MAX. A negative
    // radius such as -5 gives -9 and is raised to 1.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{2} * r + 1, 1, INT32_MAX));
}

// Shared by Ellipse and Circle. Circle has one radius argument fewer, so the caller passes the
// index where its colour stands.
int EllipseCommon(vmstateinfo *L, int32_t type, int32_t rx, int32_t ry, int colourat) {
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    shapeargs a = ReadShapeArgs(L, colourat);
    // The path route gets the index of the options table instead of parsed options, so it leaves
    // before ReadOptions runs.
    if (IsPathUseForced())
        return DrawShapeAsPath(L, type, x, y, a.colour, a.options, rx, ry, 0, 0, 0, nullptr, nullptr);
    drawtransforminfo tf;
    drawattrinfo at;
    // For circles the table parser is told to leave rotation out.
    const uint32_t flags = type == KS_TYPE_CIRCLE ? uint32_t{DRAWTAGS_NOROTATE} : 0u;
    if (int err = ReadOptions(L, a, Side(rx), Side(ry), flags, &tf, &at)) return err;
    if (a.positional && a.positional == a.top)
        SetPositionalRotation(&tf, ArgNumber(L, a.positional), Side(rx), Side(ry));
    return DrawEllipseShape(L, nullptr, nullptr, GetDrawState(), type, x, y, rx, ry, a.colour, PaletteMode(),
                            &tf, &at, 0);
}

int CmdEllipse(vmstateinfo *L) {
    CheckArgs(L, 4, 6, 0, 0);
    return EllipseCommon(L, KS_TYPE_ELLIPSE, ArgInt(L, 3), ArgInt(L, 4), 5);
}

int CmdCircle(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const int32_t r = ArgInt(L, 3);
    // The single radius serves both axes, and the colour moves up to argument 4.
    return EllipseCommon(L, KS_TYPE_CIRCLE, r, r, 4);
}

// The order of arguments is position, two radii, start and end angle, colour, then a table or a
// direction flag that a rotation may follow.
int CmdArc(vmstateinfo *L) {
    CheckArgs(L, 6, 9, 0, 0);
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2), rx = ArgInt(L, 3), ry = ArgInt(L, 4);
    // Angles are whole degrees, truncated.
    const int32_t start = vm_NumberToInt32(ArgNumber(L, 5)), end = vm_NumberToInt32(ArgNumber(L, 6));
    shapeargs a = ReadShapeArgs(L, 7);
    drawtransforminfo tf;
    drawattrinfo at;
    if (int err = ReadOptions(L, a, Side(rx), Side(ry), 0, &tf, &at)) return err;
    // Arcs run clockwise unless the table or the positional flag says otherwise.
    int clockwise = 1;
    if (a.options) {
        vm_PushString(L, "clockwise");
        vm_GetTable(L, a.options);
        // The nil test separates a missing key, which keeps the default of 1, from an explicit
        // false, which turns the direction round.
        if (vm_GetType(L, -1) != VMT_NIL) clockwise = vm_ToBoolean(L, -1);
        // Pops the value that the table lookup left on the stack.
        vm_SetTop(L, -2);
    } else if (a.positional) {
        clockwise = ArgFlag(L, a.positional);
        if (a.top == 9 && !IsTableArg(L, 9)) SetPositionalRotation(&tf, ArgNumber(L, 9), Side(rx), Side(ry));
    }
    if (IsPathUseForced())
        return DrawShapeAsPath(L, KS_TYPE_ARC, x, y, a.colour, a.options, rx, ry, start, end, clockwise,
                               nullptr, nullptr);
    return DrawArcShape(L, nullptr, nullptr, GetDrawState(), x, y, rx, ry, start, end, a.colour, clockwise,
                        PaletteMode(), &tf, &at, 0);
}

// The point table yields the vertices, their extent and their smallest coordinates. The extent
// serves as the size for options and rotation, and the smallest coordinates shift the drawing
// position.
int CmdPolygon(vmstateinfo *L) {
    CheckArgs(L, 4, 6, 0, 0);
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2), count = ArgInt(L, 4);
    if (vm_GetType(L, 3) != VMT_TABLE) return ERR_TABEXPECTED;
    // Rejecting the count here keeps a zero, negative or huge value away from the table reader.
    if (count < 2 || count > 999) return ERR_WRONGUSAGE;
    int32_t n = 0, w = 0, h = 0;
    double *points = nullptr, minx = 0, miny = 0;
    if (int err = ReadPolygonTable(L, 3, count, &n, &points, &w, &h, &minx, &miny)) return err;
    // From here on the guard frees the point array on every return, including the error returns
    // below. The array lives until the draw call has returned, so nothing called here may keep the
    // pointer.
    struct freer {
        double *p;
        ~freer() { ksos_FreeMem(p); }
    } owned{points};
    shapeargs a = ReadShapeArgs(L, 5);
    drawtransforminfo tf;
    drawattrinfo at;
    if (int err = ReadOptions(L, a, w, h, 0, &tf, &at)) return err;
    if (a.positional && a.positional == a.top) SetPositionalRotation(&tf, ArgNumber(L, a.positional), w, h);
    // The position moves by the whole part of the smallest coordinate, cut towards zero: x 100
    // with minx -12.7 gives 88. The sum is a double, so it cannot overflow before the conversion
    // to 32 bits.
    const int32_t px = vm_NumberToInt32(x + std::trunc(minx)), py = vm_NumberToInt32(y + std::trunc(miny));
    if (IsPathUseForced())
        return DrawShapeAsPath(L, KS_TYPE_POLYGON, px, py, a.colour, a.options, n, 0, 0, 0, 0, nullptr,
                               points);
    return DrawPolygonShape(L, nullptr, nullptr, GetDrawState(), KS_TYPE_POLYGON, px, py, w, h, nullptr,
                            nullptr, points, n, a.colour, PaletteMode(), &tf, &at, 0);
}

int CmdLine(vmstateinfo *L) {
    CheckArgs(L, 4, 7, 0, 0);
    const int32_t x1 = ArgInt(L, 1), y1 = ArgInt(L, 2), x2 = ArgInt(L, 3), y2 = ArgInt(L, 4);
    shapeargs a = ReadShapeArgs(L, 5);
    drawtransforminfo tf;
    drawattrinfo at;
    // A line has no width and height to hand to the parser, hence the zeros and the
    // DRAWTAGS_NOSIZE flag.
    if (int err = ReadOptions(L, a, 0, 0, DRAWTAGS_NOSIZE, &tf, &at)) return err;
    int thickness = 1, arrowhead = ARROWHEAD_NONE;
    if (a.options) {
        // thickness and arrowhead already hold their defaults, and a key absent from the table is
        // meant to leave them as they are.
        GetFieldInt(L, a.options, "thickness", &thickness, nullptr);
        GetFieldInt(L, a.options, "arrowhead", &arrowhead, nullptr);
    } else if (a.positional) {
        // Without a table, argument 6 is the thickness and argument 7 the rotation; an arrowhead
        // can be chosen through the table only.
        thickness = ArgInt(L, a.positional);
        if (a.top == 7 && !IsTableArg(L, 7)) SetPositionalRotation(&tf, ArgNumber(L, 7), 0, 0);
    }
    // The upper left corner of the line's extent goes along with the untouched end points, so the
    // direction of the line is kept. A line from 50,10 to 20,40 has its corner at 20,10 but still
    // starts at 50,10.
    return RenderLine(L, nullptr, nullptr, GetDrawState(), std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2,
                      a.colour, thickness, arrowhead, PaletteMode(), &tf, &at, 0);
}

// ---- Pixels ----

bool IsObjectTarget(const displayarrayinfo *d) {
    return d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
           d->targetkind == KS_TYPE_ALPHACHANNEL;
}

// The size of the current drawing target's picture.
void TargetSize(const displayarrayinfo *d, int32_t *w, int32_t *h) {
    *w = *h = 0;
    const bitmapset &t = d->target;
    const bitmapinfo *b = nullptr;
    // The first plane present gives the size, with RGB preferred. For other target kinds, or
    // without any plane, the display's background picture is used. If that is missing too the size
    // stays 0 by 0, which puts every point outside.
    if (IsObjectTarget(d)) b = t.rgb ? t.rgb : t.alpha ? t.alpha : t.mask ? t.mask : t.chunky;
    if (b)
        *w = static_cast<int32_t>(b->width), *h = static_cast<int32_t>(b->height);
    else if (d->bgpic)
        *w = d->bgpic->width, *h = d->bgpic->height;
}

int CurrentDisplayOrFail(displayarrayinfo **out) {
    *out = CurrentDisplay();
    return *out ? 0 : ERR_FINDDISPLAY;
}

// Draws the point as a 1 by 1 shape: a shape mask with a single covered pixel is turned into a
// bitmap set, which is then blitted to the target.
int CmdPlot(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    uint32_t colour = OptArgUInt(L, 3, 0);
    displayarrayinfo *d = nullptr;
    if (int err = CurrentDisplayOrFail(&d)) return err;
    // Plot refuses to work while the display has layers on.
    if (d->layers) return ERR_LAYERSUPPORT2;
    // In pen mode on a palette target the transparency byte is dropped, so the pixel is drawn
    // fully opaque.
    if (PaletteMode() == PALETTEMODE_PEN && CurrentTargetHasPalette()) colour &= 0xFFFFFFu;
    if (IsObjectTarget(d))
        if (int err = PrepareMaskAlphaTarget(L)) return err;
    // Positions are resolved for an object of one pixel before the range test, since the test
    // needs real coordinates.
    x = ResolveXPosition(x, 1, 0, 0), y = ResolveYPosition(y, 1, 0, 0);
    int32_t w = 0, h = 0;
    TargetSize(d, &w, &h);
    // A point outside the picture (or its clip region, which the blit applies) is ignored.
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    shapemaskinfo *dot = nullptr;
    CreateShapeMask(1, 1, &dot, nullptr, nullptr);
    if (!dot) return ERR_MEM;
    dot->pixels[0] = 255;
    bitmapset set{};
    // The top byte of the colour is transparency while this call takes opacity: 0x40FF0000 has
    // transparency 64 and is passed on as 191.
    int err = MakeColourSet(dot, colour & 0xFFFFFFu, 255 - (colour >> 24), &set, true);
    // The mask is released before the error is looked at, so neither outcome leaks it. The bitmap
    // set below is handled the same way.
    FreeShapeMask(dot);
    if (err) return err;
    err = DrawBitmapSetToTarget(L, &set, colour, x, y, 1, 1);
    DeleteBitmapSet(&set);
    return err;
}

int ReadRGB(bitmapinfo *b, int32_t x, int32_t y, uint32_t *out) {
    bitmaplockinfo lk{};
    if (!LockBitmapPixels(b, LOCKF_READONLY, &lk)) return ERR_LOCKBMAP;
    // rowlength counts pixels, not bytes, so the row offset and x are added first and then scaled
    // by the pixel size.
    const uint8_t *p = lk.pixels + (static_cast<size_t>(y) * lk.rowlength + x) * lk.bytesperpixel;
    uint32_t v = 0;
    // Copying bytes works for each pixel size and needs no alignment. With fewer than four bytes
    // per pixel the remaining bytes of v stay 0.
    std::copy(p, p + std::min<uint32_t>(lk.bytesperpixel, 4), reinterpret_cast<uint8_t *>(&v));
    *out = ConvertPixelToColor(v, lk.pixelformat, 0) & 0xFFFFFFu;
    UnlockBitmapPixels(&lk);
    return 0;
}

// Reads one value from a plane: 0 or 1 from a mask with one bit per pixel, 0 to 255 from a plane
// with one byte per pixel.
int ReadPlane(bitmapinfo *plane, int32_t x, int32_t y, bool mask, uint32_t *out) {
    uint8_t *px = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(plane, &px, &bpr, 0);
    if (!lock) return ERR_LOCKBMAP;
    // Unlike in ReadRGB, the row length of a plane is in bytes. In a mask the leftmost pixel is
    // the highest bit: x 10 is found in byte 1, bit 5.
    const uint8_t *row = px + static_cast<size_t>(y) * bpr;
    *out = mask ? (row[x >> 3] >> (7 - (x & 7))) & 1u : row[x];
    UnlockPlanePixels(lock);
    return 0;
}

// What the number returned means depends on the target: a colour for brushes and displays, 0 or 1
// for masks, 0 to 255 for alpha channels.
int CmdReadPixel(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    displayarrayinfo *d = nullptr;
    if (int err = CurrentDisplayOrFail(&d)) return err;
    x = ResolveXPosition(x, 1, 0, 0), y = ResolveYPosition(y, 1, 0, 0);
    int32_t w = 0, h = 0;
    TargetSize(d, &w, &h);
    // Plot ignores a point outside the picture, but here there is no value to return, so it is an
    // error.
    if (x < 0 || y < 0 || x >= w || y >= h) return ERR_PIXELRANGE;
    uint32_t value = 0;
    const bitmapset &t = d->target;
    int err = 0;
    switch (d->targetkind) {
    case KS_TYPE_BRUSH:
        if (!t.rgb) return ERR_WRONGUSAGE;
        err = ReadRGB(t.rgb, x, y, &value);
        break;
    case KS_TYPE_MASK:
        // A target without a mask plane reads as 1, as if the pixel were visible.
        value = 1;
        if (t.mask) err = ReadPlane(t.mask, x, y, true, &value);
        break;
    case KS_TYPE_ALPHACHANNEL:
        // Without alpha data the pixel counts as fully opaque.
        value = 255;
        if (t.alpha || t.chunky) err = ReadPlane(t.alpha ? t.alpha : t.chunky, x, y, false, &value);
        break;
    default: {
        // Without layers drawing goes into the display's picture; with them the back buffer holds the
        // composition.
        bitmapinfo *rgb =
            d->targetkind == KS_TYPE_DISPLAY && d->layers && d->backrgb ? d->backrgb : d->bgcopyrgb;
        // The back buffer is settled for this one pixel before it is read. The comparison also
        // catches a bgcopyrgb that points to the same bitmap.
        if (rgb && rgb == d->backrgb) {
            const ksrect pixel{x, y, 1, 1};
            SettleBackBuffer(L, d, &pixel);
        }
        if (rgb) {
            err = ReadRGB(rgb, x, y, &value);
        } else if (d->bgcopychunky && d->bgpic && d->bgpic->bitmaps.palette) {
            // The byte read is a pen number, and the palette turns it into a colour. If the read
            // fails, value is still 0 and the looked-up colour is discarded by the error check
            // below.
            err = ReadPlane(d->bgcopychunky, x, y, false, &value);
            value = d->bgpic->bitmaps.palette[value & 255] & 0xFFFFFFu;
        } else {
            return ERR_WRONGUSAGE;
        }
    }
    }
    if (err) return err;
    vm_PushNumber(L, value);
    return 1;
}

// Fills a whole plane with one byte (alpha, pens) or sets every mask bit.
void FillWholePlane(bitmapinfo *plane, uint8_t value) {
    uint8_t *px = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(plane, &px, &bpr, 1);
    if (!lock) return;
    // Fills whole rows, including any padding at their ends. For a mask each byte covers eight
    // pixels, so 0xFF sets them all.
    std::fill(px, px + static_cast<size_t>(bpr) * plane->height, value);
    UnlockPlanePixels(lock);
}

// Brush, mask and alpha targets are overwritten plane by plane. On a display the layers are
// removed and the background picture is drawn again.
int CmdCls(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const uint32_t colour = OptArgUInt(L, 1, 0) & 0xFFFFFFu;
    displayarrayinfo *d = nullptr;
    if (int err = CurrentDisplayOrFail(&d)) return err;
    if (IsObjectTarget(d)) {
        // The target is prepared before its planes are looked at, so the tests below see them as
        // they are after that step.
        if (int err = PrepareMaskAlphaTarget(L)) return err;
        bitmapset &t = d->target;
        if (t.rgb) {
            bitmaplockinfo lk{};
            if (!LockBitmapPixels(t.rgb, 0, &lk)) return ERR_LOCKBMAP;
            // The colour is converted once for the locked pixel format, and the loops then just
            // copy its bytes.
            const uint32_t v = ConvertColorToPixel(colour, lk.pixelformat, 0);
            for (uint32_t r = 0; r < lk.height; r++)
                for (uint32_t c = 0; c < lk.width; c++)
                    std::copy(reinterpret_cast<const uint8_t *>(&v),
                              reinterpret_cast<const uint8_t *>(&v) + std::min<uint32_t>(lk.bytesperpixel, 4),
                              lk.pixels + (static_cast<size_t>(r) * lk.rowlength + c) * lk.bytesperpixel);
            UnlockBitmapPixels(&lk);
        }
        // The alpha intensity setting counts when the target has no RGB plane and the setting is
        // not negative; a setting of 300 is cut to 255. In the other cases the alpha plane becomes
        // fully opaque.
        const int32_t intensity = GetAlphaIntensitySetting();
        const uint8_t planevalue =
            t.rgb || intensity < 0 ? 255 : static_cast<uint8_t>(std::clamp(intensity, 0, 255));
        if (t.alpha) FillWholePlane(t.alpha, planevalue);
        if (t.mask) FillWholePlane(t.mask, 0xFF);
        // Marks the picture as modified, because the planes were written directly.
        if (bgpicarrayinfo *target = CurrentDrawTarget()) target->targetchanged = 1;
        return 0;
    }
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    // Without a selected target the display's own background picture is used; if there is none
    // either, Cls does nothing and reports success.
    if (!bgpic) bgpic = d->bgpic;
    if (!bgpic) return 0;
    // Layers go before the refresh, so that the redraw starts from the bare picture.
    if (d->layers) {
        FreeAllLayers(L, bgpic, 0, 0);
    }
    // The picture itself comes back; the colour is not used.
    RefreshDisplayRect(L, 0, 0, bgpic->width, bgpic->height, 0);
    return 0;
}

// ---- Style ----

// A style command's result becomes the draw style once brought into range.
int StoreDrawStyle(drawstyleinfo next) {
    // Works on its own copy, so the shared style is replaced in one step by values that are
    // already in range.
    ValidateDrawStyle(&next);
    *GetDrawState() = next;
    return 0;
}

int CmdSetFillStyle(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    const int32_t style = ArgInt(L, 1);
    if (style < 0 || style > FILLTEXTURE) return ERR_WRONGUSAGE;
    // Changes are collected in a copy. An error return further down leaves the current style
    // untouched, and settings of the other fill styles are carried over.
    drawstyleinfo next = *GetDrawState();
    next.fillstyle = style;
    switch (style) {
    // An omitted line width resets it to 1, and anything smaller is raised to 1.
    case FILLNONE: next.linewidth = std::max(OptArgInt(L, 2, 1), 1); break;
    case FILLGRADIENT: {
        // The first check allowed one to five arguments for all styles. This one demands the
        // gradient type and both colours.
        CheckArgs(L, 4, 5, 0, 0);
        next.gradient.style = ArgInt(L, 2);
        next.gradient.startcolor = ArgUInt(L, 3);
        next.gradient.endcolor = ArgUInt(L, 4);
        // An optional fifth argument holds further gradient settings.
        if (vm_GetTop(L) >= 5)
            if (int err = ParseGradientStyle(L, 5, &next.gradient)) return err;
        break;
    }
    case FILLTEXTURE:
        CheckArgs(L, 2, 4, 0, 0);
        next.texture = CheckObjectId(L, 2);
        // The texture is stored as an object id, and omitted offsets go back to 0 instead of
        // keeping their old values.
        next.texturex = OptArgInt(L, 3, 0), next.texturey = OptArgInt(L, 4, 0);
        break;
    default: break;
    }
    return StoreDrawStyle(next);
}

int CmdGetFillStyle(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const drawstyleinfo *s = GetDrawState();
    vm_PushNumber(L, s->fillstyle);
    // A plain colour fill has no settings, so the style number is the single result. The other
    // styles return a table as second result.
    if (s->fillstyle == FILLCOLOR) return 1;
    vm_NewTable(L);
    if (s->fillstyle == FILLNONE) {
        SetFieldInt(L, "thickness", s->linewidth);
    } else if (s->fillstyle == FILLGRADIENT) {
        SetFieldInt(L, "type", s->gradient.style);
        PushGradientInfo(L, "", &s->gradient);
    } else {
        SetFieldObjectId(L, "brush", &s->texture);
        SetFieldInt(L, "x", s->texturex);
        SetFieldInt(L, "y", s->texturey);
    }
    return 2;
}

int CmdSetFormStyle(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const uint32_t style = ArgUInt(L, 1);
    drawstyleinfo next = *GetDrawState();
    const int top = vm_GetTop(L);
    // The normal style wins over any other bit passed with it. Just the style changes: colours and
    // sizes of shadow and edge are kept for the next time they are switched on.
    if (style & FORMSTYLE_NORMAL) {
        next.formstyle = FORMSTYLE_NORMAL;
        *GetDrawState() = next;
        return 0;
    }
    // The table form can set shadow and edge together. Keys are read only for the bits in style,
    // and an absent key keeps its current value.
    if (top == 2 && IsTableArg(L, 2)) {
        int v = 0;
        unsigned u = 0;
        if (style & FORMSTYLE_SHADOW) {
            if (GetFieldUInt(L, 2, "shadowcolor", &u, nullptr)) next.shadowcolor = u;
            if (GetFieldInt(L, 2, "shadowsize", &v, nullptr)) next.shadowsize = v;
            if (GetFieldInt(L, 2, "shadowdir", &v, nullptr)) next.shadowdir = v;
        }
        if (style & FORMSTYLE_EDGE) {
            if (GetFieldUInt(L, 2, "bordercolor", &u, nullptr)) next.bordercolor = u;
            if (GetFieldInt(L, 2, "bordersize", &v, nullptr)) next.bordersize = v;
        }
    } else if (top > 1) {
        // Positional values belong to exactly one effect, as their meaning differs between edge
        // and shadow. A combination of both must use the table form.
        if (style == FORMSTYLE_EDGE) {
            next.bordercolor = ArgUInt(L, 2);
            // An omitted size keeps the current one, unlike the omitted values in SetFillStyle.
            next.bordersize = OptArgInt(L, 3, next.bordersize);
        } else if (style == FORMSTYLE_SHADOW) {
            next.shadowcolor = ArgUInt(L, 2);
            next.shadowsize = OptArgInt(L, 3, next.shadowsize);
            next.shadowdir = OptArgInt(L, 4, next.shadowdir);
        } else {
            return ERR_TOOMANYARGS;
        }
    }
    // New bits are added to those already set, so a call for the shadow followed by one for the
    // edge leaves both on. To switch them off, the normal style has to be set.
    next.formstyle = (next.formstyle & ~FORMSTYLE_NORMAL) | style;
    // Passing 0 while the normal style is active leaves no bit at all, so the normal bit is put
    // back.
    if (next.formstyle == 0) next.formstyle = FORMSTYLE_NORMAL;
    return StoreDrawStyle(next);
}

int CmdGetFormStyle(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const drawstyleinfo *s = GetDrawState();
    vm_PushNumber(L, s->formstyle);
    // With neither shadow nor edge there is nothing to describe, and the style is returned without
    // a table.
    if (!(s->formstyle & (FORMSTYLE_SHADOW | FORMSTYLE_EDGE))) return 1;
    vm_NewTable(L);
    if (s->formstyle & FORMSTYLE_SHADOW) {
        SetFieldUInt(L, "shadowcolor", s->shadowcolor);
        SetFieldInt(L, "shadowsize", s->shadowsize);
        SetFieldInt(L, "shadowdir", s->shadowdir);
    }
    if (s->formstyle & FORMSTYLE_EDGE) {
        SetFieldInt(L, "bordersize", s->bordersize);
        SetFieldUInt(L, "bordercolor", s->bordercolor);
    }
    return 2;
}

int CmdSetLineWidth(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int32_t w = ArgInt(L, 1);
    // Sets the same field as the width argument of SetFillStyle with FILLNONE, but a width below 1
    // is refused here instead of being raised.
    if (w < 1) return ERR_WRONGUSAGE;
    GetDrawState()->linewidth = w;
    return 0;
}

int CmdGetLineWidth(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetDrawState()->linewidth);
    return 1;
}

// The entry with null pointers ends the table. The same table is passed to both registration calls
// in InitDrawLibrary.
const commandinfo kCommands[] = {
    {"Box", CmdBox},
    {"Ellipse", CmdEllipse},
    {"Circle", CmdCircle},
    {"Arc", CmdArc},
    {"Polygon", CmdPolygon},
    {"Line", CmdLine},
    {"Plot", CmdPlot},
    {"ReadPixel", CmdReadPixel},
    {"Cls", CmdCls},
    {"SetFillStyle", CmdSetFillStyle},
    {"GetFillStyle", CmdGetFillStyle},
    {"SetFormStyle", CmdSetFormStyle},
    {"GetFormStyle", CmdGetFormStyle},
    {"SetLineWidth", CmdSetLineWidth},
    {"GetLineWidth", CmdGetLineWidth},
    {nullptr, nullptr},
};

// Colours are plain 0xRRGGBB values with a top byte of 0, which Plot reads as opaque. The null
// entry ends the list.
const constantinfo kConstants[] = {
    {"BLACK", nullptr, 0x000000},
    {"MAROON", nullptr, 0x800000},
    {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},
    {"NAVY", nullptr, 0x000080},
    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},
    {"GRAY", nullptr, 0x808080},
    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},
    {"LIME", nullptr, 0x00FF00},
    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},
    {"FUCHSIA", nullptr, 0xFF00FF},
    {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},
    {"FILLNONE", nullptr, FILLNONE},
    {"FILLCOLOR", nullptr, FILLCOLOR},
    {"FILLGRADIENT", nullptr, FILLGRADIENT},
    {"FILLTEXTURE", nullptr, FILLTEXTURE},
    {"BOX", nullptr, KS_TYPE_BOX},
    {"CIRCLE", nullptr, KS_TYPE_CIRCLE},
    {"ELLIPSE", nullptr, KS_TYPE_ELLIPSE},
    {"LINE", nullptr, KS_TYPE_LINE},
    {"PLOT", nullptr, KS_TYPE_PLOT},
    {"POLYGON", nullptr, KS_TYPE_POLYGON},
    {"ARC", nullptr, KS_TYPE_ARC},
    {"ARROWHEAD_NONE", nullptr, ARROWHEAD_NONE},
    {"ARROWHEAD_SINGLE", nullptr, ARROWHEAD_SINGLE},
    {"ARROWHEAD_DOUBLE", nullptr, ARROWHEAD_DOUBLE},
    {nullptr, nullptr, 0},
};

} // namespace

// The draw style is set up before the commands are registered, because they work on it through
// GetDrawState. The links to other modules follow once registration has succeeded, so a failure
// returns without having set them.
int InitDrawLibrary(vmstateinfo *L) {
    if (InitDrawStyle()) return ERR_MEM;
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "draw")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    SetLineBasedShapesLink(GetLineBasedShapes);
    RegisterShapeLayerRenderers(true);
    // Hands the teardown to the shutdown code, which undoes the two links above and frees the
    // buffers.
    SetLibraryCleanup(CLEANUP_DRAWBUFFERS, FreeDrawLibrary);
    return 0;
}

// Takes back the links first and frees the draw buffers last, so the buffers go after the hooks
// set at init have been withdrawn.
void FreeDrawLibrary(vmstateinfo *) {
    SetLineBasedShapesLink(nullptr);
    RegisterShapeLayerRenderers(false);
    FreeDrawBuffers();
}
