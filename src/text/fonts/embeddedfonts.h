// The three Vera fonts carried in the program's constant data (the build embeds the files of the
// ttf-bitstream-vera package and refuses files of other sizes). They are also the default-font
// table handed to plugins.
#pragma once

#include <cstddef>
#include <cstdint>

struct embeddedfontinfo {
    const char *name; // the family name that opens it (compared without case)
    const uint8_t *data;
    size_t size;
};

// The three fonts: Sans, Serif, Sans Mono.
const embeddedfontinfo *GetEmbeddedFonts(size_t *count);
// The embedded font of that exact name (without regard to case), or NULL.
const embeddedfontinfo *FindEmbeddedFont(const char *name);
