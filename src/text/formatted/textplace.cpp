// The formatted-text engine's entry: the checks on entry, the direct path that draws plain text
// straight into the target, and the general path that lays the text out, renders its block and
// places it (TextOut, Print) or hands the bitmaps back (text objects).
#include "text/formatted/textlayout.h"

#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/pixelformat.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "text/fonts/glyphdraw.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Covers -119999 to -50000, which takes in the TEXTALIGN and TEXTPOS constants; a plain coordinate
// in that range is read as a constant too.
bool IsPositionConstant(int32_t v) { return v <= -50000 && v > -120000; }

// What the scan of the text notes for the direct path.
struct textscan {
    int32_t lines = 1;
    // tag is a single "[", lonebracket a single "]", and hint a zero-width space or soft hyphen in
    // UTF-8 text. Doubled brackets set none of them, so "a[[b]]" still counts as plain.
    bool tab = false, tag = false, hint = false, lonebracket = false;
};

textscan ScanText(const char *text, bool utf8, bool raw) {
    textscan s;
    for (const char *p = text; *p; p++) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\n') s.lines++;
        if (c == '\t') s.tab = true;
        if (c == '[' && !raw) {
            // Looking one byte ahead stays inside the string, since the last character is followed
            // by the terminator. The p++ skips the twin bracket so that it is not taken as the
            // start of a new pair.
            if (p[1] == '[')
                p++;
            else
                s.tag = true;
        } else if (c == ']' && !raw) {
            if (p[1] == ']')
                p++;
            else
                s.lonebracket = true;
        }
        // E2 80 8B is U+200B and C2 AD is U+00AD. The tests run left to right and stop at the
        // first mismatch, so a text that ends early is not read past its terminator.
        if (utf8 && ((c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                      static_cast<unsigned char>(p[2]) == 0x8B) ||
                     (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xAD)))
            s.hint = true;
    }
    return s;
}

// The lines of a plain text: cut at LF, CR dropped, doubled brackets made single with tags on.
std::vector<std::string> PlainLines(const char *text, bool raw) {
    // Starting with one line keeps the count equal to the scan's: "a\n" gives "a" and an empty
    // second line, which moves Print's cursor down.
    std::vector<std::string> lines(1);
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            lines.emplace_back();
        } else if (*p != '\r') {
            lines.back() += *p;
            if (!raw && (*p == '[' || *p == ']') && p[1] == *p) p++;
        }
    }
    return lines;
}

// Plain text drawn line by line with the font straight into the target.
int DrawDirect(texttargetinfo *target, textlayoutinfo *req, int32_t kind, bool raw) {
    fontinfo *font = req->style.font;
    std::vector<std::string> lines = PlainLines(req->text, raw);
    // The entry check refuses a linespacing below -font->height, so the step is not negative and
    // the lines do not run upwards.
    int32_t lineheight = font->height + req->linespacing;
    int64_t total = int64_t(lineheight) * int64_t(lines.size());
    int32_t x = kind == KS_TYPE_PRINT ? target->cursorx : req->x;
    int32_t y = kind == KS_TYPE_PRINT ? target->cursory : req->y;
    // A linespacing of -font->height makes the total 0, hence the lower bound of 1 for the height
    // that is passed on.
    y = ResolveYPosition(y, int32_t(std::clamp<int64_t>(total, 1, INT32_MAX)), int32_t(target->rgb->height),
                         0.0);
    uint32_t style = req->style.style & TEXTSTYLE_ANTIALIAS;
    // left and right start inverted, so a text of empty lines leaves right below left and the
    // drawn area stays empty.
    int64_t left = INT32_MAX, right = INT32_MIN, top = y, bottom = y;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        textextentinfo e{};
        if (!line.empty()) {
            // An error here or in the measurement returns with the earlier lines already in the
            // target, but with the cursor and the drawn area not updated.
            int err = RenderFontText(font, target->rgb, x, y, line.data(), line.size(), style, req->encoding,
                                     &target->clip, req->style.color & 0xFFFFFF);
            if (!err) err = MeasureFontText(font, line.data(), line.size(), style, req->encoding, &e);
            if (err) return err;
            // e.right is inclusive, hence the + 1. With x 100, left -2, width 10 and right 11 the
            // area runs from 98 to 112, so overhanging glyphs are covered as well as the advance.
            left = std::min<int64_t>(left, int64_t(x) + std::min(e.left, 0));
            right = std::max<int64_t>(right, int64_t(x) + std::max(e.width, e.right + 1));
            bottom = int64_t(y) + font->height;
        }
        // TextOut starts its lines at the same x. Print follows the advance and returns to the
        // left margin after a line feed, so x and y end up as the new cursor: after "ab\n" it
        // stands at the margin, one line down.
        if (kind == KS_TYPE_PRINT) x += e.width;
        if (i + 1 < lines.size()) {
            y += lineheight;
            if (kind == KS_TYPE_PRINT) x = req->leftmargin;
        }
    }
    if (kind == KS_TYPE_PRINT) target->cursorx = x, target->cursory = y;
    target->drawn = fontcliprect{};
    if (right > left && bottom > top)
        target->drawn = {int32_t(left), int32_t(top), int32_t(std::min<int64_t>(right - left, INT32_MAX)),
                         int32_t(std::min<int64_t>(bottom - top, INT32_MAX))};
    target->lastdirect = 1;
    return 0;
}

// Whether the direct path may draw the text (the caller has checked kind and target).
bool CanDrawDirect(const texttargetinfo *target, const textlayoutinfo *req, int32_t kind, bool raw,
                   const textscan &scan) {
    if (target->nodirect || req->palettemode) return false;
    // DrawDirect passes on just the anti-alias bit and 24 bits of colour, so a further style or a
    // non-zero top byte of the colour needs the general path.
    uint32_t style = req->style.style & ~uint32_t(TEXTSTYLE_NORMAL | TEXTSTYLE_ANTIALIAS);
    if (style || (req->style.color >> 24)) return false;
    // Resolving x takes the width of the finished text, which is not known here. A constant in y
    // is no obstacle, because DrawDirect resolves it from the line count.
    if (kind == KS_TYPE_TEXTOUT && IsPositionConstant(req->x)) return false;
    if (scan.tab || scan.hint || (!raw && (scan.tag || scan.lonebracket))) return false;
    // A filled wraptable holds recorded breaks to be replayed, which is the layout's work, as are
    // alignment and lists.
    if (!req->wraptable.empty() || req->align != TEXTALIGN_LEFT || req->listmode) return false;
    // Print's margins are both inclusive: 10 and 109 give a width of 100. A right margin that is
    // not beyond the left one means no wrapping.
    int32_t wrap = kind == KS_TYPE_PRINT
                       ? (req->rightmargin > req->leftmargin ? req->rightmargin - req->leftmargin + 1 : 0)
                       : req->rightmargin;
    if (wrap > 0) {
        // The measurement below takes the text as one line, so it cannot tell whether one of
        // several lines would wrap.
        if (scan.lines > 1) return false;
        textextentinfo e{};
        if (MeasureFontText(req->style.font, req->text, strlen(req->text),
                            req->style.style & TEXTSTYLE_ANTIALIAS, req->encoding, &e))
            return false;
        int32_t x = kind == KS_TYPE_PRINT ? target->cursorx - req->leftmargin : req->x;
        if (int64_t(x) + e.width >= wrap) return false;
    }
    return true;
}

// Pens of the block drawn in their palette's colours where the mask or alpha plane is set.
void BlitPens(texttargetinfo *target, const textbitmapsinfo &bm, int32_t x, int32_t y, int32_t w, int32_t h,
              int32_t sx, int32_t sy, const uint8_t *alpha, uint32_t abpr) {
    if (!bm.set.palette) return;
    uint8_t *pens = nullptr;
    uint32_t pbpr = 0;
    uintptr_t plock = LockPlanePixels(bm.set.chunky, &pens, &pbpr, 0);
    if (!plock) return;
    bitmaplockinfo dst{};
    if (LockBitmapPixels(target->rgb, 0, &dst)) {
        bool ismask = !bm.set.alpha;
        // rowlength counts pixels while abpr and pbpr count bytes, hence the factor 4 for the
        // target alone. With another pixel size the loop draws nothing, and the locks are still
        // released.
        for (int32_t j = 0; dst.bytesperpixel == 4 && j < h; j++) {
            const uint8_t *arow = alpha + size_t(sy + j) * abpr;
            const uint8_t *prow = pens + size_t(sy + j) * pbpr;
            uint8_t *drow = dst.pixels + (size_t(y + j) * dst.rowlength + size_t(x)) * 4;
            for (int32_t i = 0; i < w; i++) {
                // Mask bits are stored from the high bit down: column 10 is byte 1, shifted right
                // by 5. With an alpha plane a non-zero value sets the whole pixel, as this path
                // does not blend.
                bool set = ismask ? (arow[(sx + i) >> 3] >> (7 - ((sx + i) & 7))) & 1 : arow[sx + i] != 0;
                if (!set) continue;
                uint32_t pixel =
                    ConvertColorToPixel(bm.set.palette[prow[sx + i]] & 0xFFFFFF, dst.pixelformat, 0);
                memcpy(drow + size_t(i) * 4, &pixel, 4);
            }
        }
        UnlockBitmapPixels(&dst);
    }
    UnlockPlanePixels(plock);
}

// Draws the rendered block into the target with its top-left corner at (x, y).
void BlitBlock(texttargetinfo *target, const textbitmapsinfo &bm, int32_t x, int32_t y) {
    int32_t w = bm.width, h = bm.height, sx = 0, sy = 0;
    // Clipping moves x and y and shrinks w and h; sx and sy tell how far into the block the
    // visible part begins. The loops below index the planes with these values and have no bounds
    // checks of their own.
    if (!ClipGlyphRect(target->rgb, &target->clip, &x, &y, &w, &h, &sx, &sy)) return;
    uint8_t *alpha = nullptr;
    uint32_t abpr = 0;
    // Alpha is preferred over the mask. The later ismask tests must agree with this choice,
    // because the two planes are laid out differently: a byte or a bit per pixel.
    bitmapinfo *plane = bm.set.alpha ? bm.set.alpha : bm.set.mask;
    uintptr_t alock = LockPlanePixels(plane, &alpha, &abpr, 0);
    if (!alock) return;
    if (!bm.set.rgb && !bm.set.chunky) {
        // Coverage only: the colour through it, by the kernel that draws anti-aliased glyphs.
        DrawColorThroughAlpha(nullptr, sx, sy, target->rgb, x, y, w, h, bm.colour & 0xFFFFFF, COVERAGE_BLEND,
                              nullptr, 0, nullptr, 0, nullptr, alpha, int32_t(abpr));
        UnlockPlanePixels(alock);
        return;
    }
    if (bm.set.chunky) {
        BlitPens(target, bm, x, y, w, h, sx, sy, alpha, abpr);
        UnlockPlanePixels(alock);
        return;
    }
    bitmaplockinfo src{}, dst{};
    if (LockBitmapPixels(bm.set.rgb, LOCKF_READONLY, &src)) {
        // The target is locked inside the source's lock and released first. If this lock fails,
        // the source and the coverage plane are still unlocked on the way out.
        if (LockBitmapPixels(target->rgb, 0, &dst)) {
            if (src.bytesperpixel == 4 && dst.bytesperpixel == 4) {
                bool ismask = !bm.set.alpha;
                for (int32_t j = 0; j < h; j++) {
                    const uint8_t *arow = alpha + size_t(sy + j) * abpr;
                    for (int32_t i = 0; i < w; i++) {
                        // A mask bit becomes 0 or 255, so masks and alpha share one blend. At 255
                        // the formula returns the source channel exactly.
                        uint32_t a = ismask ? ((arow[(sx + i) >> 3] >> (7 - ((sx + i) & 7))) & 1) * 255u
                                            : arow[sx + i];
                        if (!a) continue;
                        uint32_t s, d;
                        memcpy(&s, src.pixels + (size_t(sy + j) * src.rowlength + size_t(sx + i)) * 4, 4);
                        uint8_t *dp = dst.pixels + (size_t(y + j) * dst.rowlength + size_t(x + i)) * 4;
                        memcpy(&d, dp, 4);
                        // Source and target may differ in pixel format, so both are brought to the
                        // same colour layout before the channels are mixed.
                        uint32_t sc = ConvertPixelToColor(s, src.pixelformat, 0);
                        uint32_t dc = ConvertPixelToColor(d, dst.pixelformat, 0);
                        uint32_t out = 0;
                        for (int shift = 0; shift < 24; shift += 8) {
                            uint32_t a8 = (dc >> shift) & 0xFF, b8 = (sc >> shift) & 0xFF;
                            // The 127 rounds to the nearest value instead of down: target 100,
                            // source 200 and alpha 128 give (12700 + 25600 + 127) / 255 = 150.
                            out |= ((a8 * (255 - a) + b8 * a + 127) / 255) << shift;
                        }
                        uint32_t pixel = ConvertColorToPixel(out, dst.pixelformat, 0);
                        memcpy(dp, &pixel, 4);
                    }
                }
            }
            UnlockBitmapPixels(&dst);
        }
        UnlockBitmapPixels(&src);
    }
    UnlockPlanePixels(alock);
}

// A copy of the request's numeric settings at the scale of the font: margins, wrap width and tab
// stops by the x factor, line and item spacings by the y factor, effect sizes by the x factor.
void ScaleRequest(textlayoutinfo *r, double fx, double fy) {
    auto scale = [](int32_t v, double f) {
        // Rounds halves away from zero, so 5 at 1.5 becomes 8, and clamps before the cast so that
        // large settings cannot overflow.
        return int32_t(std::clamp<double>(std::round(v * f), double(INT32_MIN), double(INT32_MAX)));
    };
    r->leftmargin = scale(r->leftmargin, fx), r->rightmargin = scale(r->rightmargin, fx);
    for (int i = 0; i < kTextLevels; i++) {
        r->tabs[i] = scale(r->tabs[i], fx);
        r->listspacing[i] = scale(r->listspacing[i], fy);
    }
    r->linespacing = scale(r->linespacing, fy);
    r->style.shadowsize = scale(r->style.shadowsize, fx),
    r->style.bordersize = scale(r->style.bordersize, fx);
    // Must follow the scaling: a shadow of 2 at factor 0.2 rounds to 0 and is brought back to 1,
    // and one of 40 at factor 3 is held at 64.
    ClampFontStyle(&r->style);
}

// Puts a font scaled for one call back at scale 1 on every way out.
struct fontscaleguard {
    fontinfo *font = nullptr;
    ~fontscaleguard() {
        // The scale is kept in the font object itself, so without this reset later uses of the
        // same font would be drawn at this call's size.
        if (font) SetFontScale(font, 1.0, 1.0);
    }
};

// Does one render at the scale the font has now: checks, then the direct path if allowed, else
// layout, rendering and placing. It modifies the request (font, text, style, recorded tables),
// which is why scaled calls pass a copy. target may be NULL for a text object.
int RenderUnscaled(vmstateinfo *L, texttargetinfo *target, textlayoutinfo *request, int32_t kind, int raw,
                   uint32_t layerflags, textbitmapsinfo *out) {
    if (target) target->lastdirect = 0;
    // Comes before the anti-alias check below, so a palette target does not get ERR_ANTIALIAS for
    // a font without anti-aliasing.
    if (request->palettemode) {
        // Pens have no transparency and no blending.
        request->style.style &= ~uint32_t(TEXTSTYLE_ANTIALIAS);
        request->style.color &= 0xFFFFFF;
    }
    if (!request->style.font) {
        int err = GetDefaultFont(&request->style.font);
        if (err) return err;
    }
    fontinfo *font = request->style.font;
    if (!request->text) request->text = "";
    if ((request->style.style & TEXTSTYLE_ANTIALIAS) && !font->antialiased) return ERR_ANTIALIAS;
    bool utf8 = request->encoding == ENCODING_UTF8;
    if (utf8 && !ValidateUtf8(request->text, strlen(request->text), nullptr)) return ERR_INVALIDUTF8;
    // With a font height of 16 a linespacing of -16 still passes, stacking the lines on each
    // other, and -17 is refused. Lists are accepted with left alignment alone.
    if (request->linespacing < -font->height || (request->listmode && request->align != TEXTALIGN_LEFT) ||
        request->rightmargin < 0)
        return ERR_WRONGUSAGE;
    const bool handback = kind != KS_TYPE_TEXTOBJECT && target && target->handback && out;
    // A missing bitmap is accepted just for a hand-back. The direct path is then skipped by the
    // target->rgb test below.
    if (kind != KS_TYPE_TEXTOBJECT && (!target || (!target->rgb && !handback))) return ERR_WRONGUSAGE;
    textscan scan = ScanText(request->text, utf8, raw);
    bool print = kind == KS_TYPE_PRINT;
    if (kind != KS_TYPE_TEXTOBJECT) {
        // Returns before out or the cursor is touched, so a caller that asked for a hand-back must
        // have initialised out. A text object with an empty text goes on to the layout.
        if (!request->text[0]) return 0; // an empty text draws nothing
        // This is tried even when a hand-back is requested. lastdirect then tells the caller that
        // the text is already in rgb and that out was not filled.
        if (target->rgb && CanDrawDirect(target, request, kind, raw, scan))
            return DrawDirect(target, request, kind, raw);
    }

    // With the cursor at 40 and a left margin of 10 the first line starts at 30 in the layout,
    // which matters for its wrap and tab positions.
    int32_t origin = print ? target->cursorx - request->leftmargin : 0;
    int record = kind == KS_TYPE_TEXTOBJECT || (layerflags & TEXTLAYER_RECORD);
    textblockinfo block;
    int err = LayoutFormattedText(L, request, raw, origin, print, record, &block);
    if (err) return err;
    bool oneline = block.lines == 1;
    // A single line is shifted back to 0 before rendering, so its bitmap need not include the gap
    // left of the cursor; origin is added again when placing. With several lines the runs stay,
    // because later lines start at the margin, left of the first one.
    if (print && oneline) {
        for (textruninfo &r : block.runs) r.x -= origin;
        block.endx -= origin;
    }
    textbitmapsinfo bitmaps;
    err = RenderTextBlock(request, &block, &bitmaps);
    if (err) return err;
    if (kind == KS_TYPE_TEXTOBJECT) {
        *out = bitmaps;
        return 0;
    }
    int32_t x, y;
    if (print) {
        // With margin 10 and origin 30 a single line is placed at 40 plus block.left. A block of
        // several lines is placed at 10 plus block.left, the first run already carrying the 30.
        x = request->leftmargin + (oneline ? origin : 0) + block.left;
        y = target->cursory + block.top;
    } else {
        int32_t areaw = handback ? target->areawidth : int32_t(target->rgb->width);
        int32_t areah = handback ? target->areaheight : int32_t(target->rgb->height);
        double ax = handback ? target->anchorx : 0.0, ay = handback ? target->anchory : 0.0;
        // A constant places the bitmap's own edge, so block.left is not added. A plain x is the
        // text origin, and the block may reach left of it by block.left.
        x = IsPositionConstant(request->x) ? ResolveXPosition(request->x, bitmaps.width, areaw, ax)
                                           : request->x + block.left;
        y = IsPositionConstant(request->y) ? ResolveYPosition(request->y, bitmaps.height, areah, ay)
                                           : request->y + block.top;
    }
    if (handback) {
        // The hand-back passes the bitmaps to the caller, who must free them; in the other branch
        // they are freed right after drawing.
        target->placex = x, target->placey = y;
        *out = bitmaps;
    } else {
        BlitBlock(target, bitmaps, x, y);
        FreeTextBitmaps(&bitmaps);
    }
    if (print) {
        // For a single line endx was reduced by origin above, so adding it here restores the true
        // position: margin 10, origin 30 and an original endx of 80 give 10 + 30 + 50 = 90. Errors
        // return earlier and leave the cursor alone.
        target->cursorx = request->leftmargin + (oneline ? origin : 0) + block.endx;
        target->cursory += block.lasty;
    }
    return 0;
}

} // namespace

// RenderFormattedText and RemainingTextTransform both decide by this function, so the scale is
// applied once, either by the font or to the bitmaps. On false the outputs are not written.
bool TextRenderScale(const drawtransforminfo *transform, const fontinfo *font, double *xscale,
                     double *yscale) {
    if (!transform || !font || !font->scalable) return false;
    const matrix2dinfo &m = transform->matrix;
    double fx, fy;
    // Without shear or rotation terms the diagonal holds the factors. Their signs are dropped, as
    // mirroring is done on the bitmaps: a of -2 renders at 2.
    if (m.b == 0 && m.c == 0) {
        fx = std::fabs(m.a), fy = std::fabs(m.d);
    } else if (transform->rotatedandscaled) {
        fx = std::fabs(transform->scalex), fy = std::fabs(transform->scaley);
    } else {
        return false;
    }
    // Zero, non-finite and factors above 1000 are not given to the font; the transform then stays
    // whole for the bitmaps.
    if (!std::isfinite(fx) || !std::isfinite(fy) || fx <= 0 || fy <= 0 || fx > 1000 || fy > 1000)
        return false;
    if (fx == 1 && fy == 1) return false;
    *xscale = fx, *yscale = fy;
    return true;
}

// Pass the same transform and font as for the render, or the scale would be applied twice or not
// at all. Without a transform rest stays unwritten.
bool RemainingTextTransform(const drawtransforminfo *transform, const fontinfo *font,
                            drawtransforminfo *rest) {
    if (!transform) return false;
    *rest = *transform;
    double fx = 1, fy = 1;
    if (TextRenderScale(transform, font, &fx, &fy)) {
        // The font took the scale: only the signs of the factors and the rotation stay.
        const matrix2dinfo &m = transform->matrix;
        if (m.b == 0 && m.c == 0) {
            // A matrix with a = -2 and d = 3 leaves -1 and 1, a plain horizontal mirror.
            rest->matrix = {m.a < 0 ? -1.0 : 1.0, 0, 0, m.d < 0 ? -1.0 : 1.0};
        } else {
            const double sx = transform->scalex < 0 ? -1.0 : 1.0, sy = transform->scaley < 0 ? -1.0 : 1.0;
            InitTransformMatrix(&rest->matrix, 0, 0, 0, 0, sx, sy, transform->rotate);
            rest->scalex = sx, rest->scaley = sy;
        }
        rest->width = rest->height = 0;
    }
    // Scaling by 2 in both directions leaves the identity once the font has taken it, so the
    // caller has nothing more to do.
    return !IsIdentityMatrix(rest->matrix);
}

// Chooses between rendering the request as it is and rendering a scaled copy with the font set to
// the transform's factors. The default font is resolved first because the choice depends on
// whether the font is scalable.
int RenderFormattedText(vmstateinfo *L, texttargetinfo *target, textlayoutinfo *request, int32_t kind,
                        int raw, uint32_t layerflags, textbitmapsinfo *out,
                        const drawtransforminfo *transform) {
    if (!request->style.font) {
        int err = GetDefaultFont(&request->style.font);
        if (err) return err;
    }
    double fx = 1, fy = 1;
    if (!TextRenderScale(transform, request->style.font, &fx, &fy))
        return RenderUnscaled(L, target, request, kind, raw, layerflags, out);
    // The text is laid out at its final size on a scaled copy; the tables it records go back.
    fontscaleguard guard;
    // The guard is armed before the scale is set, so each return after this point resets the font.
    guard.font = request->style.font;
    SetFontScale(guard.font, fx, fy);
    // Scaling a copy keeps the caller's settings at scale 1, so that repeated renders at different
    // factors start from the same values and rounding does not add up.
    textlayoutinfo scaled = *request;
    ScaleRequest(&scaled, fx, fy);
    int err = RenderUnscaled(L, target, &scaled, kind, raw, layerflags, out);
    if (!err) {
        // The tables hold word numbers and tab stop indexes rather than pixels, so they are valid
        // at any scale and can be replayed by the next render. After an error the request keeps
        // its own tables.
        request->wraptable = std::move(scaled.wraptable);
        request->recordedtabs = std::move(scaled.recordedtabs);
        request->framecount = scaled.framecount, request->tagsseen = scaled.tagsseen;
    }
    return err;
}
