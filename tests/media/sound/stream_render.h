// Renders a streamed channel through the platform's mixer faster than real time: before each step
// the test waits (with a deadline) until the feeder has read ahead, so that the output is what the
// stream holds and never an underrun's silence.
#pragma once

#include "media/sound/streamchannel.h"
#include "platform/os/ksos_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace streamtest {

// Appends frames of the mixer's float stereo output to out, in steps of step frames.
inline void Render(channelstreaminfo *channel, uint32_t frames, std::vector<float> *out,
                   uint32_t step = 4800) {
    for (uint32_t done = 0; done < frames;) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!IsChannelStreamFed(channel)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the feeder did not catch up";
            std::this_thread::yield();
        }
        const uint32_t n = std::min(step, frames - done);
        const size_t at = out->size();
        out->resize(at + size_t(n) * 2);
        ksos_MixerRender(out->data() + at, n);
        done += n;
    }
}

// The output as 16-bit values (exact for 16-bit sources at full volume, centred, at the mixer's
// rate).
inline std::vector<int16_t> As16(const std::vector<float> &out) {
    std::vector<int16_t> values(out.size());
    for (size_t i = 0; i < out.size(); i++) values[i] = int16_t(out[i] * 32768.0f);
    return values;
}

} // namespace streamtest
