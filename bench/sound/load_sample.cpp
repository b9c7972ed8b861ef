// Our side of the sample-loading benchmark: LoadSoundStreamPcm of one file into memory (16-bit PCM
// for the decoded formats, the file's own layout for WAVE and 16SV), as LoadSample does. Prints the
// time in ms of the best of the given rounds.
#include "media/sound/soundstream.h"
#include "platform/os/ksos_allocpolicy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    // The player's allocation policy, as kestrelle sets it at start.
    ksos_SetAllocationPolicy();
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        const auto start = std::chrono::steady_clock::now();
        pcmbufferinfo *pcm = nullptr;
        if (LoadSoundStreamPcm(argv[1], nullptr, nullptr, &pcm, nullptr, nullptr, nullptr, nullptr)) return 1;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%u frames\n", pcm->frames);
        FreePcmBuffer(pcm);
        if (ms < best) best = ms;
    }
    std::printf("%.2f\n", best);
    return 0;
}
