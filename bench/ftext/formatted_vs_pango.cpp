// Lays out and renders a 100 KB text wrapped at 800 pixels in Vera Sans 14 anti-aliased: ours with
// inline tags (bold, italic, underline, colours) into a text object's bitmaps, and Pango with cairo
// the same words without tags into an ARGB32 surface, interleaved, several rounds; prints each
// side's median and the ratio ours / Pango. In-process: no script command reaches the formatted-text
// engine yet, so the player cannot run it as an applet.
//
// Usage: ks_bench_formatted_text [rounds]   (default 5)
#include "text/charset.h"
#include "text/fonts/fonts.h"
#include "text/fonts/freetypefont.h"
#include "text/formatted/textlayout.h"

#include <pango/pangocairo.h>

#include "../roundtimer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWrap = 800, kSize = 14;
// Our size 14 is the glyphs' full extent in pixels; Pango is given the same em size in pixels as our
// face is set to, so that both draw glyphs of one size (the sample widths printed show it).
int g_pangoPixels = kSize; // set once by main before the rounds
constexpr size_t kTextBytes = 100 * 1024;

// The tagged text and the same words without tags.
void MakeTexts(std::string *tagged, std::string *plain) {
    static const char *words[] = {"layout",  "the",     "glyph",  "of",     "a",       "runs",
                                  "text",    "wrapped", "lines",  "font",   "kerning", "pixel",
                                  "justify", "and",     "bitmap", "colour", "style",   "word",
                                  "tab",     "in",      "render", "page",   "is",      "with"};
    static const char *opens[] = {"[b]", "[i]", "[u]", "[color=$FF8040]"};
    static const char *closes[] = {"[/b]", "[/i]", "[/u]", "[/color]"};
    std::mt19937 rng(59);
    size_t sentence = 0;
    while (plain->size() < kTextBytes) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        unsigned tag = rng() % 12;
        if (tag < 4) {
            *tagged += opens[tag] + std::string(w) + closes[tag];
        } else {
            *tagged += w;
        }
        *plain += w;
        if (++sentence % 90 == 0) {
            *tagged += ".\n";
            *plain += ".\n";
        } else {
            *tagged += ' ';
            *plain += ' ';
        }
    }
}

double Ours(fontinfo *font, const std::string &text, int32_t *height) {
    auto t0 = std::chrono::steady_clock::now();
    textlayoutinfo r{};
    InitTextOptions(&r, ENCODING_UTF8);
    r.style.style = TEXTSTYLE_NORMAL | TEXTSTYLE_ANTIALIAS;
    r.style.color = 0xFFFFFF, r.style.bulletcolor = 0xFFFFFF;
    r.style.shadowsize = 4, r.style.shadowdir = kShadowSouthEast, r.style.bordersize = 2;
    r.style.font = font;
    r.text = text.c_str();
    r.rightmargin = kWrap;
    textbitmapsinfo bm;
    int err = RenderFormattedText(nullptr, nullptr, &r, KS_TYPE_TEXTOBJECT, 0, 0, &bm);
    if (err) {
        std::fprintf(stderr, "RenderFormattedText: %d\n", err);
        std::exit(1);
    }
    *height = bm.height;
    FreeTextBitmaps(&bm);
    return Seconds(t0);
}

double Pango(const std::string &text, int *height) {
    auto t0 = std::chrono::steady_clock::now();
    PangoFontMap *map = pango_cairo_font_map_get_default();
    PangoContext *context = pango_font_map_create_context(map);
    PangoLayout *layout = pango_layout_new(context);
    PangoFontDescription *desc = pango_font_description_from_string("Bitstream Vera Sans");
    pango_font_description_set_absolute_size(desc, g_pangoPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, kWrap * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_surface_t *surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    pango_cairo_update_context(cr, context);
    pango_cairo_show_layout(cr, layout);
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(context);
    *height = h;
    return Seconds(t0);
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string tagged, plain;
    MakeTexts(&tagged, &plain);
    fontinfo *font = nullptr;
    if (OpenFontCached("Bitstream Vera Sans", kSize, FONTENGINE_INBUILT, 1, 0, 0, 0, &font)) {
        std::fprintf(stderr, "cannot open Vera Sans\n");
        return 1;
    }
    auto *ft = static_cast<freetypefontinfo *>(font->enginerecord);
    g_pangoPixels = int(ft->metricsize) - 1;
    // The same words measured by both, so that the two layouts can be seen to match.
    const char *sample = "layout the glyph of a runs text wrapped";
    textextentinfo e{};
    MeasureFontText(font, sample, strlen(sample), TEXTSTYLE_ANTIALIAS, ENCODING_UTF8, &e);
    {
        PangoContext *context = pango_font_map_create_context(pango_cairo_font_map_get_default());
        PangoLayout *layout = pango_layout_new(context);
        PangoFontDescription *desc = pango_font_description_from_string("Bitstream Vera Sans");
        pango_font_description_set_absolute_size(desc, g_pangoPixels * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_text(layout, sample, -1);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        std::printf("em %d px; sample width ours %d px, Pango %d px; line height ours %d px, Pango %d px\n",
                    g_pangoPixels, e.width, w, font->height, h);
        pango_font_description_free(desc);
        g_object_unref(layout);
        g_object_unref(context);
    }
    std::vector<double> ours, peer;
    int32_t oh = 0;
    int ph = 0;
    // One round each to warm the glyph caches and fontconfig.
    Ours(font, tagged, &oh);
    Pango(plain, &ph);
    for (int i = 0; i < rounds; i++) {
        ours.push_back(Ours(font, tagged, &oh));
        peer.push_back(Pango(plain, &ph));
    }
    double a = Median(ours), b = Median(peer);
    std::printf("text: %zu bytes tagged, %zu plain; height ours %d px, Pango %d px\n", tagged.size(),
                plain.size(), oh, ph);
    std::printf("ours  %.1f ms\npango %.1f ms\nratio ours/pango %.2f (goal <= 1.0)\n", a * 1e3, b * 1e3,
                a / b);
    FreeFontCache();
    ShutdownFontLayer();
    return 0;
}
