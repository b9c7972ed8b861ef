// The inbuilt FreeType engine: opening and sizing faces, the glyph path and its cache, the pen steps
// of rendering and measuring, kerning and scaling.
#include "text/fonts/freetypefont.h"

#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/fonts/bitmapfont.h"
#include "text/fonts/embeddedfonts.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/glyphdraw.h"

#include FT_OUTLINE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Main thread: the one FreeType library handle of the process.
FT_Library g_ftLibrary = nullptr;

// One row pairs a CHARMAP_ constant with its FreeType tag. SelectCharmap reads the table both
// ways: constant to tag to pick a map, tag to constant to list what the face offers.
struct charmaptag {
    uint32_t constant;
    FT_Encoding encoding;
};

// CHARMAP_DEFAULT and CHARMAP_ADOBECUSTOM have no row, so SelectCharmap must deal with both before
// it searches here.
constexpr charmaptag kCharmapTags[] = {
    {CHARMAP_MSSYMBOL, FT_ENCODING_MS_SYMBOL},
    {CHARMAP_UNICODE, FT_ENCODING_UNICODE},
    {CHARMAP_SJIS, FT_ENCODING_SJIS},
    {CHARMAP_BIG5, FT_ENCODING_BIG5},
    {CHARMAP_WANSUNG, FT_ENCODING_WANSUNG},
    {CHARMAP_JOHAB, FT_ENCODING_JOHAB},
    {CHARMAP_ADOBESTANDARD, FT_ENCODING_ADOBE_STANDARD},
    {CHARMAP_ADOBEEXPERT, FT_ENCODING_ADOBE_EXPERT},
    {CHARMAP_ADOBELATIN1, FT_ENCODING_ADOBE_LATIN_1},
    {CHARMAP_OLDLATIN2, FT_ENCODING_OLD_LATIN_2},
    {CHARMAP_APPLEROMAN, FT_ENCODING_APPLE_ROMAN},
};

// The cast is unchecked: call it only for a font of kind FONTKIND_FREETYPE, since other kinds keep
// a different record behind the same pointer.
freetypefontinfo *Record(fontinfo *font) { return static_cast<freetypefontinfo *>(font->enginerecord); }

// Invalidates every bitmap pointer that GetFreeTypeGlyph returned from the cache. The entries are
// set to NULL so that the next request renders the glyph again.
void FreeCachedGlyphs(freetypefontinfo *ft) {
    for (auto &mode : ft->cache)
        for (glyphcacheentry &e : mode) {
            if (e.glyph) FT_Done_Glyph(e.glyph);
            e.glyph = nullptr;
        }
}

// Also takes a half-filled record, because the allocation is zero-filled and each part is tested.
// The order matters: the face goes before the file it reads through, the file is closed before its
// temporary copy is deleted, and the record goes last because the FreeType stream lies inside it.
void FreeFreeTypeRecord(freetypefontinfo *ft) {
    if (!ft) return;
    FreeCachedGlyphs(ft);
    if (ft->face) FT_Done_Face(ft->face);
    if (ft->file) CloseFileStream(ft->file);
    if (ft->deletetemp) DeleteFontTempFile(ft->temppath);
    ksos_FreeMem(ft);
}

bool EndsWithOutline(const char *name) {
    size_t n = strlen(name);
    return n >= 4 && (CompareNoCase(name + n - 4, ".ttf") == 0 || CompareNoCase(name + n - 4, ".otf") == 0);
}

// Greatest bitmap top and greatest (rows - top) of the codes' glyphs; false when none rendered.
bool GlyphExtremes(FT_Face face, const uint32_t *codes, size_t count, int32_t *top, int32_t *bottom) {
    bool any = false;
    for (size_t i = 0; i < count; i++) {
        FT_UInt index = FT_Get_Char_Index(face, codes[i]);
        // Index 0 means that the face lacks the character; skipping it keeps the placeholder glyph
        // from distorting the extent.
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT)) continue;
        FT_GlyphSlot g = face->glyph;
        // The second value counts rows below the baseline: 23 rows with a top of 18 give 5, while
        // a glyph that ends above the baseline gives a negative number.
        int32_t t = g->bitmap_top, b = int32_t(g->bitmap.rows) - g->bitmap_top;
        *top = any ? std::max(*top, t) : t;
        *bottom = any ? std::max(*bottom, b) : b;
        any = true;
    }
    return any;
}

// Needs a sized face, since y_scale belongs to the current size. FT_MulFix turns font units into
// 1/64 pixels, and adding 32 rounds to the nearest pixel: an ascender of 950/64 (14.84 pixels)
// gives 982 / 64 = 15.
void SetPointMetrics(freetypefontinfo *ft, fontinfo *font) {
    FT_Fixed ys = ft->face->size->metrics.y_scale;
    font->height = font->unscaledheight = int32_t((FT_MulFix(ft->face->height, ys) + 32) / 64);
    font->baseline = font->unscaledbaseline = int32_t((FT_MulFix(ft->face->ascender, ys) + 32) / 64);
}

// The largest size in pixels a font opens at: its glyph bitmaps stay far below the bitmap cap.
constexpr uint64_t kMaxFontPixels = 8192;

// Sizes the face: points at the screen resolution, or pixels by the glyphs' real extent.
bool SizeFace(freetypefontinfo *ft, fontinfo *font, uint32_t size) {
    FT_Face face = ft->face;
    if (size > kMaxFontPixels) return false;
    if (font->usepoints) {
        int32_t dx = 72, dy = 72;
        ksos_GetScreenDPI(&dx, &dy);
        ft->hres = dx > 0 ? dx : 72, ft->vres = dy > 0 ? dy : 72;
        // The limit applies to pixels, not points: 6000 points at 144 dpi would be 12000 pixels
        // and are refused.
        if (uint64_t(size) * uint64_t(std::max(ft->hres, ft->vres)) / 72 > kMaxFontPixels) return false;
        ft->metricsize = size;
        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, FT_UInt(ft->hres), FT_UInt(ft->vres)))
            return false;
        SetPointMetrics(ft, font);
        return true;
    }
    ft->hres = ft->vres = 72;
    // Pixel sizing starts with a trial at 100 pixels, from which the real extent of the characters
    // 33 to 255 is measured.
    if (FT_Set_Char_Size(face, 0, 100 * 64, 72, 72)) return false;
    uint32_t codes[223];
    for (uint32_t c = 33; c <= 255; c++) codes[c - 33] = c;
    int32_t t = 0, b = 0;
    GlyphExtremes(face, codes, 223, &t, &b);
    // The sum stays 0 when no glyph rendered, which leads to the fallback below.
    if (t + b != 0) {
        // Scales the trial so that the measured extent fills the requested height. With a top of
        // 95 and 25 rows below, a size of 24 gives 2400 / 120 = 20; metricsize keeps 20 while the
        // face is set to 19 pixels. The lower limit of 2 keeps that face size at 1 or more.
        uint64_t p = uint64_t(size) * 100 / uint64_t(t + b);
        if (p < 2 || p > 0xFFFF) return false;
        ft->metricsize = uint32_t(p);
        if (FT_Set_Pixel_Sizes(face, FT_UInt(p - 1), 0)) return false;
        font->height = font->unscaledheight = int32_t(size);
        // Must follow the final sizing, because the baseline is found by rendering glyphs at the
        // current size.
        font->baseline = font->unscaledbaseline = ComputeFreeTypeMetrics(ft, int32_t(size));
        return true;
    }
    // Without any measurable glyph the size is taken as the em size, and the line metrics come
    // from the face's own header values.
    ft->metricsize = size;
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 72, 72)) return false;
    SetPointMetrics(ft, font);
    return true;
}

bool SelectCharmap(FT_Face face, uint32_t charmap, fontinfo *font) {
    if (charmap > CHARMAP_APPLEROMAN || charmap == CHARMAP_ADOBECUSTOM) return false;
    // The default keeps the map that FreeType selected when it opened the face.
    if (charmap != CHARMAP_DEFAULT) {
        if (face->num_charmaps < 1) return false;
        FT_Encoding want = FT_ENCODING_NONE;
        for (const charmaptag &t : kCharmapTags)
            if (t.constant == charmap) want = t.encoding;
        FT_CharMap found = nullptr;
        // The first map with the wanted encoding wins when a face has several.
        for (FT_Int i = 0; i < face->num_charmaps && !found; i++)
            if (face->charmaps[i]->encoding == want) found = face->charmaps[i];
        if (!found || FT_Set_Charmap(face, found)) return false;
    }
    font->charmapcount = 0;
    // The list stops at 32 entries, the size of font->charmaps. A map whose encoding has no table
    // row is listed as 0.
    for (FT_Int i = 0; i < face->num_charmaps && i < 32; i++) {
        uint8_t constant = 0;
        for (const charmaptag &t : kCharmapTags)
            if (t.encoding == face->charmaps[i]->encoding) constant = uint8_t(t.constant);
        font->charmaps[font->charmapcount++] = constant;
    }
    return true;
}

// Unscaled kerning of the pair in font units (0 without kerning or glyphs).
FT_Pos UnscaledKerning(FT_Face face, FT_UInt left, FT_UInt right) {
    // Glyph index 0 is a missing character, so such a pair gets no kerning.
    if (!FT_HAS_KERNING(face) || !left || !right) return 0;
    FT_Vector k{};
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k)) return 0;
    return k.x;
}

// The pen step of a glyph of advance a (1/64 pixel) followed by the unscaled kerning k.
int64_t PenStep(freetypefontinfo *ft, FT_Pos a, FT_Pos k) {
    FT_Face face = ft->face;
    int64_t p = face->size->metrics.x_ppem, u = face->units_per_EM;
    if (p <= 0 || u <= 0) return 0;
    int64_t f = int64_t(ft->hres) * ft->metricsize / 72;
    // Advance and kerning are brought to 1/65536 of the em and added before the single truncation
    // to whole pixels. An advance of 608 (9.5 pixels) at 19 ppem with f = 20 gives 32768 * 20 /
    // 65536 = 10; kerning of -256 in a 2048-unit em lowers the sum to 24576, and the step to 7.
    int64_t step = (((int64_t(a) * 1024) / p + (int64_t(k) * 65536) / u) * f) / 65536;
    // The horizontal scale is applied here because FT_Set_Transform leaves the slot's metrics,
    // where the advance comes from, unscaled.
    return int64_t(double(step) * ft->xscale);
}

} // namespace

// ---- Library, streams, shared glyph path ----

int InitFreeType(void) {
    // Repeated calls are harmless, and a failed start leaves the handle NULL so that a later call
    // tries again.
    if (g_ftLibrary) return 0;
    return FT_Init_FreeType(&g_ftLibrary) ? (g_ftLibrary = nullptr, ERR_FT2) : 0;
}

// Close all fonts first: FT_Done_FreeType also destroys faces that are still open, and
// FreeFreeTypeRecord would then release them a second time.
void DoneFreeType(void) {
    if (g_ftLibrary) FT_Done_FreeType(g_ftLibrary);
    g_ftLibrary = nullptr;
}

FT_Library GetFreeTypeLibrary(void) { return g_ftLibrary; }

// FreeType calls this with a count of 0 to seek, where 0 means success, and otherwise expects the
// number of bytes read. Positions are relative to the font's data, which may start at an offset
// within the file.
unsigned long FreeTypeStreamRead(FT_Stream stream, unsigned long position, unsigned char *buffer,
                                 unsigned long count) {
    auto *ft = static_cast<freetypefontinfo *>(stream->descriptor.pointer);
    if (position > ft->length) return count ? 0 : 1; // a seek past the end is an error (non-zero)
    SeekFileStream(ft->file, int64_t(ft->offset + position), 1);
    if (count == 0) return 0;
    // Clipped to the font's own length, so a read cannot run on into whatever follows it in the
    // file.
    unsigned long n = std::min<unsigned long>(count, ft->length - position);
    int64_t got = ReadFileStream(ft->file, buffer, int64_t(n));
    return got > 0 ? static_cast<unsigned long>(got) : 0;
}

FT_Error LoadStyledGlyph(FT_Face face, FT_UInt index, uint32_t style) {
    // Glyphs drawn without anti-aliasing are hinted for one-bit pixels, with their advances: hinted
    // for grey levels and then drawn in one bit, a wide glyph comes out narrower than its advance.
    const bool antialias = (style & TEXTSTYLE_ANTIALIAS) != 0;
    if (FT_Error e = FT_Load_Glyph(
            face, index, FT_LOAD_NO_AUTOHINT | (antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO)))
        return e;
    FT_GlyphSlot slot = face->glyph;
    // Emboldening and shearing come before rendering because they work on the outline.
    if (style & TEXTSTYLE_BOLD) FT_GlyphSlot_Embolden(slot);
    if ((style & TEXTSTYLE_ITALIC) && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The matrix moves x by 0x6000 / 0x10000 = 0.375 of y, so a point 16 pixels above the
        // baseline shifts 6 pixels to the right.
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    return FT_Render_Glyph(slot, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
}

void DrawFreeTypeBitmap(bitmapinfo *target, const FT_Bitmap *b, int32_t x, int32_t y,
                        const fontcliprect *clip, uint32_t colour) {
    // Empty glyphs such as the space end here, as do bitmaps with a negative pitch, whose rows are
    // stored bottom-up.
    if (!b->buffer || b->rows == 0 || b->width == 0 || b->pitch <= 0) return;
    glyphimageinfo img{b->buffer,         b->pitch,         0,
                       int32_t(b->width), int32_t(b->rows), b->pixel_mode == FT_PIXEL_MODE_MONO ? 1 : 0};
    // Only one-bit and grey coverage can be drawn; other pixel modes, such as colour glyphs, draw
    // nothing.
    if (b->pixel_mode != FT_PIXEL_MODE_MONO && b->pixel_mode != FT_PIXEL_MODE_GRAY) return;
    DrawGlyphImage(target, img, x, y, clip, colour);
}

codepointtext::codepointtext(const char *text, size_t length, int encoding) {
    if (DecodeUtf8ToCodepoints(text, length, encoding, local, sizeof local, &points, &count, &allocated) == 0)
        return;
    // Reached when decoding fails: each byte becomes one code point. Up to 256 bytes fit into the
    // local array, longer text needs an allocation of four bytes per input byte.
    points = length <= 256 ? local : static_cast<uint32_t *>(ksos_AllocMem(length * 4, 0));
    allocated = points && points != local;
    count = points ? length : 0;
    // The cast to uint8_t avoids sign extension: byte 0xE9 must become 233, not 0xFFFFFFE9.
    for (size_t i = 0; i < count; i++) points[i] = static_cast<uint8_t>(text[i]);
}

codepointtext::~codepointtext() {
    if (allocated) FreeCodepoints(points);
}

// ---- Opening and closing ----

int OpenFreeTypeFont(const char *name, uint32_t size, uint32_t glyphcache, uint32_t charmap, fontinfo *font) {
    // Returns 1 with the font filled in, or 0. Once the record exists, each failure releases it
    // through FreeFreeTypeRecord, whatever has been opened so far.
    if (!g_ftLibrary || size == 0) return 0;
    auto *ft = static_cast<freetypefontinfo *>(ksos_AllocMem(sizeof(freetypefontinfo), 1));
    if (!ft) return 0;
    // PenStep multiplies by this, so the zero left by the allocation would put all glyphs on one
    // spot.
    ft->xscale = 1.0;
    const char *path = name;
    const embeddedfontinfo *embedded = nullptr;
    uint64_t offset = 0, length = 0;
    // A chunk name is opened as it stands. Other names are tried as an embedded font, then taken
    // as a path if they end in .ttf or .otf, and otherwise looked up in the font list.
    if (!IsChunkName(name)) {
        embedded = FindEmbeddedFont(name);
        if (!embedded && !EndsWithOutline(name)) {
            int temporary = 0;
            path = FindFontInList(name, -1, -1, 0, &offset, &length, &temporary);
            if (!path) {
                FreeFreeTypeRecord(ft);
                return 0;
            }
            if (temporary) {
                // The path is copied because the list's string is only valid until the next
                // look-up, while the file has to be deleted when the font closes.
                StrLCopy(ft->temppath, sizeof ft->temppath, path);
                ft->deletetemp = 1;
            }
        }
    }
    FT_Error error;
    if (embedded) {
        // FreeType does not copy the data, so it must outlive the face.
        error = FT_New_Memory_Face(g_ftLibrary, embedded->data, FT_Long(embedded->size), 0, &ft->face);
    } else {
        ft->file = OpenFileStream(path, FSMODE_READ, nullptr);
        if (!ft->file) {
            FreeFreeTypeRecord(ft);
            return 0;
        }
        int64_t filesize = GetFileStreamSize(ft->file);
        // A length of 0 means that the font takes up the whole file.
        if (length == 0) {
            length = filesize > 0 ? uint64_t(filesize) : 0;
            offset = 0;
        }
        // The offset is tested before it is subtracted, so the subtraction cannot wrap. The 32-bit
        // limit is there because unsigned long, the type of the stream size, has only 32 bits on
        // Windows.
        if (filesize < 0 || offset > uint64_t(filesize) || length > uint64_t(filesize) - offset ||
            length > 0xFFFFFFFFu) {
            FreeFreeTypeRecord(ft);
            return 0;
        }
        // These fields must be set before FT_Open_Face, which already reads through
        // FreeTypeStreamRead. The stream has no close callback; the file remains the record's to
        // close.
        ft->offset = offset, ft->length = length;
        ft->stream.size = (unsigned long)length;
        ft->stream.pos = 0;
        ft->stream.descriptor.pointer = ft;
        ft->stream.read = FreeTypeStreamRead;
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &ft->stream;
        error = FT_Open_Face(g_ftLibrary, &args, 0, &ft->face);
    }
    // Sizing runs before the map is chosen, so the measured size rests on FreeType's default map
    // and not on the requested one.
    if (error || !SizeFace(ft, font, size) || !SelectCharmap(ft->face, charmap, font)) {
        FreeFreeTypeRecord(ft);
        return 0;
    }
    font->fontkind = FONTKIND_FREETYPE;
    font->scalable = 1, font->antialiased = 1;
    font->size = size, font->charmap = charmap;
    font->enginerecord = ft;
    ft->glyphcache = glyphcache;
    const char *family = ft->face->family_name ? ft->face->family_name : name;
    StrLCopy(font->name, sizeof font->name, family);
    const char *style = ft->face->style_name;
    // The style is added only when it says something: family "Vera" with style "Bold" is reported
    // as "Vera Bold", with style "Book" as just "Vera".
    if (style && *style && !IsRegularStyleName(style)) {
        StrLCat(font->name, sizeof font->name, " ");
        StrLCat(font->name, sizeof font->name, style);
    }
    return 1;
}

// Frees only the engine's record, not the fontinfo. With the pointer cleared, GetFontFTFace
// returns NULL and FlushFreeTypeGlyphCache does nothing for this font.
void CloseFreeTypeFont(fontinfo *font) {
    FreeFreeTypeRecord(Record(font));
    font->enginerecord = nullptr;
}

FT_Face GetFontFTFace(fontinfo *font) {
    return font && font->fontkind == FONTKIND_FREETYPE && font->enginerecord ? Record(font)->face : nullptr;
}

// ---- Glyphs ----

int GetFreeTypeGlyph(freetypefontinfo *ft, uint32_t code, FT_UInt index, uint32_t style, int32_t *left,
                     int32_t *top, FT_Pos *advance, const FT_Bitmap **bitmap) {
    // The cache is keyed by anti-aliasing and code alone, so bold and italic glyphs must stay out
    // or they would be returned for plain text.
    bool cacheable = ft->glyphcache && code < 256 && !(style & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC));
    glyphcacheentry *entry = cacheable ? &ft->cache[(style & TEXTSTYLE_ANTIALIAS) ? 1 : 0][code] : nullptr;
    if (entry && entry->glyph) {
        auto *g = reinterpret_cast<FT_BitmapGlyph>(entry->glyph);
        *left = g->left, *top = g->top, *advance = entry->advance, *bitmap = &g->bitmap;
        return 0;
    }
    // Without a cache entry the returned bitmap belongs to the face's slot and lasts only until
    // the next glyph is loaded.
    if (LoadStyledGlyph(ft->face, index, style)) return -1;
    FT_GlyphSlot slot = ft->face->glyph;
    *left = slot->bitmap_left, *top = slot->bitmap_top, *advance = slot->metrics.horiAdvance;
    *bitmap = &slot->bitmap;
    if (entry) {
        FT_Glyph g = nullptr;
        // FT_Get_Glyph makes a copy that survives the next load. If it fails, the slot's bitmap is
        // still returned and the glyph is just not cached.
        if (FT_Get_Glyph(slot, &g) == 0) {
            if (g->format == FT_GLYPH_FORMAT_BITMAP) {
                entry->glyph = g, entry->advance = slot->metrics.horiAdvance;
                *bitmap = &reinterpret_cast<FT_BitmapGlyph>(g)->bitmap;
            } else {
                FT_Done_Glyph(g);
            }
        }
    }
    return 0;
}

// Centres the glyphs in a line of h rows and returns the baseline. The codes are A, A grave, A
// diaeresis and q: with h = 24, 18 rows above and 5 below, (24 + 1 - 5 + 18) / 2 = 19, leaving one
// row free at the top. Without q the capitals decide alone; without either it is three quarters of
// h.
int32_t ComputeFreeTypeMetrics(freetypefontinfo *ft, int32_t h) {
    static constexpr uint32_t kCaps[] = {65, 192, 196};
    int32_t a = 0, d = 0;
    bool any = GlyphExtremes(ft->face, kCaps, 3, &a, &d);
    a = std::max(a, 0), d = std::max(d, 0);
    int32_t qa = 0, qd = 0;
    static constexpr uint32_t kQ[] = {113};
    if (GlyphExtremes(ft->face, kQ, 1, &qa, &qd)) return (h + 1 - std::max(d, qd) + std::max(a, qa)) / 2;
    if (any) return (h + 1 - d + a) / 2;
    return h * 3 / 4;
}

// ---- Rendering, measuring, kerning, scaling ----

namespace {

// Walks the text: calls visit(pen, left, top, bitmap) for each glyph that renders, then moves the
// pen by its step. Returns the final pen position.
template <typename Visit>
int64_t WalkText(freetypefontinfo *ft, const codepointtext &t, uint32_t style, int64_t pen, Visit visit) {
    FT_Face face = ft->face;
    FT_UInt index = t.count ? FT_Get_Char_Index(face, t.points[0]) : 0;
    for (size_t i = 0; i < t.count; i++) {
        FT_UInt next = i + 1 < t.count ? FT_Get_Char_Index(face, t.points[i + 1]) : 0;
        // Kerning with the following glyph is folded into this glyph's step, so the last glyph has
        // none.
        FT_Pos k = i + 1 < t.count ? UnscaledKerning(face, index, next) : 0;
        int32_t left = 0, top = 0;
        FT_Pos advance = 0;
        const FT_Bitmap *bitmap = nullptr;
        // A glyph that fails to render is neither visited nor given any width.
        if (GetFreeTypeGlyph(ft, t.points[i], index, style, &left, &top, &advance, &bitmap) == 0) {
            visit(pen, t.points[i], left, top, bitmap);
            pen += PenStep(ft, advance, k);
        }
        index = next;
    }
    return pen;
}

} // namespace

int RenderFreeTypeText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text,
                       size_t length, uint32_t style, int encoding, const fontcliprect *clip,
                       uint32_t colour) {
    freetypefontinfo *ft = Record(font);
    codepointtext t(text, length, encoding);
    if (!t.ok()) return ERR_MEM;
    int32_t baseline = y + font->baseline;
    WalkText(ft, t, style, x, [&](int64_t pen, uint32_t, int32_t left, int32_t top, const FT_Bitmap *b) {
        int64_t gx = pen + left;
        // Far-off glyphs are dropped before narrowing to 32 bits, while the 64-bit pen walks on.
        if (gx < INT32_MIN / 2 || gx > INT32_MAX / 2) return;
        // The top counts rows above the baseline: with y = 10, a font baseline of 19 and a top of
        // 18, the bitmap starts at row 11.
        DrawFreeTypeBitmap(target, b, int32_t(gx), baseline - top, clip, colour);
    });
    return 0;
}

int MeasureFreeTypeText(fontinfo *font, const char *text, size_t length, uint32_t style, int encoding,
                        textextentinfo *extent) {
    freetypefontinfo *ft = Record(font);
    codepointtext t(text, length, encoding);
    if (!t.ok()) return ERR_MEM;
    // 10000 marks a bound that no glyph has set; it becomes 0 at the end, as for empty text or
    // spaces alone.
    int64_t left = 10000, top = 10000, right = 0, bottom = 0;
    int64_t width =
        WalkText(ft, t, style, 0, [&](int64_t pen, uint32_t code, int32_t l, int32_t tp, const FT_Bitmap *b) {
            // A space adds to the width but not to the image bounds.
            if (code == 32) return;
            left = std::min<int64_t>(left, pen + l);
            right = std::max<int64_t>(right, pen + l + b->width);
            // Vertical bounds count from the baseline: a top of 18 with 23 rows gives -18 and 5.
            top = std::min<int64_t>(top, -tp);
            bottom = std::max<int64_t>(bottom, int64_t(b->rows) - tp);
        });
    extent->width = int32_t(width);
    extent->height = font->height;
    extent->left = left == 10000 ? 0 : int32_t(left);
    extent->top = top == 10000 ? 0 : int32_t(top);
    extent->right = int32_t(right);
    extent->bottom = int32_t(bottom);
    return 0;
}

int32_t GetFreeTypeKerning(fontinfo *font, const char *text, uint32_t, int encoding) {
    freetypefontinfo *ft = Record(font);
    FT_Face face = ft->face;
    if (!FT_HAS_KERNING(face)) return 0;
    codepointtext t(text, strlen(text), encoding);
    // Only a text of exactly two code points has a kerning value.
    if (t.count != 2) return 0;
    FT_UInt a = FT_Get_Char_Index(face, t.points[0]), b = FT_Get_Char_Index(face, t.points[1]);
    if (!a || !b) return 0;
    int64_t k = UnscaledKerning(face, a, b), u = face->units_per_EM;
    if (u <= 0) return 0;
    int64_t f = int64_t(ft->hres) * ft->metricsize / 72;
    // Negative values move the pair closer: k = -256, u = 2048 and f = 20 give 8192 * 20 / 65536 =
    // 2, returned as -2. The horizontal scale is not applied here.
    return int32_t(-((f * ((-k * 65536) / u)) / 65536));
}

void ScaleFreeTypeFont(fontinfo *font, double xscale, double yscale) {
    freetypefontinfo *ft = Record(font);
    // Cached glyphs were rendered under the old transform and would otherwise be drawn at the old
    // scale.
    FreeCachedGlyphs(ft);
    ft->xscale = xscale;
    FT_Matrix m{FT_Fixed(xscale * 65536), 0, 0, FT_Fixed(yscale * 65536)};
    FT_Set_Transform(ft->face, &m, nullptr);
    // Measured again under the new transform against font->height as it stands at this call.
    font->baseline = ComputeFreeTypeMetrics(ft, font->height);
}

void FlushFreeTypeGlyphCache(fontinfo *font) {
    // The kind is checked because the record of another engine must not be read as a FreeType one.
    if (font && font->fontkind == FONTKIND_FREETYPE && font->enginerecord) FreeCachedGlyphs(Record(font));
}
