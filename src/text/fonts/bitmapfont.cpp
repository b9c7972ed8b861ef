// The bitmap font engine: the built-in font, the ".font" reader (every pointer and table checked
// against the file before it is followed), rendering and measuring.
#include "text/fonts/bitmapfont.h"

#include "core/files/dirstream.h"
#include "core/files/vfile.h"
#include "core/textcase.h"
#include "gfx/pens.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/glyphdraw.h"
#include "text/fonts/topazdata.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// ---- UTF-8 decoding ----

int DecodeUtf8ToCodepoints(const char *text, size_t length, int encoding, uint32_t *buffer, size_t buffersize,
                           uint32_t **out, size_t *count, int *allocated) {
    *out = nullptr, *count = 0, *allocated = 0;
    // Returns 0 on success and 1 on failure, with the outputs then left at null and 0.
    if (encoding != ENCODING_UTF8) return 1;
    if (length > SIZE_MAX / 4) return 1;
    uint32_t *array = buffer;
    // Each codepoint uses at least one byte of text, so length * 4 bytes are enough; the test
    // above keeps that product from overflowing. A caller's buffer that is too small is replaced
    // by an allocated one, which *allocated reports.
    if (!buffer || length * 4 > buffersize) {
        array = static_cast<uint32_t *>(ksos_AllocMem(length ? length * 4 : 4, 0));
        if (!array) return 1;
        *allocated = 1;
    }
    auto *s = reinterpret_cast<const uint8_t *>(text);
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        uint32_t c = s[i++];
        if (c >= 0x80) {
            int follow;
            if (c < 0xC0 || c >= 0xFC)
                follow = -1;
            else if (c < 0xE0)
                follow = 1, c &= 0x1F;
            else if (c < 0xF0)
                follow = 2, c &= 0x0F;
            else if (c < 0xF8)
                follow = 3, c &= 0x07;
            else
                follow = 4, c &= 0x03;
            if (follow < 0 || length - i < size_t(follow)) {
                if (*allocated) ksos_FreeMem(array);
                *allocated = 0;
                return 1;
            }
            for (int k = 0; k < follow; k++) {
                uint8_t b = s[i++];
                if (!(b & 0x80)) {
                    if (*allocated) ksos_FreeMem(array);
                    *allocated = 0;
                    return 1;
                }
                // Each byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
                c = (c << 6) | (b & 0x3F);
            }
        }
        array[n++] = c;
    }
    *out = array, *count = n;
    return 0;
}

// Only for arrays reported as allocated; otherwise the array is the caller's own buffer.
void FreeCodepoints(uint32_t *array) { ksos_FreeMem(array); }

// ---- Finding ".font" files ----

namespace {

bool EndsWithFont(const char *name) {
    size_t n = strlen(name);
    return n >= 5 && CompareNoCase(name + n - 5, ".font") == 0;
}

bool Readable(const char *path) { return FileCanBeOpened(path, nullptr) != 0; }

} // namespace

// Tries the font folders in order, then the name as it stands, then "Fonts/", and copies out the
// first path that opens. Absolute names are refused, and a name without ".font" gets it added.
int ResolveBitmapFontPath(const char *name, char *buffer, size_t size) {
    if (!name || !*name || IsPathAbsolute(name)) return 0;
    bool appended = !EndsWithFont(name);
    char candidate[KS_FONTNAME_MAX + 8];
    if (!StrLCopy(candidate, sizeof candidate, name) ||
        (appended && !StrLCat(candidate, sizeof candidate, ".font")))
        return 0;
    char path[4096];
    for (size_t i = 0, n = FontFolderCount(); i < n; i++) {
        if (!StrLCopy(path, sizeof path, FontFolder(i)) || !PathAddPart(path, candidate, sizeof path))
            continue;
        if (Readable(path)) return StrLCopy(buffer, size, path);
    }
    if (Readable(candidate)) return StrLCopy(buffer, size, candidate);
    if (!StrLCopy(path, sizeof path, "Fonts/") || !StrLCat(path, sizeof path, candidate)) return 0;
    if (Readable(path)) return StrLCopy(buffer, size, path);
    return 0;
}

// ---- Loading ".font" files ----

namespace {

// A loaded font's tables, owned together with its engine record (record first, so the record's
// address is the holder's).
struct loadedbitmapfont {
    bitmapfontinfo record{};
    // The record's pointers lead into these vectors, so they must not be resized while the record
    // is in use.
    std::vector<uint8_t> strip;
    std::vector<uint32_t> location;
    std::vector<int16_t> spacing, kerning;
};

struct wholefile {
    uint8_t *data = nullptr;
    size_t size = 0;
    ~wholefile() { ksos_FreeMem(data); }
    bool Load(const char *path) {
        void *buffer = nullptr;
        int64_t n = 0;
        if (LoadWholeFile(path, nullptr, nullptr, &buffer, &n, 1, 0) != 0) return false;
        data = static_cast<uint8_t *>(buffer), size = size_t(n);
        return true;
    }
    // Subtracting instead of adding keeps huge offsets from the file from wrapping. The readers
    // below do not check, so call this first for the range they touch.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    uint32_t U8(size_t o) const { return data[o]; }
    uint32_t U16(size_t o) const { return uint32_t(data[o]) << 8 | data[o + 1]; }
    uint32_t U32(size_t o) const { return U16(o) << 16 | U16(o + 2); }
};

// Font data pointers count from this file offset.
constexpr uint64_t kFontDataBase = 32;

// Picks the contents entry of the size and turns its name into the path of the font file.
bool FontFilePath(const wholefile &contents, const char *contentspath, uint32_t size, char *out,
                  size_t outsize) {
    if (!contents.Has(0, 4)) return false;
    uint32_t id = contents.U16(0);
    if (id != 0x0F00 && id != 0x0F02) return false;
    // Read as signed, so a count above 32767 becomes negative and no entry is looked at.
    int32_t entries = int16_t(contents.U16(2));
    for (int32_t i = 0; i < entries; i++) {
        // Each entry takes 260 bytes after the 4-byte header: 256 of name, then the size at 256.
        // Entry 2 starts at 524.
        uint64_t at = 4 + 260ull * uint64_t(i);
        if (!contents.Has(at, 260)) return false;
        char name[257];
        memcpy(name, contents.data + at, 256);
        name[256] = 0;
        // The size must match exactly. The first match decides: if its path cannot be built, later
        // entries are not tried.
        if (contents.U16(at + 256) != size || strcmp(name, "::incomplete") == 0) continue;
        bool chunk = strncmp(name, ":::chunk", 8) == 0, linked = strncmp(name, "::linkedfont", 12) == 0;
        if (!chunk && !linked) {
            // Relative to the contents file's folder.
            if (!StrLCopy(out, outsize, contentspath)) return false;
            *FindPathPartEnd(out) = 0;
            return PathAddPart(out, name, outsize) != 0;
        }
        // A piece of the contents file's container: offset, one separator, length, '*', display name.
        const char *p = name + (chunk ? 8 : 12);
        char *end;
        unsigned long long offset = strtoull(p, &end, 10);
        if (end == p || !*end) return false;
        p = end + 1;
        unsigned long long length = strtoull(p, &end, 10);
        if (end == p || *end != '*') return false;
        char display[257];
        StrLCopy(display, sizeof display, end + 1);
        if (chunk) {
            if (char *slash = strchr(display, '/')) *slash = 0;
        }
        char container[KS_CHUNKPART_MAX];
        // If the contents file is itself a piece of a container, the new name refers to that
        // container rather than to the piece.
        if (IsChunkName(contentspath)) {
            if (!ParseChunkName(contentspath, nullptr, nullptr, nullptr, 0, container, sizeof container,
                                nullptr, 0, nullptr))
                return false;
        } else if (!StrLCopy(container, sizeof container, contentspath)) {
            return false;
        }
        // Also catches numbers too large for strtoull, which returns its maximum for them, before
        // offset is cast to a signed type.
        if (offset > INT64_MAX / 2 || length > INT64_MAX / 2) return false;
        return MakeChunkName(display, out, outsize, GetLinkedDataBase(), length, int64_t(offset),
                             container) == 1;
    }
    return false;
}

// Smallest depth from 1 to 8 whose 2^depth reaches count: 5 colours give 3, and anything above 128
// gives 8.
uint32_t DepthForColors(uint32_t count) {
    uint32_t depth = 1;
    while (depth < 8 && (1u << depth) < count) depth++;
    return depth;
}

// Reads the colour font's palette and planes into a pen bitmap.
bool LoadColorPlanes(const wholefile &f, const bitmapfontinfo &r, fontinfo *font) {
    // 186 covers the header with all eight plane pointers, 154 + 8 * 4, so the pointer reads below
    // need no check of their own.
    if (!f.Has(0, 186)) return false;
    uint32_t depth = f.U8(144), planepick = f.U8(148);
    uint64_t header = kFontDataBase + f.U32(150);
    if (f.U32(150) == 0 || !f.Has(header, 8)) return false;
    uint32_t colours = std::min<uint32_t>(f.U16(header + 2), 256);
    uint64_t table = kFontDataBase + f.U32(header + 4);
    if (!f.Has(table, uint64_t(colours) * 2)) return false;
    for (uint32_t i = 0; i < colours; i++) {
        uint32_t c = f.U16(table + 2 * i);
        // Multiplying by 17 spreads 0 to 15 over 0 to 255: 0x0F80 becomes 0xFF8800.
        uint32_t rr = (c >> 8) & 15, gg = (c >> 4) & 15, bb = c & 15;
        font->palette[i] = (rr * 17) << 16 | (gg * 17) << 8 | bb * 17;
    }
    font->depth = DepthForColors(colours);
    uint32_t planes = 0;
    for (uint32_t k = 0; k < std::min<uint32_t>(depth, 8); k++)
        if (planepick & (1u << k)) planes++;
    uint64_t planebytes = uint64_t(r.modulo) * r.ysize;
    std::vector<const uint8_t *> plane(planes, nullptr);
    for (uint32_t k = 0; k < planes; k++) {
        uint32_t pointer = f.U32(154 + 4 * k);
        if (!pointer) continue; // counts as all zeros
        if (!f.Has(kFontDataBase + pointer, planebytes)) return false;
        plane[k] = f.data + kFontDataBase + pointer;
    }
    if (CheckBitmapSize(r.modulo * 8, r.ysize, 1) != 0) return false;
    // One byte per pixel, as wide as a full strip row, so the location table's bit offsets serve
    // as x coordinates.
    bitmapinfo *pens = CreateChunkyBitmap(r.modulo * 8, r.ysize, 1);
    if (!pens) return false;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(pens, &pixels, &bytesperrow, 1);
    if (!lock) {
        DeleteChunkyBitmap(pens);
        return false;
    }
    for (uint32_t y = 0; y < r.ysize; y++)
        for (uint32_t x = 0; x < r.modulo * 8; x++) {
            uint8_t pen = 0;
            // Plane k supplies bit k of the pen. For x = 10 it tests mask 0x20 in byte 1 of the
            // row; with planes 0 and 2 set there, the pen is 5.
            for (uint32_t k = 0; k < planes; k++)
                if (plane[k] && (plane[k][y * r.modulo + x / 8] & (0x80 >> (x & 7)))) pen |= uint8_t(1u << k);
            pixels[y * bytesperrow + x] = pen;
        }
    UnlockPlanePixels(lock);
    font->penbitmap = pens;
    return true;
}

// Reads a font file (the header, the strip or planes and the tables) into a new engine record.
loadedbitmapfont *ReadFontFile(const wholefile &f, fontinfo *font) {
    // 142 is the end of the last table pointer (138 + 4), so the fixed header fields can be read
    // unchecked.
    if (!f.Has(0, 142) || f.U16(50) != 0x0F80) return nullptr;
    std::unique_ptr<loadedbitmapfont> h(new (std::nothrow) loadedbitmapfont);
    if (!h) return nullptr;
    bitmapfontinfo &r = h->record;
    r.ysize = f.U16(110), r.style = f.U8(112), r.flags = f.U8(113), r.xsize = f.U16(114);
    r.baseline = f.U16(116), r.boldsmear = f.U16(118), r.accessors = f.U16(120);
    r.lochar = f.U8(122), r.hichar = f.U8(123), r.modulo = f.U16(128);
    if (r.lochar > r.hichar || r.ysize == 0 || r.modulo == 0) return nullptr;
    // One glyph more than the character range: 32 to 255 gives 225. GlyphIndex uses the last one
    // for characters outside the range.
    r.count = r.hichar - r.lochar + 2;
    uint64_t stripbytes = uint64_t(r.modulo) * r.ysize;
    bool colour = (r.style & BITMAPFONT_COLORSTYLE) != 0;
    try {
        if (!colour) {
            uint64_t strip = kFontDataBase + f.U32(124);
            if (!f.Has(strip, stripbytes)) return nullptr;
            h->strip.assign(f.data + strip, f.data + strip + stripbytes);
            r.strip = h->strip.data();
        }
        uint64_t location = kFontDataBase + f.U32(130);
        if (!f.Has(location, uint64_t(r.count) * 4)) return nullptr;
        h->location.resize(r.count);
        for (uint32_t i = 0; i < r.count; i++) {
            // The high half is the glyph's first bit column, the low half its width: 0x00100008 is
            // 8 pixels from column 16.
            uint32_t e = f.U32(location + 4 * i);
            // Every glyph must lie inside the strip.
            if ((e >> 16) + (e & 0xFFFF) > uint64_t(r.modulo) * 8) return nullptr;
            h->location[i] = e;
        }
        r.location = h->location.data();
        uint32_t pointers[2] = {f.U32(134), f.U32(138)};
        std::vector<int16_t> *tables[2] = {&h->spacing, &h->kerning};
        for (int t = 0; t < 2; t++) {
            // A zero pointer means the font lacks this table; the record then gets a null pointer,
            // which the drawing and measuring code tests.
            if (!pointers[t]) continue;
            uint64_t at = kFontDataBase + pointers[t];
            if (!f.Has(at, uint64_t(r.count) * 2)) return nullptr;
            tables[t]->resize(r.count);
            for (uint32_t i = 0; i < r.count; i++) (*tables[t])[i] = int16_t(f.U16(at + 2 * i));
        }
        r.spacing = h->spacing.empty() ? nullptr : h->spacing.data();
        r.kerning = h->kerning.empty() ? nullptr : h->kerning.data();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // Comes last so that nothing here can fail after the font has received its pen bitmap.
    if (colour && !LoadColorPlanes(f, r, font)) return nullptr;
    return h.release();
}

} // namespace

// Works in two steps: the contents file leads to the font file for the size, and that file is then
// decoded. Returns 1 on success, 0 on failure.
int LoadAmigaBitmapFont(const char *path, uint32_t size, fontinfo *font, const char *requestname) {
    char contentspath[4096];
    if (!StrLCopy(contentspath, sizeof contentspath, path)) return 0;
    if (!IsChunkName(path) && !EndsWithFont(path) && !StrLCat(contentspath, sizeof contentspath, ".font"))
        return 0;
    char fontpath[4096];
    {
        wholefile contents;
        if (!contents.Load(contentspath) ||
            !FontFilePath(contents, contentspath, size, fontpath, sizeof fontpath))
            return 0;
    }
    wholefile file;
    if (!file.Load(fontpath)) return 0;
    // file is freed on return, which works because ReadFontFile copies what it keeps.
    return LoadBitmapFontData(file.data, file.size, size, font, requestname);
}

int LoadBitmapFontData(const uint8_t *data, size_t bytes, uint32_t size, fontinfo *font,
                       const char *requestname) {
    wholefile file;
    file.data = const_cast<uint8_t *>(data), file.size = bytes;
    loadedbitmapfont *h = ReadFontFile(file, font);
    file.data = nullptr; // the caller's
    if (!h) return 0;
    const bitmapfontinfo &r = h->record;
    // The pen bitmap decides the kind, so a font must come in with penbitmap null.
    font->fontkind = font->penbitmap ? FONTKIND_COLOR : FONTKIND_BITMAP;
    font->enginerecord = &h->record;
    font->height = font->unscaledheight = int32_t(r.ysize);
    font->baseline = font->unscaledbaseline = int32_t(r.baseline);
    font->size = size;
    font->antialiased = 0;
    StrLCopy(font->name, sizeof font->name, requestname);
    return 1;
}

// Frees what the engine attached but not the fontinfo itself. The pointers are cleared, so a
// second call does nothing.
void FreeBitmapFont(fontinfo *font) {
    if (!font) return;
    auto *r = static_cast<bitmapfontinfo *>(font->enginerecord);
    // The record is the first member of its holder, which makes this cast work. The built-in
    // record lies in the font's own block and must not be deleted here.
    if (r && !r->builtin) delete reinterpret_cast<loadedbitmapfont *>(r);
    if (font->penbitmap) DeleteChunkyBitmap(font->penbitmap);
    font->penbitmap = nullptr, font->enginerecord = nullptr;
}

// ---- The built-in font ----

fontinfo *CreateTopazFont(void) {
    // One block holds the font and, right behind it, its record, so FreeBuiltinFont releases both
    // with one call.
    auto *font = static_cast<fontinfo *>(ksos_AllocMem(sizeof(fontinfo) + sizeof(bitmapfontinfo), 1));
    if (!font) return nullptr;
    auto *r = reinterpret_cast<bitmapfontinfo *>(font + 1);
    r->ysize = 8, r->style = 0, r->flags = BITMAPFONT_DESIGNED, r->xsize = 8, r->baseline = 6,
    r->boldsmear = 1;
    r->lochar = 32, r->hichar = 255, r->count = kTopazGlyphs, r->builtin = 1;
    r->strip = kTopazStrip, r->modulo = kTopazModulo, r->location = kTopazLocation;
    StrLCopy(font->name, sizeof font->name, "topaz");
    StrLCopy(font->requestname, sizeof font->requestname, "topaz");
    font->fontkind = FONTKIND_BITMAP, font->size = 8;
    font->height = font->unscaledheight = 8, font->baseline = font->unscaledbaseline = 6;
    font->xscale = font->yscale = 1.0;
    font->enginerecord = r;
    return font;
}

void FreeBuiltinFont(fontinfo *font) { ksos_FreeMem(font); }

// ---- Rendering and measuring ----

namespace {

// The text as ISO-8859-1 bytes: the text itself, or its conversion from UTF-8.
struct latin1text {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    char *converted = nullptr;
    ~latin1text() { ksos_FreeMem(converted); }
    bool Make(const char *text, size_t n, int encoding) {
        // Other encodings are taken byte for byte without a copy, so text must stay valid while
        // this is used.
        if (encoding != ENCODING_UTF8) {
            bytes = reinterpret_cast<const uint8_t *>(text), length = n;
            return true;
        }
        // A Latin-1 character takes one byte and a UTF-8 one at least that, so n plus the final
        // zero is enough.
        converted = static_cast<char *>(ksos_AllocMem(n + 1, 0));
        if (!converted) return false;
        ConvertUtf8ToLatin1Buf(text, converted, n);
        converted[n] = 0;
        bytes = reinterpret_cast<const uint8_t *>(converted), length = strlen(converted);
        return true;
    }
};

// With lochar 32, 'A' (65) is glyph 33; characters outside the range share the last glyph.
uint32_t GlyphIndex(const bitmapfontinfo *r, uint32_t c) {
    return c >= r->lochar && c <= r->hichar ? c - r->lochar : r->count - 1;
}

int32_t Advance(const bitmapfontinfo *r, uint32_t g) {
    return r->spacing ? r->spacing[g] : int32_t(r->xsize);
}

// Copies pen numbers unchanged, so both bitmaps must hold one byte per pixel. ClipGlyphRect trims
// the rectangle and reports in ox and oy how much was cut off, which moves the source start. If
// either lock fails nothing is drawn.
void CopyPens(bitmapinfo *pens, int32_t sx, bitmapinfo *target, int32_t x, int32_t y, int32_t width,
              int32_t rows, const fontcliprect *clip) {
    int32_t ox = 0, oy = 0;
    if (!ClipGlyphRect(target, clip, &x, &y, &width, &rows, &ox, &oy)) return;
    uint8_t *s = nullptr, *d = nullptr;
    uint32_t sbpr = 0, dbpr = 0;
    uintptr_t sl = LockPlanePixels(pens, &s, &sbpr, 0);
    uintptr_t dl = sl ? LockPlanePixels(target, &d, &dbpr, 1) : 0;
    if (dl)
        for (int32_t j = 0; j < rows; j++)
            memcpy(d + size_t(y + j) * dbpr + x, s + size_t(oy + j) * sbpr + sx + ox, size_t(width));
    UnlockPlanePixels(dl);
    UnlockPlanePixels(sl);
}

} // namespace

// y is the top row of the glyphs, not the baseline. A glyph takes one of three ways: strip bits
// drawn in the given colour, pens copied into a plane, or pens turned into colours through the
// font's palette.
int RenderBitmapText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text,
                     size_t length, uint32_t, int encoding, const fontcliprect *clip, uint32_t colour) {
    auto *r = static_cast<const bitmapfontinfo *>(font->enginerecord);
    latin1text t;
    if (!t.Make(text, length, encoding)) return ERR_MEM;
    bool pens = font->penbitmap != nullptr;
    if (colour == kPlaneColor && !pens) {
        // One-colour fonts OR their bits into a mask plane, which must lock.
        uintptr_t lock = target ? LockPlanePixels(target, nullptr, nullptr, 1) : 0;
        if (!lock) return ERR_LOCKBMAP;
        UnlockPlanePixels(lock);
    }
    // 64 bits wide, so long texts cannot overflow it; the clamp below leaves room to add a glyph's
    // width.
    int64_t pen = x;
    for (size_t i = 0; i < t.length; i++) {
        uint32_t g = GlyphIndex(r, t.bytes[i]);
        // Kerning moves the pen before the glyph and Advance after it: from 10 with kerning 1 and
        // spacing 8, the glyph lands at 11 and the next starts from 19. MeasureBitmapText must
        // follow the same order.
        if (r->kerning) pen += r->kerning[g];
        uint32_t e = r->location[g];
        int32_t bit = int32_t(e >> 16), width = int32_t(e & 0xFFFF);
        int32_t px = int32_t(std::clamp<int64_t>(pen, INT32_MIN / 2, INT32_MAX / 2));
        if (!pens) {
            glyphimageinfo img{r->strip, int32_t(r->modulo), bit, width, int32_t(r->ysize), 1};
            DrawGlyphImage(target, img, px, y, clip, colour);
        } else if (colour == kPlaneColor) {
            CopyPens(font->penbitmap, bit, target, px, y, width, int32_t(r->ysize), clip);
        } else {
            int32_t dx = px, dy = y, w = width, h = int32_t(r->ysize), ox = 0, oy = 0;
            if (ClipGlyphRect(target, clip, &dx, &dy, &w, &h, &ox, &oy))
                BlitChunkyToBitmap(font->penbitmap, bit + ox, oy, target, dx, dy, w, h, font->palette, 0,
                                   nullptr);
        }
        pen += Advance(r, g);
    }
    return 0;
}

int MeasureBitmapText(fontinfo *font, const char *text, size_t length, uint32_t, int encoding,
                      textextentinfo *extent) {
    auto *r = static_cast<const bitmapfontinfo *>(font->enginerecord);
    latin1text t;
    if (!t.Make(text, length, encoding)) return ERR_MEM;
    extent->height = int32_t(r->ysize);
    // Rows are relative to the baseline: height 8 and baseline 6 give top -6 and bottom 1.
    extent->top = -int32_t(r->baseline);
    extent->bottom = int32_t(r->ysize) - 1 - int32_t(r->baseline);
    // Without tables a fixed-width font needs no loop: 3 characters of 8 give width 24 and right
    // 23.
    if (!(r->flags & BITMAPFONT_PROPORTIONAL) && !r->kerning && !r->spacing) {
        extent->width = int32_t(r->xsize * t.length);
        extent->left = 0;
        extent->right = extent->width - 1;
        return 0;
    }
    int64_t pen = 0, left = 0, right = 0;
    for (size_t i = 0; i < t.length; i++) {
        uint32_t g = GlyphIndex(r, t.bytes[i]);
        int64_t start = pen + (r->kerning ? r->kerning[g] : 0);
        int64_t end = start + (r->location[g] & 0xFFFF);
        pen = start + Advance(r, g);
        // With kerning -2, glyph width 10 and spacing 8 the first glyph runs from -2 to 8 and the
        // pen ends at 6. right is exclusive until 1 is taken off at the end, so this gives left
        // -2, right 7 and width 6.
        left = std::min({left, start, end, pen});
        right = std::max({right, start, end, pen});
    }
    extent->width = int32_t(pen);
    extent->left = int32_t(left);
    extent->right = int32_t(right - 1);
    return 0;
}

// The kerning table has one value per glyph, not per pair, and drawing and measuring already apply
// it.
int32_t GetBitmapFontKerning(fontinfo *, const char *, uint32_t, int) { return 0; }
