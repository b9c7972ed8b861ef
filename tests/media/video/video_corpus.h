// The clips of tests/media/video/make_video_fixtures, made once per build folder, and helpers that
// compare our pictures with FFmpeg's.
#pragma once

#include "platform/tempdir.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace videotest {

inline std::string Corpus() { return std::string(KS_TEST_BINARY_DIR) + "/video_corpus"; }
inline std::string File(const std::string &name) { return Corpus() + "/" + name; }

// Makes the corpus under a lock (several test programs may ask at once): true when it is there.
inline bool MakeCorpus() {
    const std::string dir = Corpus(), script = testfiles::Fixture("../media/video/make_video_fixtures");
    const std::string command = "flock " + dir + ".lock sh -c 'test -f " + dir + "/.made || (rm -rf " + dir +
                                " && " + script + " " + dir + " && touch " + dir + "/.made)' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// PSNR of ARGB words against FFmpeg's BGRA bytes (colour channels only).
inline double Psnr(const uint32_t *ours, const uint8_t *bgra, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; i++)
        for (int c = 0; c < 3; c++) {
            const double d = double((ours[i] >> (8 * c)) & 0xFF) - double(bgra[4 * i + size_t(c)]);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Waits for a condition with a deadline (seconds): true when it came.
inline bool WaitFor(const std::function<bool()> &done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace videotest
