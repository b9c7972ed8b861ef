// The 100 KB sample text of the formatted-text benchmarks: random words from a small vocabulary,
// every third word or so inside a bold, italic, underline or colour tag, a line break after every
// ninety words. The same seed gives the same text in every program.
#pragma once

#include <random>
#include <string>

inline std::string MakeTaggedSample(size_t bytes) {
    static const char *words[] = {"layout",  "the",     "glyph",  "of",     "a",       "runs",
                                  "text",    "wrapped", "lines",  "font",   "kerning", "pixel",
                                  "justify", "and",     "bitmap", "colour", "style",   "word",
                                  "tab",     "in",      "render", "page",   "is",      "with"};
    static const char *opens[] = {"[b]", "[i]", "[u]", "[color=$FF8040]"};
    static const char *closes[] = {"[/b]", "[/i]", "[/u]", "[/color]"};
    std::mt19937 rng(59);
    std::string tagged;
    size_t plain = 0, count = 0;
    while (plain < bytes) {
        const std::string w = words[rng() % (sizeof words / sizeof *words)];
        const unsigned tag = rng() % 12;
        tagged += tag < 4 ? opens[tag] + w + closes[tag] : w;
        plain += w.size() + 1 + (++count % 90 == 0);
        tagged += count % 90 == 0 ? ".\n" : " ";
    }
    return tagged;
}
