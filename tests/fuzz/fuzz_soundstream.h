// The body of the sound-stream fuzz targets: the stream is opened from a file held in memory
// through the inbuilt readers, every frame is read in pieces of changing size, a seek into the
// middle is read again, and the file is loaded whole as a sample and probed, so that every length
// and offset a reader takes from the file is exercised.
#pragma once

#include "core/files/vfile.h"
#include "media/sound/soundstream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline int FuzzSoundStream(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    memorynameinfo record;
    MakeMemoryName(&record, data, uint32_t(size));
    const char *name = reinterpret_cast<const char *>(&record);
    // The platform decoder (FFmpeg) is fuzzed by its own project.
    const char *loaders = "inbuilt";
    soundstreaminfo *stream = nullptr;
    if (OpenSoundStream(name, loaders, nullptr, &stream, nullptr) == 0) {
        std::vector<uint8_t> buffer(size_t(97) * 4);
        int end = 0;
        for (uint32_t step = 1; !end; step = step % 97 + 1) {
            const uint32_t got = ReadSoundStream(stream, buffer.data(), step, &end);
            if (got == 0 && !end) break;
        }
        SeekSoundStream(stream, stream->totalframes / 2);
        ReadSoundStream(stream, buffer.data(), 97, &end);
        SeekSoundStream(stream, 0);
        CloseSoundStream(stream);
    }
    pcmbufferinfo *pcm = nullptr;
    if (LoadSoundStreamPcm(name, loaders, nullptr, &pcm, nullptr, nullptr, nullptr, nullptr) == 0) {
        // The buffer must hold every frame it claims.
        volatile uint8_t last = pcm->data[size_t(pcm->frames) * pcm->framesize - 1];
        (void)last;
        FreePcmBuffer(pcm);
    }
    IsSampleFile(name, loaders, nullptr);
    return 0;
}
