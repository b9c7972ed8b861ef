// Fuzz target: the CDXL decoder. The input is the file, read from memory: it is opened, every
// packet is read and decoded (pictures above a million pixels are left out), then a seek to the
// middle and one past the end are followed by a packet each.
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "media/video/cdxl.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    memorynameinfo record;
    MakeMemoryName(&record, data, uint32_t(size));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    videoopeninfo info{};
    cdxlinfo *s = OpenCdxl(stream, &info);
    if (!s) return 0;
    if (uint64_t(info.width) * info.height > (1u << 20)) {
        CloseCdxl(s);
        return 0;
    }
    std::vector<uint32_t> pixels(size_t(info.width) * info.height);
    std::vector<uint8_t> sound(262144);
    auto drain = [&](int limit) {
        videopacketinfo packet{};
        for (int n = 0; n < limit && NextCdxlPacket(s, &packet) == 0; n++) {
            double time = 0;
            uint32_t produced = 0, finished = 0;
            if (packet.stream == 0)
                DecodeCdxlVideo(s, packet.data, pixels.data(), int32_t(info.width * 4), &time);
            else
                DecodeCdxlAudio(s, packet.data, sound.data(), uint32_t(sound.size()), &produced, &finished);
            FreeCdxlPacket(packet.data);
        }
    };
    drain(1 << 16);
    SeekCdxl(s, info.duration / 2);
    drain(2);
    SeekCdxl(s, 0xFFFFFFFF);
    drain(2);
    CloseCdxl(s);
    return 0;
}
