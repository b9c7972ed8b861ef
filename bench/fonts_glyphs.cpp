// Rendering 10,000 glyphs of Vera Sans at 16 pixels, anti-aliased, into a 1920 x 1080 bitmap, with
// the glyph cache on and off. bench/fonts/ftbench.sh runs this beside FreeType's own ftbench
// (load and render on the same file and size) and prints the time per glyph as a ratio.
#include "text/fonts/fonts.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// 100 lines of 100 printable characters.
std::string Text() {
    std::string t;
    for (int i = 0; i < 100; i++) t += char(33 + (i * 7) % 94);
    return t;
}

void RenderGlyphs(benchmark::State &state) {
    uint32_t cache = uint32_t(state.range(0));
    bitmapinfo *target = CreateRGBBitmap(1920, 1080, 0, nullptr);
    fontinfo *font = nullptr;
    if (!target || OpenFontCached("Bitstream Vera Sans", 16, FONTENGINE_INBUILT, cache, 0, 0, 0, &font)) {
        state.SkipWithError("no font");
        return;
    }
    std::string text = Text();
    fontcliprect clip{0, 0, 1920, 1080};
    for (auto _ : state)
        for (int line = 0; line < 100; line++)
            RenderFontText(font, target, 10, 10 * line, text.c_str(), text.size(), TEXTSTYLE_ANTIALIAS, 0,
                           &clip, 0xFFFFFF);
    state.counters["ns_per_glyph"] = benchmark::Counter(
        double(state.iterations()) * 10000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    FreeFontCache();
    DeleteRGBBitmap(target);
}

BENCHMARK(RenderGlyphs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
