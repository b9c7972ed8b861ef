// Opening font records, the start and shutdown of the font layer, and the dispatch by font kind.
#include "text/fonts/fonts.h"

#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "text/fonts/bitmapfont.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/freetypefont.h"
#include "text/fonts/nativefont.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Main thread: the default font and whether the font layer has started.
fontinfo *g_defaultFont = nullptr;
// Set only after every step of StartFontLayer has succeeded.
bool g_fontLayerReady = false;

constexpr uint32_t kCatOpenFont = 116; // "Cannot open font %s with size %d!"

// A failed start can be repeated: the default font made by an earlier attempt is kept, and the
// engine steps run again because the ready flag is still false.
int StartFontLayer() {
    if (g_fontLayerReady) return 0;
    if (!g_defaultFont && !(g_defaultFont = CreateTopazFont())) return ERR_MEM;
    if (int e = ksos_InitFontEngine()) return e;
    if (int e = InitFreeType()) return e;
    g_fontLayerReady = true;
    return 0;
}

// Fills in the name first and the size second, matching their order in the catalogue text. It
// returns the code so that a caller can set the error and leave in one statement.
int OpenFontError(const char *name, uint32_t size) {
    std::string text = SubstituteArgument(CatalogText(kCatOpenFont), name);
    text = SubstituteArgument(text.c_str(), std::to_string(size).c_str());
    SetErrorString(text.c_str());
    return ERR_OPENFONT;
}

// Reads a linked font's header: *outline receives its kind, *rest the chunk name of its data.
int ReadLinkedHeader(const char *name, bool *outline, char *rest, size_t restsize) {
    // After this succeeds, failures are only noted in error until the stream is closed, so no path
    // leaves it open.
    filestreaminfo *s = OpenFileStream(name, FSMODE_READ, nullptr);
    if (!s) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    uint8_t b[4];
    int error = 0;
    uint64_t extra = 0;
    if (ReadFileStream(s, b, 4) != 4) {
        error = ERR_READ;
    } else {
        // The header is a big-endian word. The bit of value 2 marks an outline font, which
        // OpenFontRecord uses to choose the loaders.
        uint32_t flags = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        *outline = (flags & 2) != 0;
        // With the bits 2 and 4 both set, a second big-endian word follows: the length of a block
        // that lies between the header and the font data.
        if ((flags & 6) == 6) {
            if (ReadFileStream(s, b, 4) != 4) {
                error = ERR_READ;
            } else {
                extra = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
                int64_t size = GetFileStreamSize(s);
                // A block longer than the whole file is refused before the length is used in the
                // sums below. Afterwards extra also counts its own length word: a block of 100
                // bytes gives 104.
                if (size >= 0 && extra > uint64_t(size))
                    error = ERR_READ;
                else
                    SeekFileStream(s, int64_t(extra), 0), extra += 4;
            }
        }
    }
    CloseFileStream(s);
    if (error) return error;
    uint64_t offset = 0, length = 0;
    char display[KS_CHUNKPART_MAX], container[KS_CHUNKPART_MAX];
    // The name is taken apart again to get the chunk's place in its container. The length test
    // keeps the subtraction below from wrapping when the chunk is shorter than its header.
    if (!ParseChunkName(name, &offset, &length, display, sizeof display, container, sizeof container, nullptr,
                        0, nullptr) ||
        length < 4 + extra)
        return ERR_READ;
    // The new name covers only the font data. For a chunk at offset 1000 with 500 bytes and no
    // extra block it covers 496 bytes from offset 1004; with a block of 100 bytes, 392 bytes from
    // 1108.
    if (!MakeChunkName(display, rest, restsize, 0, length - 4 - extra, int64_t(offset + 4 + extra),
                       container))
        return ERR_MEM;
    return 0;
}

} // namespace

int GetDefaultFont(fontinfo **out) {
    if (int e = StartFontLayer()) return e;
    *out = g_defaultFont;
    return 0;
}

int OpenFontRecord(const char *name, uint32_t size, uint32_t engine, uint32_t glyphcache, uint32_t usepoints,
                   uint32_t charmap, uint32_t linkedfont, fontinfo **out) {
    *out = nullptr;
    // Must come before the topaz case below, which hands out g_defaultFont.
    if (int e = StartFontLayer()) return e;
    std::string opened = name;
    bool bitmapallowed = true, nativeallowed = true;
    // A linked font states its kind in its header, so only the loader for that kind is tried under
    // the platform engine. The inbuilt engine does not look at these two flags.
    if (linkedfont && IsChunkName(name)) {
        char rest[4096];
        bool outline = false;
        if (int e = ReadLinkedHeader(name, &outline, rest, sizeof rest)) return e;
        opened = rest;
        bitmapallowed = !outline;
        nativeallowed = outline;
    }
    const char *n = opened.c_str();
    auto *font = static_cast<fontinfo *>(ksos_AllocMem(sizeof(fontinfo), 1));
    if (!font) return ERR_MEM;
    // Set before any opener runs, so that SetFontScale later has a valid scale to compare with.
    font->xscale = font->yscale = 1.0;
    font->usepoints = usepoints, font->engine = engine;
    bool ok = false;
    if (engine == FONTENGINE_INBUILT) {
        ok = OpenFreeTypeFont(n, size, glyphcache, charmap, font) != 0;
    } else if (engine == FONTENGINE_NATIVE) {
        // Topaz in size 8 is the built-in font itself. The new record is dropped and the shared
        // one returned, which CloseFontRecord then leaves alone.
        if (size == 8 && CompareNoCase(n, "topaz") == 0) {
            ksos_FreeMem(font);
            *out = g_defaultFont;
            return 0;
        }
        // Bitmap fonts come before the platform's fonts of the same name. A chunk name goes
        // straight to the loader, while other names must first be resolved to a ".font" file.
        if (!usepoints && bitmapallowed) {
            if (IsChunkName(n)) {
                ok = LoadAmigaBitmapFont(n, size, font, name) != 0;
            } else {
                char path[4096];
                if (ResolveBitmapFontPath(n, path, sizeof path))
                    ok = LoadAmigaBitmapFont(path, size, font, name) != 0;
            }
        }
        if (!ok && nativeallowed) ok = ksos_OpenFont(n, size, 0, font) != 0;
    }
    if (!ok) {
        ksos_FreeMem(font);
        // The message shows the name that was asked for, not the chunk name derived from a linked
        // font's header.
        return OpenFontError(name, size);
    }
    // Repeated after the opener has filled the record, so these two fields hold the request
    // whatever the opener wrote.
    font->usepoints = usepoints, font->engine = engine;
    *out = font;
    return 0;
}

void CloseFontRecord(fontinfo *font) {
    // The default font belongs to the font layer and may sit in the cache under topaz 8, so
    // closing it here must do nothing. Only ShutdownFontLayer frees it.
    if (!font || font == g_defaultFont) return;
    switch (font->fontkind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOR: FreeBitmapFont(font); break;
    case FONTKIND_NATIVE: ksos_CloseFont(font); break;
    case FONTKIND_FREETYPE: CloseFreeTypeFont(font); break;
    default: break;
    }
    ksos_FreeMem(font);
}

void ShutdownFontLayer(void) {
    // The cached fonts hold faces of the FreeType library that goes down below.
    FreeFontCache();
    // Must follow the freeing of the cache: CloseFontRecord knows the default font by this
    // pointer, and with the pointer cleared it would free a cached topaz 8 as an ordinary bitmap
    // font.
    if (g_defaultFont) FreeBuiltinFont(g_defaultFont);
    g_defaultFont = nullptr;
    ksos_FreeFontEngine();
    DoneFreeType();
    FreeFontList();
    // Null deletes all the temporary copies that are still listed.
    DeleteFontTempFile(nullptr);
    // The next call that needs a font starts the layer again from the beginning.
    g_fontLayerReady = false;
}

int RenderFontText(fontinfo *font, bitmapinfo *target, int32_t x, int32_t y, const char *text, size_t length,
                   uint32_t style, int encoding, const fontcliprect *clip, uint32_t colour) {
    // A null font stands for the default font, which may start the font layer here. Any failure of
    // that start is reported as ERR_MEM.
    if (!font && GetDefaultFont(&font)) return ERR_MEM;
    switch (font->fontkind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOR:
        return RenderBitmapText(font, target, x, y, text, length, style, encoding, clip, colour);
    case FONTKIND_NATIVE:
        return ksos_RenderText(font, target, x, y, text, length, style, encoding, clip, colour);
    case FONTKIND_FREETYPE:
        return RenderFreeTypeText(font, target, x, y, text, length, style, encoding, clip, colour);
    default: return 0;
    }
}

int MeasureFontText(fontinfo *font, const char *text, size_t length, uint32_t style, int encoding,
                    textextentinfo *extent) {
    // Same rule as in RenderFontText, so that text without a font is measured with the font it is
    // drawn with.
    if (!font && GetDefaultFont(&font)) return ERR_MEM;
    switch (font->fontkind) {
    case FONTKIND_BITMAP:
    case FONTKIND_COLOR: return MeasureBitmapText(font, text, length, style, encoding, extent);
    case FONTKIND_NATIVE: return ksos_TextExtent(font, text, length, style, encoding, extent);
    case FONTKIND_FREETYPE: return MeasureFreeTypeText(font, text, length, style, encoding, extent);
    default: return 0;
    }
}

void SetFontScale(fontinfo *font, double xscale, double yscale) {
    // An unchanged scale returns early, which spares the engines a needless rescale when the cache
    // resets a font to 1.0.
    if (!font || !font->scalable || (font->xscale == xscale && font->yscale == yscale)) return;
    font->xscale = xscale, font->yscale = yscale;
    // Computed from the unscaled values, so repeated scaling does not add up rounding errors.
    // Rounding up keeps the last partial row: a height of 15 at 1.5 is 22.5 and becomes 23.
    font->height = int32_t(std::ceil(font->unscaledheight * yscale));
    font->baseline = int32_t(std::ceil(font->unscaledbaseline * yscale));
    // The scale fields are already set at this point, which matters for ksos_ScaleFont: it
    // receives nothing but the record.
    if (font->fontkind == FONTKIND_FREETYPE)
        ScaleFreeTypeFont(font, xscale, yscale);
    else if (font->fontkind == FONTKIND_NATIVE)
        ksos_ScaleFont(font);
}

int HasNativeFontStyle(fontinfo *font, uint32_t style) {
    return font && font->fontkind == FONTKIND_NATIVE ? ksos_FontHasStyle(font, style) : 0;
}

int32_t GetFontKerning(fontinfo *font, const char *text, uint32_t style, int encoding) {
    if (!font) return 0;
    if (font->fontkind == FONTKIND_FREETYPE) return GetFreeTypeKerning(font, text, style, encoding);
    if (font->fontkind == FONTKIND_NATIVE) return ksos_GetKerning(font, 0, 0);
    return 0;
}

void FreeFontGlyphCache(fontinfo *font) { FlushFreeTypeGlyphCache(font); }
