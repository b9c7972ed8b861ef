// Our side of the mixer benchmark: the score's N looping 8-bit samples attached to N buses (each at
// its pitch, volume and panning, through its own converter) and 60 s of 44100-Hz stereo rendered
// with ksos_MixerRender in blocks of 512 frames, as the output device would ask. Prints the
// rendering time in ms.
#include "platform/os/ksos_audio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "score.h"

int main(int argc, char **argv) {
    const int voices = argc > 1 ? std::atoi(argv[1]) : 8;
    ksos_SetMixerRate(kScoreRate);
    if (ksos_SetAudioBusCount(uint32_t(voices))) return 1;
    std::vector<int8_t> sample(kScoreFrames);
    ScoreSample(sample.data());
    for (int v = 0; v < voices; v++) {
        const ksos_audiosource source{reinterpret_cast<const uint8_t *>(sample.data()),
                                      kScoreFrames,
                                      8,
                                      1,
                                      KSOS_PCM_SIGNED,
                                      ScorePitch(v),
                                      0,
                                      kScoreFrames};
        // Module volumes are linear; our volumes are taken through a cube root.
        if (ksos_AttachChannelStream(uint32_t(v), &source, uint32_t(ScoreVolume(v)),
                                     uint32_t(ScorePanning(v))))
            return 1;
        ksos_StartChannel(uint32_t(v));
    }
    std::vector<float> out(kScoreBlock * 2);
    double check = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long done = 0; done < long(kScoreRate) * kScoreSeconds; done += kScoreBlock) {
        ksos_MixerRender(out.data(), kScoreBlock);
        check += out[0] + out[2 * kScoreBlock - 1];
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ms);
    std::fprintf(stderr, "ours %d voices, checksum %f\n", voices, check);
    ksos_SetAudioBusCount(0);
    return 0;
}
