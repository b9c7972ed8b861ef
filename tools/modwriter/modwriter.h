// Writes 4-channel "M.K." module files: 31 sample slots, an order list and 64-row patterns of
// note cells. Either built up by calls or read from a small text score:
//
//   # a comment
//   sample 1 square 16 volume 64 finetune 0 loop 0 16   (number, wave, length in words, options)
//   order 0 1 0                                         (the song: pattern numbers)
//   cell 0 0 1 C-2 1 C40   (pattern, row, channel, note or period or ---, sample, effect in hex)
//
// Waves: square, saw, sine (one cycle over the sample), noise, or const=V (every byte V).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modwriter {

struct Sample {
    std::vector<int8_t> data; // an even number of bytes
    int volume = 64, finetune = 0;
    int loopstart = 0, looplength = 0; // in bytes (even)
};

class Module {
public:
    Module();
    void SetName(const std::string &name) { name_ = name; }
    void SetSample(int number, const Sample &sample); // 1..31
    void SetOrder(const std::vector<int> &order);
    // Writes the song length byte as it is (0 or above 128 for hostile files).
    void SetSongLength(int length) { songlength_ = length; }
    // A cell; patterns are added up to the highest one used. effect: the 3 hex digits (0xC40).
    void SetCell(int pattern, int row, int channel, int period, int sample, int effect);
    // The order entry at index (for files whose order list names patterns the song never plays).
    void SetOrderEntry(int index, int pattern);
    std::vector<uint8_t> Bytes() const;

private:
    std::string name_;
    Sample samples_[32];
    uint8_t order_[128] = {};
    int songlength_ = -1;
    int orderlength_ = 0;
    std::vector<std::vector<uint8_t>> patterns_;
};

// The period of a note name such as "C-2" or "F#3" (octaves 1..3), else 0.
int NotePeriod(const std::string &note);
// A wave of frames bytes, one cycle over the sample (see the score's waves); empty for a bad name.
std::vector<int8_t> MakeWave(const std::string &wave, int frames);
// Reads a text score. Empty on a bad line, with *error naming it.
std::vector<uint8_t> WriteScore(const std::string &score, std::string *error);

} // namespace modwriter
