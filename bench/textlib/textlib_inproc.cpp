// The work of the text library's benchmark applets (bench/textlib/run.sh) done in-process by the
// formatted-text engine alone, as the figure that the commands through `kestrelle` are set beside:
//   print FONT SIZE LINES   LINES lines of 80 characters drawn at the text cursor into an 800x600
//                           picture, 25 lines a page, the cursor back at the top for every page
//   textout                 the 100 KB sample text in Vera Sans 14 anti-aliased, wrapped at 800
//                           pixels, drawn at (0, 0) into the 800x600 picture
//   sample PATH             writes the sample text (for the applet)
// Prints the milliseconds of the work.
#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "text/formatted/textlayout.h"

#include "../roundtimer.h"
#include "sampletext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr int kWidth = 800, kHeight = 600, kPageLines = 25;

struct picture {
    bitmapinfo *rgb = CreateRGBBitmap(kWidth, kHeight, 0, nullptr);
    ~picture() { DeleteRGBBitmap(rgb); }
};

fontinfo *Font(const char *name, int size) {
    fontinfo *font = nullptr;
    if (OpenFontCached(name, uint32_t(size), FONTENGINE_NATIVE, 1, 0, 0, 0, &font)) {
        std::fprintf(stderr, "cannot open %s %d\n", name, size);
        std::exit(1);
    }
    return font;
}

void Check(int err) {
    if (!err) return;
    std::fprintf(stderr, "RenderFormattedText: %d\n", err);
    std::exit(1);
}

double Print(fontinfo *font, int lines) {
    picture p;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-+=()";
    std::string line(80, ' ');
    for (size_t i = 0; i < line.size(); i++) line[i] = alphabet[(i * 7) % (sizeof alphabet - 1)];
    line += '\n';
    texttargetinfo target;
    target.rgb = p.rgb;
    target.clip = {0, 0, kWidth, kHeight};
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; i++) {
        if (i % kPageLines == 0) target.cursorx = target.cursory = 0;
        textlayoutinfo r{};
        InitTextOptions(&r, ENCODING_ISO8859_1);
        r.style.style = TEXTSTYLE_NORMAL, r.style.color = 0xFFFFFF, r.style.font = font;
        r.style.shadowsize = 4, r.style.shadowdir = kShadowSouthEast, r.style.bordersize = 2;
        r.text = line.c_str();
        r.leftmargin = 0, r.rightmargin = kWidth - 1;
        Check(RenderFormattedText(nullptr, &target, &r, KS_TYPE_PRINT, 0, 0, nullptr));
    }
    return Seconds(t0) * 1000;
}

double TextOut(fontinfo *font) {
    picture p;
    const std::string text = MakeTaggedSample(100 * 1024);
    texttargetinfo target;
    target.rgb = p.rgb;
    target.clip = {0, 0, kWidth, kHeight};
    const auto t0 = std::chrono::steady_clock::now();
    textlayoutinfo r{};
    InitTextOptions(&r, ENCODING_UTF8);
    r.style.style = TEXTSTYLE_NORMAL | TEXTSTYLE_ANTIALIAS, r.style.color = 0xFFFFFF, r.style.font = font;
    r.style.bulletcolor = 0xFFFFFF, r.style.shadowsize = 4, r.style.shadowdir = kShadowSouthEast;
    r.style.bordersize = 2;
    r.text = text.c_str();
    r.rightmargin = kWidth;
    Check(RenderFormattedText(nullptr, &target, &r, KS_TYPE_TEXTOUT, 0, 0, nullptr));
    return Seconds(t0) * 1000;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "sample") == 0) {
        std::ofstream(argv[2], std::ios::binary) << MakeTaggedSample(100 * 1024);
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "print") == 0) {
        std::printf("%.3f\n", Print(Font(argv[2], std::atoi(argv[3])), std::atoi(argv[4])));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "textout") == 0) {
        std::printf("%.3f\n", TextOut(Font(":::default_sans", 14)));
        return 0;
    }
    std::fprintf(stderr, "usage: ks_textlib_inproc print FONT SIZE LINES | textout | sample PATH\n");
    return 2;
}
