// The platform font engine on fontconfig and FreeType.
#include "text/fonts/nativefont.h"

#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/fonts/fontconfigsetup.h"
#include "text/fonts/freetypefont.h"
#include "text/fonts/glyphdraw.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Opens, sizes, measures and draws fonts through FreeType, keeping its state in a nativefontinfo
// that hangs from font->enginerecord between ksos_OpenFont and ksos_CloseFont. A name is either a
// chunk name, whose file is read into memory, or a family name that FindSystemFont resolves to a
// file and face index. ksos_RenderText and ksos_TextExtent both call ApplyScale and then walk the
// text with LayLine, so a line is measured with the same pen positions it is drawn with. The pen
// runs in 1/64 pixel and is rounded only when a glyph is placed.
struct nativefontinfo {
    FT_Face face;
    void *filebytes;   // a ":::chunk" font read whole
    double pixelscale; // the display's backing scale
    double pointsize;
    double xscale, yscale; // in effect (font scale x pixel scale)
};

nativefontinfo *Record(fontinfo *font) { return static_cast<nativefontinfo *>(font->enginerecord); }

bool SameName(const FcChar8 *a, const char *b) {
    return a && CompareNoCase(reinterpret_cast<const char *>(a), b) == 0;
}

// The file and face index of the system font for the name, accepted only when its family or full
// name is the name or a family that the configuration binds strongly in place of it.
bool FindSystemFont(const char *name, std::string *file, int *index) {
    if (!StartFontconfig()) return false;
    FcPattern *pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    std::vector<std::string> accepted{name};
    FcValue v;
    FcValueBinding binding;
    // The substitution has added the configured aliases and fallbacks to the family list. A weak
    // binding marks a mere suggestion, and accepting it would let an unrelated font pass for the
    // requested one. The names are copied because the pattern that owns them is destroyed before
    // they are compared.
    for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &v, &binding) == FcResultMatch; i++)
        if (v.type == FcTypeString && binding != FcValueBindingWeak)
            accepted.emplace_back(reinterpret_cast<const char *>(v.u.s));
    FcResult result;
    // Fontconfig returns the closest font it has even when nothing fits the name, which is why the
    // result's own names are checked below.
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    bool ok = false;
    FcChar8 *s = nullptr;
    for (int i = 0; !ok && FcPatternGetString(match, FC_FAMILY, i, &s) == FcResultMatch; i++)
        for (const std::string &a : accepted) ok = ok || SameName(s, a.c_str());
    // A full name has to equal the requested name itself; the substituted families are not tried
    // against it.
    for (int i = 0; !ok && FcPatternGetString(match, FC_FULLNAME, i, &s) == FcResultMatch; i++)
        ok = SameName(s, name);
    // s points into the match, so the path must be copied before the match is destroyed.
    if (ok && FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch) {
        *file = reinterpret_cast<const char *>(s);
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    } else {
        ok = false;
    }
    FcPatternDestroy(match);
    return ok;
}

void FreeRecord(nativefontinfo *r) {
    if (!r) return;
    // A memory face reads from filebytes for as long as it exists, so the face has to go before
    // the buffer.
    if (r->face) FT_Done_Face(r->face);
    ksos_FreeMem(r->filebytes);
    ksos_FreeMem(r);
}

// Sizes the face at the point size and scales; the line height in device pixels and the ascent.
bool SetFaceSize(nativefontinfo *r, double pointsize, int32_t *lineheight, int32_t *ascent) {
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 12 points at scale 2
    // give 12 x 2 x 64 = 1536, a 24 pixel face.
    FT_F26Dot6 w = FT_F26Dot6(std::lround(pointsize * r->xscale * 64));
    FT_F26Dot6 h = FT_F26Dot6(std::lround(pointsize * r->yscale * 64));
    if (w < 1 || h < 1 || FT_Set_Char_Size(r->face, w, h, 72, 72)) return false;
    const FT_Size_Metrics &m = r->face->size->metrics;
    // FreeType's descender is negative below the baseline, hence the sign change. Leading is what
    // the face's line height adds to ascent and descent, and it goes below the line: ascender 12,
    // descender -3 and height 16 give leading 1, ascent 12 and line height 12 + 4 = 16. Negative
    // leading counts as 0, so lines do not shrink into each other.
    double asc = m.ascender / 64.0, desc = -m.descender / 64.0, leading = m.height / 64.0 - asc - desc;
    *lineheight = int32_t(std::lround(asc) + std::lround(desc + std::max(leading, 0.0)));
    *ascent = int32_t(std::lround(asc));
    return true;
}

// Applies a changed scale of the font record before a line is laid out.
void ApplyScale(fontinfo *font, nativefontinfo *r) {
    // The products are formed the same way each time, so an unchanged scale compares exactly equal
    // and the face is not resized for every line. The line height and ascent of the new size are
    // dropped here; font->height and font->baseline stay as they are.
    double xs = font->xscale * r->pixelscale, ys = font->yscale * r->pixelscale;
    if (xs == r->xscale && ys == r->yscale) return;
    r->xscale = xs, r->yscale = ys;
    int32_t lh, asc;
    SetFaceSize(r, r->pointsize, &lh, &asc);
}

int TextEncoding() {
    return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? ENCODING_UTF8 : ENCODING_ISO8859_1;
}

// Lays the line out: visit(pen x, glyph bitmap, left, top) per glyph; returns the advance width
// in 1/64 pixel. Kerning comes from the face's kerning table.
template <typename Visit>
int64_t LayLine(nativefontinfo *r, const codepointtext &t, uint32_t style, Visit visit) {
    FT_Face face = r->face;
    int64_t pen = 0;
    FT_UInt previous = 0;
    for (size_t i = 0; i < t.count; i++) {
        FT_UInt index = FT_Get_Char_Index(face, t.points[i]);
        // Index 0 means the face has no glyph for the code point; it takes no part in kerning but
        // is still loaded and drawn as the face's substitute.
        if (previous && index && FT_HAS_KERNING(face)) {
            FT_Vector k{};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
        }
        previous = index;
        // A glyph that fails to load is left out without advancing the pen, and the rest of the
        // line still follows.
        if (LoadStyledGlyph(face, index, style)) continue;
        FT_GlyphSlot slot = face->glyph;
        // FreeType reuses the face's one glyph slot for the next load, so visit must finish with
        // the bitmap before it returns.
        visit(pen, &slot->bitmap, slot->bitmap_left, slot->bitmap_top);
        pen += slot->advance.x;
    }
    return pen;
}

// Rounds 1/64 pixels to the nearest whole pixel, halves upwards, also below zero: 100 gives 132 >>
// 6 = 2 and -40 gives -8 >> 6 = -1.
int64_t Round64(int64_t v) { return (v + 32) >> 6; }

} // namespace

int ksos_InitFontEngine(void) { return 0; }

void ksos_FreeFontEngine(void) { StopFontconfig(); }

int ksos_OpenFont(const char *name, uint32_t size, uint32_t, fontinfo *font) {
    FT_Library library = GetFreeTypeLibrary();
    if (!library || size == 0 || size > 0x7FFF) return 0;
    auto *r = static_cast<nativefontinfo *>(ksos_AllocMem(sizeof(nativefontinfo), 1));
    if (!r) return 0;
    // Starts as a failure, so a chunk that cannot be read or a name without a system font ends in
    // the same cleanup as a face that does not open.
    FT_Error error = 1;
    if (IsChunkName(name)) {
        int64_t bytes = 0;
        // The buffer stays in the record after opening because the memory face does not copy it.
        if (LoadWholeFile(name, nullptr, nullptr, &r->filebytes, &bytes, 1, 0) == 0 && bytes <= 0x7FFFFFFF)
            error = FT_New_Memory_Face(library, static_cast<FT_Byte *>(r->filebytes), FT_Long(bytes), 0,
                                       &r->face);
    } else {
        std::string file;
        int index = 0;
        if (FindSystemFont(name, &file, &index)) error = FT_New_Face(library, file.c_str(), index, &r->face);
    }
    double scale = 1.0;
    ksos_GetBackingScale(&scale);
    r->pixelscale = scale > 0 ? scale : 1.0;
    r->xscale = r->yscale = r->pixelscale;
    // Lower the point size by half a point until the line fits the requested height (not below 1).
    double points = size;
    int32_t lineheight = 0, ascent = 0;
    bool sized = false;
    if (!error && double(size) * r->pixelscale <= 8192) { // glyph bitmaps far below the bitmap cap
        for (;;) {
            if (!SetFaceSize(r, points, &lineheight, &ascent)) break;
            // A font opened with usepoints keeps the first size whatever its line height.
            // Otherwise the loop ends at the first size that fits, or at 1 point even if that does
            // not fit, so it cannot run for ever.
            if (font->usepoints || lineheight <= int32_t(size) || points <= 1.0) {
                sized = true;
                break;
            }
            points = std::max(1.0, points - 0.5);
        }
    }
    // The font record is written only after this point, which is what keeps it untouched on
    // failure.
    if (!sized) {
        FreeRecord(r);
        return 0;
    }
    r->pointsize = points;
    font->fontkind = FONTKIND_NATIVE;
    font->size = size;
    font->height = font->unscaledheight = lineheight;
    font->baseline = font->unscaledbaseline = ascent;
    font->scalable = 1, font->antialiased = 1;
    font->enginerecord = r;
    StrLCopy(font->name, sizeof font->name, name);
    return 1;
}

void ksos_CloseFont(fontinfo *font) {
    // FreeRecord accepts null and the pointer is cleared afterwards, so closing twice does nothing
    // the second time.
    FreeRecord(Record(font));
    font->enginerecord = nullptr;
}

int ksos_RenderText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text, size_t length,
                    uint32_t style, int, const fontcliprect *clip, uint32_t colour) {
    nativefontinfo *r = Record(font);
    ApplyScale(font, r);
    codepointtext t(text, length, TextEncoding());
    if (!t.ok()) return ERR_MEM;
    int64_t baseline = int64_t(y) + font->baseline;
    int64_t width = LayLine(r, t, style, [&](int64_t pen, const FT_Bitmap *b, int32_t left, int32_t top) {
        int64_t gx = x + Round64(pen) + left;
        // Half the int32 range leaves room to add a glyph's width to the position after the cast.
        if (gx < INT32_MIN / 2 || gx > INT32_MAX / 2) return;
        DrawFreeTypeBitmap(target, b, int32_t(gx), int32_t(baseline - top), clip, colour);
    });
    if ((style & TEXTSTYLE_UNDERLINED) && width > 0) {
        // The face's underline position and thickness, scaled like its outlines.
        FT_Fixed ys = r->face->size->metrics.y_scale;
        int64_t thickness = std::max<int64_t>(1, Round64(FT_MulFix(r->face->underline_thickness, ys)));
        // The underline position is the middle of the bar, negative below the baseline, while y
        // grows downwards. Position -4 and thickness 3 give baseline + 4 - 1, so the bar covers
        // rows +3 to +5 around +4.
        int64_t top = baseline - Round64(FT_MulFix(r->face->underline_position, ys)) - thickness / 2;
        int64_t w = Round64(width);
        // These bounds keep the temporary bar small, however long the line is.
        if (w > 0 && w < kMaxBitmapSide && thickness < 256) {
            std::vector<uint8_t> bar(size_t(w * thickness), 255);
            glyphimageinfo img{bar.data(), int32_t(w), 0, int32_t(w), int32_t(thickness), 0};
            // A mask plane takes only one-bit images, so the bar is rebuilt as packed rows: 10
            // pixels need (10 + 7) / 8 = 2 bytes per row. Elsewhere full coverage of 255 does the
            // job.
            if (!(style & TEXTSTYLE_ANTIALIAS) && colour == kPlaneColor) {
                std::vector<uint8_t> bits(size_t(((w + 7) / 8) * thickness), 0xFF);
                img = {bits.data(), int32_t((w + 7) / 8), 0, int32_t(w), int32_t(thickness), 1};
                DrawGlyphImage(target, img, x, int32_t(top), clip, colour);
            } else {
                DrawGlyphImage(target, img, x, int32_t(top), clip, colour);
            }
        }
    }
    return 0;
}

int ksos_TextExtent(fontinfo *font, const char *text, size_t length, uint32_t style, int,
                    textextentinfo *extent) {
    nativefontinfo *r = Record(font);
    ApplyScale(font, r);
    codepointtext t(text, length, TextEncoding());
    if (!t.ok()) return ERR_MEM;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    int64_t width = LayLine(r, t, style, [&](int64_t pen, const FT_Bitmap *b, int32_t l, int32_t tp) {
        // Glyphs without ink, such as blanks, count through the advance only and do not widen the
        // image bounds.
        if (!b->width || !b->rows) return;
        int64_t x0 = Round64(pen) + l, x1 = x0 + b->width, y0 = -tp, y1 = int64_t(b->rows) - tp;
        // The first inked glyph sets the bounds instead of being merged with the zeros, which
        // would pull the box to the origin.
        left = any ? std::min(left, x0) : x0, right = any ? std::max(right, x1) : x1;
        top = any ? std::min(top, y0) : y0, bottom = any ? std::max(bottom, y1) : y1;
        any = true;
    });
    extent->width = int32_t(Round64(width));
    extent->height = font->height;
    extent->left = int32_t(left), extent->top = int32_t(top);
    extent->right = int32_t(right), extent->bottom = int32_t(bottom);
    return 0;
}

int ksos_FontHasStyle(fontinfo *, uint32_t) { return 1; }
void ksos_ScaleFont(fontinfo *) {}
int32_t ksos_GetKerning(fontinfo *, uint32_t, uint32_t) { return 0; }

double GetNativeFontPointSize(fontinfo *font) {
    return font && font->fontkind == FONTKIND_NATIVE ? Record(font)->pointsize : 0;
}
