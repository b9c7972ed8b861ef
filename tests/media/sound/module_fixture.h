// Module files for the tests, made with the module writer, and a player state over them.
#pragma once

#include "media/sound/modplayer.h"
#include "modwriter/modwriter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace modfixture {

// A module player state that owns its file bytes and its memory.
class Player {
public:
    explicit Player(std::vector<uint8_t> bytes, uint32_t rate = 48000) : bytes_(std::move(bytes)) {
        const size_t size = InitModulePlayer(nullptr, bytes_.data(), bytes_.size(), rate);
        if (size == 0) return;
        memory_.reset(new uint64_t[(size + 7) / 8]);
        if (InitModulePlayer(memory_.get(), bytes_.data(), bytes_.size(), rate) == 1)
            state_ = reinterpret_cast<moduleplayerinfo *>(memory_.get());
    }
    ~Player() {
        if (state_) state_->~moduleplayerinfo();
    }
    moduleplayerinfo *operator->() const { return state_; }
    moduleplayerinfo *get() const { return state_; }
    explicit operator bool() const { return state_ != nullptr; }

    // Renders frames of interleaved stereo.
    std::vector<int16_t> Render(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2);
        RenderModuleSamples(state_, out.data(), frames);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    std::unique_ptr<uint64_t[]> memory_;
    moduleplayerinfo *state_ = nullptr;
};

// A sample of words x 2 bytes of one value, looping whole.
inline modwriter::Sample ConstantSample(int value, int words = 16, int volume = 64) {
    modwriter::Sample s;
    s.data.assign(size_t(words) * 2, int8_t(value));
    s.volume = volume;
    s.looplength = words * 2;
    return s;
}

// A module whose pattern 0 holds the given cells (pattern, row, channel, period, sample, effect),
// with sample 1 given and the song the order list.
struct Cell {
    int pattern, row, channel, period, sample, effect;
};
inline std::vector<uint8_t> Song(const modwriter::Sample &sample, std::vector<Cell> cells,
                                 std::vector<int> order = {0}) {
    modwriter::Module m;
    m.SetSample(1, sample);
    m.SetOrder(order);
    for (const Cell &c : cells) m.SetCell(c.pattern, c.row, c.channel, c.period, c.sample, c.effect);
    return m.Bytes();
}

} // namespace modfixture
