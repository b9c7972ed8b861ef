// Fuzz target: the formatted-text engine. The first four bytes choose the settings (encoding, raw,
// alignment, list mode and bullet kinds, wrap width, tab stops, the kind of output, a scale); the
// rest is the text, drawn with the default font as a text object and by TextOut and Print into a
// small bitmap.
#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "text/formatted/textlayout.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4 || size > (1u << 16)) return 0;
    std::string text(reinterpret_cast<const char *>(data + 4), size - 4);
    text = text.c_str(); // the engine reads a NUL-terminated text
    fontinfo *font = nullptr;
    if (GetDefaultFont(&font)) return 0;
    static const int32_t aligns[] = {TEXTALIGN_LEFT, TEXTALIGN_CENTER, TEXTALIGN_RIGHT, TEXTALIGN_JUSTIFIED};
    textlayoutinfo r{};
    InitTextOptions(&r, data[0] & 1 ? ENCODING_UTF8 : ENCODING_ISO8859_1);
    r.style.style = TEXTSTYLE_NORMAL | (data[0] & 0x70);
    r.style.color = 0xFFFFFF, r.style.shadowsize = 1 + data[1] % 8, r.style.shadowdir = data[1] >> 3;
    r.style.bordersize = 1 + data[2] % 4, r.style.font = font;
    r.text = text.c_str();
    r.align = aligns[(data[0] >> 1) & 3];
    r.listmode = data[0] & 0x80 ? 1 : 0;
    if (r.listmode) r.align = TEXTALIGN_LEFT;
    for (int i = 0; i < kTextLevels; i++) r.listbullet[i] = (data[2] + i * 7) % 40;
    r.frame = data[2] >> 6, r.framemode = data[3] & 1;
    r.rightmargin = (data[3] >> 1) * 3;
    r.tabcount = data[1] % 5;
    for (int i = 0; i < r.tabcount; i++) r.tabs[i] = 20 * (i + 1);
    int raw = data[3] >> 7;
    textbitmapsinfo bm;
    if (!RenderFormattedText(nullptr, nullptr, &r, KS_TYPE_TEXTOBJECT, raw, 0, &bm)) FreeTextBitmaps(&bm);
    bitmapinfo *canvas = CreateRGBBitmap(64, 32, 0, nullptr);
    if (canvas) {
        texttargetinfo t;
        t.rgb = canvas, t.clip = {0, 0, 64, 32};
        r.x = -5, r.y = 3;
        textlayoutinfo print = r;
        RenderFormattedText(nullptr, &t, &r, KS_TYPE_TEXTOUT, raw, 0, nullptr);
        print.leftmargin = 2, print.rightmargin = 60;
        t.cursorx = 10;
        RenderFormattedText(nullptr, &t, &print, KS_TYPE_PRINT, raw, 0, nullptr);
        DeleteRGBBitmap(canvas);
    }
    return 0;
}
