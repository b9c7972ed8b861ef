// The module of the replayer benchmark, made with the module writer: 4 channels, 8 looping samples
// (square, saw and sine cycles of several lengths), 4 patterns with a note on every second row of
// every channel, volume slides, vibrato, portamento and arpeggio among them.
#pragma once

#include "modwriter/modwriter.h"

#include <vector>

inline std::vector<uint8_t> BenchModule() {
    modwriter::Module m;
    const char *waves[] = {"square", "saw", "sine", "saw"};
    for (int k = 1; k <= 8; k++) {
        modwriter::Sample s;
        s.data = modwriter::MakeWave(waves[k % 4], 32 << (k % 4));
        s.volume = 40 + k * 3;
        s.looplength = int(s.data.size());
        m.SetSample(k, s);
    }
    const int effects[] = {0x000, 0xA01, 0x447, 0x000, 0x037, 0x308, 0xC30, 0x000};
    for (int p = 0; p < 4; p++)
        for (int row = 0; row < 64; row += 2)
            for (int c = 0; c < 4; c++) {
                const int note = (row / 2 + c * 5 + p * 3) % 36;
                static const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                                 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                                 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
                m.SetCell(p, row, c, kPeriods[note], 1 + (row / 2 + c) % 8, effects[(row / 2 + c + p) % 8]);
            }
    m.SetOrder({0, 1, 2, 3});
    return m.Bytes();
}
