// The table of the embedded fonts; their bytes come from the assembler file that the build makes
// (embeddedfonts.S in the build folder, one .incbin per font).
#include "text/fonts/embeddedfonts.h"

#include "core/textcase.h"

extern "C" {
extern const uint8_t ks_font_vera_sans[], ks_font_vera_sans_end[];
extern const uint8_t ks_font_vera_serif[], ks_font_vera_serif_end[];
extern const uint8_t ks_font_vera_mono[], ks_font_vera_mono_end[];
}

namespace {

const embeddedfontinfo kEmbeddedFonts[] = {
    {"Bitstream Vera Sans", ks_font_vera_sans, size_t(ks_font_vera_sans_end - ks_font_vera_sans)},
    {"Bitstream Vera Serif", ks_font_vera_serif, size_t(ks_font_vera_serif_end - ks_font_vera_serif)},
    {"Bitstream Vera Sans Mono", ks_font_vera_mono, size_t(ks_font_vera_mono_end - ks_font_vera_mono)},
};

} // namespace

const embeddedfontinfo *GetEmbeddedFonts(size_t *count) {
    *count = sizeof kEmbeddedFonts / sizeof kEmbeddedFonts[0];
    return kEmbeddedFonts;
}

const embeddedfontinfo *FindEmbeddedFont(const char *name) {
    for (const embeddedfontinfo &f : kEmbeddedFonts)
        if (CompareNoCase(name, f.name) == 0) return &f;
    return nullptr;
}
