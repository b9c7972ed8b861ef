// The Protracker module loader: checks a whole "M.K." file and turns it into a module player state.
// Every length comes from the file, so each is checked against it: a file that ends inside the
// sample data shortens the last samples, a loop is limited to its (possibly shortened) sample, and
// the order list decides how many patterns the file must hold.
#include "media/sound/modplayer.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr size_t kHeaderSize = 1084;
constexpr size_t kPatternBytes = 1024;
constexpr size_t kOrderAt = 952;
constexpr size_t kSongLengthAt = 950;
constexpr size_t kTagAt = 1080;

uint32_t BE16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// 1 + the largest of all 128 order entries (whether the song reaches them or not).
uint32_t PatternCount(const uint8_t *data) {
    uint32_t largest = 0;
    for (size_t i = 0; i < 128; i++)
        if (data[kOrderAt + i] > largest) largest = data[kOrderAt + i];
    return largest + 1;
}

void ReadSampleHeader(const uint8_t *h, modulesampleinfo *s) {
    std::memcpy(s->name, h, 22);
    s->name[22] = 0;
    s->length = BE16(h + 22) * 2;
    s->finetune = h[24] & 15;
    s->volume = h[25];
    s->loopstart = BE16(h + 26) * 2;
    s->looplength = BE16(h + 28) * 2;
}

// Converts a sample's byte counts to 1/16384 bytes, dropping a loop that starts at or past the end
// and cutting one that ends past it.
void LimitSample(modulesampleinfo *s) {
    if (s->loopstart >= s->length) {
        s->loopstart = 0;
        s->looplength = 0;
    } else if (s->loopstart + s->looplength > s->length) {
        s->looplength = s->length - s->loopstart;
    }
    s->length <<= kModuleFraction;
    s->loopstart <<= kModuleFraction;
    s->looplength <<= kModuleFraction;
    s->loopend = s->loopstart + s->looplength;
}

void UnpackPatterns(const uint8_t *data, uint32_t count, modulepatterninfo *patterns) {
    const uint8_t *p = data + kHeaderSize;
    for (uint32_t n = 0; n < count; n++)
        for (int row = 0; row < 64; row++)
            for (int channel = 0; channel < 4; channel++, p += 4) {
                modulecellinfo &cell = patterns[n].cells[row][channel];
                cell.period = uint32_t(p[0] & 0x0F) << 8 | p[1];
                cell.sample = uint32_t(p[0] & 0xF0) | uint32_t(p[2] >> 4);
                cell.effect = p[2] & 0x0F;
                cell.parameter = p[3];
                cell.x = p[3] >> 4;
                cell.y = p[3] & 0x0F;
            }
}

} // namespace

int CheckModuleData(const uint8_t *data, size_t size) {
    if (data == nullptr || size < kHeaderSize || std::memcmp(data + kTagAt, "M.K.", 4) != 0)
        return ERR_NOTPROTRACKER;
    if (data[kSongLengthAt] == 0) return ERR_NOTPROTRACKER;
    if (size < kHeaderSize + kPatternBytes * PatternCount(data)) return ERR_NOTPROTRACKER;
    return 0;
}

size_t InitModulePlayer(void *memory, uint8_t *data, size_t size, uint32_t rate) {
    if (CheckModuleData(data, size) != 0) return 0;
    const uint32_t patterns = PatternCount(data);
    if (memory == nullptr) return sizeof(moduleplayerinfo) + patterns * sizeof(modulepatterninfo);
    if (rate < 8000) rate = 8000;
    if (rate > 384000) rate = 384000;

    auto *state = new (memory) moduleplayerinfo{};
    state->patterns = uint16_t(patterns);
    state->patterndata = reinterpret_cast<modulepatterninfo *>(state + 1);
    for (int c = 0; c < 4; c++) {
        state->channels[c].position = kModuleSilent;
        state->channels[c].panning = (c == 1 || c == 2) ? 255 : 0;
    }
    state->mastervolume = 256;
    state->mixingrate = 2 * rate;
    state->flags = 4;
    const double t = std::atan(2 * M_PI * 2000 / rate);
    const double b = (1 - t) / (1 + t);
    state->filterb = float(b);
    state->filtera = float((1 - b) / 2);

    std::memcpy(state->name, data, 20);
    state->name[20] = 0;
    for (int k = 0; k < 31; k++) ReadSampleHeader(data + 20 + 30 * k, &state->samples[k + 1]);
    state->songlength = data[kSongLengthAt] > 128 ? 128 : data[kSongLengthAt];
    std::memcpy(state->order, data + kOrderAt, 128);
    UnpackPatterns(data, patterns, state->patterndata);

    size_t at = kHeaderSize + kPatternBytes * patterns;
    for (int k = 1; k <= 31; k++) {
        modulesampleinfo &s = state->samples[k];
        const size_t left = size - at;
        if (s.length > left) s.length = uint32_t(left);
        s.data = s.length != 0 ? reinterpret_cast<const int8_t *>(data + at) : nullptr;
        at += s.length;
        LimitSample(&s);
    }
    state->moduledata = data;
    state->modulesize = uint32_t(size);
    state->tempo = 125;
    state->ticklength = state->mixingrate / 50;
    state->speed = 6;
    return 1;
}

int32_t GetModulePosition(moduleplayerinfo *state, int which, int32_t value) {
    if (which == 0) {
        // A position past the song wraps to 0 when it is taken.
        const uint32_t position = value < 0 || value > 255 ? 255u : uint32_t(value);
        state->pending.store(0x100u | position, std::memory_order_release);
        return 0;
    }
    const uint32_t at = state->published.load(std::memory_order_acquire);
    return which == 2 ? int32_t(at >> 8) : int32_t(at & 0xFF);
}
