// Fuzz target: the GIF reader with random access. Byte 0 picks the load flags (pens or ARGB, with or
// without transparency, palette only), bytes 1 to 4 the frames asked for after opening, in that order
// (modulo the frame count); the rest is the file, read from memory. Logical screens above a million
// pixels are left out: their cost grows with the screen alone, and runs stay quick and small.
#include "core/files/filestream.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/loadrequest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHead = 5;
    if (size < kHead || size > 0xFFFFFF) return 0;
    const uint8_t *file = data + kHead;
    const size_t length = size - kHead;
    if (length >= 10 && uint64_t(file[6] | (file[7] << 8)) * uint64_t(file[8] | (file[9] << 8)) > (1u << 20))
        return 0;
    static const uint32_t kFlags[] = {0,
                                      LOADF_TRANSPARENCY | GIFF_CLEARCANVAS,
                                      LOADF_PALETTE | LOADF_WANTPALETTE,
                                      LOADF_PALETTE | LOADF_TRANSPARENCY,
                                      LOADF_PALETTE | LOADF_PALETTEONLY,
                                      LOADF_HEADERONLY};
    const uint32_t flags = kFlags[data[0] % (sizeof(kFlags) / sizeof(kFlags[0]))];
    memorynameinfo record;
    MakeMemoryName(&record, file, uint32_t(length));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    uint32_t width = 0, height = 0, depth = 0, frames = 0;
    gifreaderinfo *reader = OpenGifReader(stream, flags | GIFF_KEEPSTREAM, &width, &height, &depth, &frames);
    if (reader) {
        for (size_t i = 1; i < kHead && frames > 0; i++) {
            const uint32_t n = data[i] % frames;
            uint32_t *palette = nullptr;
            int32_t transparent = 0;
            uint32_t *pixels = DecodeGifFrame(reader, n, &palette, &depth, &transparent);
            if (pixels) {
                // The buffer must hold the whole screen.
                const size_t bytes = size_t(width) * height * ((flags & LOADF_PALETTE) ? 1 : 4);
                volatile uint8_t last = reinterpret_cast<uint8_t *>(pixels)[bytes - 1];
                (void)last;
            }
            ksos_FreeMem(pixels);
            ksos_FreeMem(palette);
            (void)GetGifFrameDelay(reader, n);
        }
        CloseGifReader(reader);
    }
    CloseFileStream(stream);
    return 0;
}
