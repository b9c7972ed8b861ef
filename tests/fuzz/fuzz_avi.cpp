// Fuzz target: the AVI reader. Bytes 0 to 3 pick the frames asked for after opening, in that order
// (modulo the frame count), so that frames are found by the index and by scans forward and back;
// the rest is the file, read from memory. Frames above a million pixels are left out.
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "media/anims/formats/avireader.h"
#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHead = 4;
    if (size < kHead || size > 0xFFFFFF) return 0;
    memorynameinfo record;
    MakeMemoryName(&record, data + kHead, uint32_t(size - kHead));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    uint32_t width = 0, height = 0, frames = 0;
    avireaderinfo *reader = OpenAviReader(stream, &width, &height, &frames);
    if (!reader) return 0;
    if (uint64_t(width) * height <= (1u << 20))
        for (size_t i = 0; i < kHead && frames > 0; i++) {
            uint32_t *pixels = ReadAviFrame(reader, data[i] % frames);
            if (pixels) {
                volatile uint32_t last = pixels[size_t(width) * height - 1];
                (void)last;
            }
            ksos_FreeMem(pixels);
        }
    CloseAviReader(reader);
    return 0;
}
