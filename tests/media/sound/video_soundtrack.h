// A fake video player for the soundtrack tests: its fill function hands out a known soundtrack
// (no value 0, so that what it delivered can be told from the output's silence).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace videotest {

// A player whose soundtrack is frames of interleaved 16-bit values, none of them 0, so that the
// frames it delivered can be told from the output's silence.
struct FakeSoundtrack {
    explicit FakeSoundtrack(uint32_t frames, uint32_t channels) : values(size_t(frames) * channels) {
        for (size_t i = 0; i < values.size(); i++) values[i] = int16_t(uint16_t(i * 7919 % 65535 + 1));
    }
    static int Fill(void *player, uint8_t *destination, uint32_t length) {
        auto *t = static_cast<FakeSoundtrack *>(player);
        const size_t total = t->values.size() * 2;
        if (t->at >= total) {
            t->ended = true;
            return -1;
        }
        const size_t n = std::min<size_t>(length, total - t->at);
        std::memcpy(destination, reinterpret_cast<const uint8_t *>(t->values.data()) + t->at, n);
        std::memset(destination + n, 0, length - n);
        t->at += n;
        return 0;
    }
    std::vector<int16_t> values;
    size_t at = 0;                  // bytes delivered (the audio thread's)
    std::atomic<bool> ended{false}; // the fill answered the end
};

// The frames of interleaved output whose values are not all 0, in order.
template <typename T>
std::vector<T> Sounding(const std::vector<T> &output, uint32_t channels) {
    std::vector<T> kept;
    for (size_t i = 0; i + channels <= output.size(); i += channels) {
        bool silent = true;
        for (uint32_t c = 0; c < channels; c++) silent = silent && output[i + c] == T(0);
        if (!silent) kept.insert(kept.end(), output.begin() + i, output.begin() + i + channels);
    }
    return kept;
}

} // namespace videotest
