// Fuzz target: the font readers. The first byte chooses: 0 the ".font" font file reader (a font that
// loads is measured and drawn into an RGB bitmap and a mask), 1 the TrueType name reader over a
// memory file, 2 the UTF-8 decoder of the outline engines.
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "text/charset.h"
#include "text/fonts/bitmapfont.h"
#include "text/fonts/fontlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t *body = data + 1;
    size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        fontinfo font{};
        font.xscale = font.yscale = 1.0;
        if (!LoadBitmapFontData(body, n, 8, &font, "fuzz")) break;
        static const char text[] = "ABC az\xFF\x01";
        textextentinfo extent{};
        MeasureBitmapText(&font, text, sizeof text - 1, 0, 0, &extent);
        bitmapinfo *rgb = CreateRGBBitmap(64, 16, 0, nullptr);
        bitmapinfo *mask = CreateMaskBitmap(nullptr, 64, 16, 1, nullptr, 0);
        bitmapinfo *pens = CreateChunkyBitmap(64, 16, 1);
        fontcliprect clip{0, 0, 64, 16};
        RenderBitmapText(&font, rgb, -3, 2, text, sizeof text - 1, 0, 0, &clip, 0xFFFFFF);
        RenderBitmapText(&font, font.penbitmap ? pens : mask, 0, 0, text, sizeof text - 1, 0, 0, &clip,
                         kPlaneColor);
        DeleteRGBBitmap(rgb);
        DeleteMaskBitmap(mask);
        DeleteChunkyBitmap(pens);
        FreeBitmapFont(&font);
        break;
    }
    case 1: {
        memorynameinfo name;
        MakeMemoryName(&name, body, uint32_t(n));
        filestreaminfo *s = OpenFileStream(reinterpret_cast<const char *>(&name), FSMODE_READ, nullptr);
        if (!s) break;
        char family[512], style[512];
        ReadTrueTypeNames(s, family, sizeof family, style, sizeof style, 0);
        CloseFileStream(s);
        break;
    }
    default: {
        uint32_t buffer[16], *out = nullptr;
        size_t count = 0;
        int allocated = 0;
        if (DecodeUtf8ToCodepoints(reinterpret_cast<const char *>(body), n, ENCODING_UTF8, buffer,
                                   sizeof buffer, &out, &count, &allocated) == 0 &&
            allocated)
            FreeCodepoints(out);
        break;
    }
    }
    return 0;
}
