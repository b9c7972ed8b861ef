// Fuzz target: the Protracker loader and replayer. The input's first byte is a pending song
// position; the rest is the module file, which is loaded and rendered for 2 s (at 8000 Hz, so
// that a run stays quick). Seeds: tests/fuzz/seeds/module, written by the modwriter tool from the
// scores in tests/fuzz/seeds/module_scores.
#include "media/sound/modplayer.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> module(data + 1, data + size);
    const size_t bytes = InitModulePlayer(nullptr, module.data(), module.size(), 8000);
    if (bytes == 0) return 0;
    std::unique_ptr<uint64_t[]> memory(new uint64_t[(bytes + 7) / 8]);
    if (InitModulePlayer(memory.get(), module.data(), module.size(), 8000) != 1) return 0;
    auto *state = reinterpret_cast<moduleplayerinfo *>(memory.get());
    GetModulePosition(state, 0, data[0]);
    std::vector<int16_t> out(2 * 1000);
    for (int block = 0; block < 16; block++) {
        RenderModuleSamples(state, out.data(), 1000);
        if (block == 8) GetModulePosition(state, 0, data[0] ^ 0x55);
    }
    state->~moduleplayerinfo();
    return 0;
}
