// Fuzz target: the IFF ANIM reader. Byte 0 picks the options (pens, transparency, the deinterlace
// mode), bytes 1 to 4 the frames asked for after opening, in that order (modulo the frame count),
// so that deltas run forward and again after jumps back; the rest is the file, read from memory.
// Frames above a million pixels are left out to keep runs quick.
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "media/anims/formats/iffanim.h"
#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHead = 5;
    if (size < kHead || size > 0xFFFFFF) return 0;
    const uint8_t *file = data + kHead;
    const size_t length = size - kHead;
    // The first picture's BMHD data start at byte 32 with the width and the height.
    if (length >= 36 && uint64_t(file[32] << 8 | file[33]) * uint64_t(file[34] << 8 | file[35]) > (1u << 20))
        return 0;
    memorynameinfo record;
    MakeMemoryName(&record, file, uint32_t(length));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    const uint32_t loadpalette = data[0] & 1, loadtransparency = (data[0] >> 1) & 1,
                   deinterlace = (data[0] >> 2) & 1;
    uint32_t width = 0, height = 0, frames = 0;
    iffanimreaderinfo *reader =
        OpenIffAnimReader(stream, deinterlace, loadpalette, loadtransparency, &width, &height, &frames);
    if (!reader) return 0;
    for (size_t i = 1; i < kHead && frames > 0; i++) {
        const uint32_t n = data[i] % frames;
        uint32_t *palette = nullptr, depth = 0;
        int32_t pen = 0;
        void *pixels = RenderIffAnimFrame(reader, n, &palette, &depth, &pen);
        if (pixels) {
            // The buffer must hold the whole frame.
            const size_t bytes = size_t(width) * height * (loadpalette ? 1 : 4);
            volatile uint8_t last = static_cast<uint8_t *>(pixels)[bytes - 1];
            (void)last;
        }
        ksos_FreeMem(pixels);
        ksos_FreeMem(palette);
        (void)GetIffAnimFrameDelay(reader, n);
    }
    CloseIffAnimReader(reader);
    return 0;
}
