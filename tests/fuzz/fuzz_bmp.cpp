// Fuzz target: the BMP reader. Byte 0 picks the load flags (ARGB, pens with their palette, palette
// only); the rest is the file, read from memory. Pictures above a million pixels are left out:
// their cost grows with the size alone, and runs stay quick and small.
#include "core/files/filestream.h"
#include "gfx/picture/bmp.h"
#include "gfx/picture/loadrequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 0xFFFFFF) return 0;
    const uint8_t *file = data + 1;
    const size_t length = size - 1;
    if (length >= 26) {
        auto word = [&](size_t o) {
            return int32_t(file[o] | (file[o + 1] << 8) | (file[o + 2] << 16) |
                           (uint32_t(file[o + 3]) << 24));
        };
        if (std::llabs(int64_t(word(18))) * std::llabs(int64_t(word(22))) > (int64_t{1} << 20)) return 0;
    }
    static const uint32_t kFlags[] = {0, LOADF_PALETTE | LOADF_WANTPALETTE, LOADF_PALETTE | LOADF_PALETTEONLY,
                                      LOADF_WANTPALETTE};
    const uint32_t flags = kFlags[data[0] % 4];
    memorynameinfo record;
    MakeMemoryName(&record, file, uint32_t(length));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    uint32_t width = 0, height = 0, depth = 0, *pixels = nullptr, *palette = nullptr;
    if (ReadBmp(stream, flags, &width, &height, &depth, &pixels, &palette) == 0 && pixels) {
        const size_t bytes = size_t(width) * height * ((flags & LOADF_PALETTE) ? 1 : 4);
        volatile uint8_t last = reinterpret_cast<uint8_t *>(pixels)[bytes - 1];
        (void)last;
    }
    ksos_FreeMem(pixels);
    ksos_FreeMem(palette);
    CloseFileStream(stream);
    return 0;
}
