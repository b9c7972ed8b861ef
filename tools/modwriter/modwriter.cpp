// The module writer: lays out the header, order list, patterns and sample data of an "M.K." file.
#include "modwriter/modwriter.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace modwriter {

namespace {

const char *const kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
// Three octaves of twelve periods in the order of kNoteNames, so C is 856, 428 and 214.
const int kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                          428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                          214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

void PutBE16(uint8_t *p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

} // namespace

Module::Module() {}

// Slot numbers index samples_ directly and entry 0 stays unused. Other numbers are ignored.
void Module::SetSample(int number, const Sample &sample) {
    if (number >= 1 && number <= 31) samples_[number] = sample;
}

// Keeps at most 128 entries, the size of the table. Entries behind a shorter new order keep their
// old values, and Bytes still looks at them.
void Module::SetOrder(const std::vector<int> &order) {
    orderlength_ = int(order.size() > 128 ? 128 : order.size());
    for (int i = 0; i < orderlength_; i++) order_[i] = uint8_t(order[i]);
}

// Leaves orderlength_ alone, so an entry can be set behind the end of the song.
void Module::SetOrderEntry(int index, int pattern) {
    if (index >= 0 && index < 128) order_[index] = uint8_t(pattern);
}

void Module::SetCell(int pattern, int row, int channel, int period, int sample, int effect) {
    if (pattern < 0 || pattern > 127 || row < 0 || row > 63 || channel < 0 || channel > 3) return;
    // A pattern is 64 rows of 4 channels with 4 bytes each, 1024 bytes. Patterns skipped on the
    // way to a higher number are added as zeros.
    if (int(patterns_.size()) <= pattern) patterns_.resize(pattern + 1, std::vector<uint8_t>(1024));
    uint8_t *cell = patterns_[pattern].data() + row * 16 + channel * 4;
    // The sample number is split over bytes 0 and 2, next to the top bits of period and effect.
    // Period 428 (0x1AC), sample 1 and effect 0xC40 give 01 AC 1C 40.
    cell[0] = uint8_t((sample & 0xF0) | ((period >> 8) & 0x0F));
    cell[1] = uint8_t(period);
    cell[2] = uint8_t(((sample & 0x0F) << 4) | ((effect >> 8) & 0x0F));
    cell[3] = uint8_t(effect);
}

std::vector<uint8_t> Module::Bytes() const {
    // The format stores no pattern count; readers take it from the highest order entry. All 128
    // entries count here, also those behind the song's end. The order 0 1 0 gives two patterns, so
    // sample data starts at 1084 + 2048 = 3132.
    int largest = 0;
    for (uint8_t entry : order_) largest = entry > largest ? entry : largest;
    const size_t patterns = size_t(largest) + 1;
    // Starts as zeros, which serve as padding for the names and as empty cells for patterns that
    // were never set.
    std::vector<uint8_t> out(1084 + 1024 * patterns);
    std::memcpy(out.data(), name_.data(), name_.size() < 20 ? name_.size() : 20);
    for (int k = 1; k <= 31; k++) {
        const Sample &s = samples_[k];
        // Each sample has a 30-byte record whose first 22 bytes, the sample name, stay zero.
        // Lengths are stored in words, hence the halving.
        uint8_t *h = out.data() + 20 + 30 * (k - 1);
        PutBE16(h + 22, unsigned(s.data.size() / 2));
        // Keeps the low four bits, so a finetune of -1 is stored as 15.
        h[24] = uint8_t(s.finetune & 15);
        h[25] = uint8_t(s.volume);
        PutBE16(h + 26, unsigned(s.loopstart / 2));
        PutBE16(h + 28, unsigned(s.looplength / 2));
    }
    // A negative songlength_ means that none was set, and the length of the order is used.
    out[950] = uint8_t(songlength_ >= 0 ? songlength_ : orderlength_);
    out[951] = 127;
    std::memcpy(out.data() + 952, order_, 128);
    std::memcpy(out.data() + 1080, "M.K.", 4);
    // Patterns above the highest order entry are left out, as a reader would take their bytes for
    // sample data.
    for (size_t n = 0; n < patterns_.size() && n < patterns; n++)
        std::memcpy(out.data() + 1084 + 1024 * n, patterns_[n].data(), 1024);
    // Sample data follows in slot order without gaps, because a reader finds each sample by adding
    // up the lengths before it.
    for (int k = 1; k <= 31; k++)
        out.insert(out.end(), reinterpret_cast<const uint8_t *>(samples_[k].data.data()),
                   reinterpret_cast<const uint8_t *>(samples_[k].data.data()) + samples_[k].data.size());
    return out;
}

int NotePeriod(const std::string &note) {
    if (note.size() != 3 || note[2] < '1' || note[2] > '3') return 0;
    // For "C-2" the index is (2 - 1) * 12 + 0 = 12, which gives 428.
    for (int i = 0; i < 12; i++)
        if (note.compare(0, 2, kNoteNames[i]) == 0) return kPeriods[(note[2] - '1') * 12 + i];
    return 0;
}

std::vector<int8_t> MakeWave(const std::string &wave, int frames) {
    std::vector<int8_t> data(size_t(frames > 0 ? frames : 0));
    // The fixed seed makes noise come out the same on every call.
    uint32_t seed = 12345;
    for (int i = 0; i < frames; i++) {
        // t stays below 1, so a looped wave does not repeat its first value. With 32 frames the
        // sine reaches its peak of 120 at i = 8.
        const double t = double(i) / frames;
        if (wave == "square")
            data[i] = t < 0.5 ? 100 : -100;
        else if (wave == "saw")
            data[i] = int8_t(std::lround(-120 + 240 * t));
        else if (wave == "sine")
            data[i] = int8_t(std::lround(120 * std::sin(2 * M_PI * t)));
        else if (wave == "noise")
            data[i] = int8_t((seed = seed * 1103515245u + 12345u) >> 24);
        else if (wave.compare(0, 6, "const=") == 0)
            data[i] = int8_t(std::atoi(wave.c_str() + 6));
        else
            return {};
    }
    return data;
}

std::vector<uint8_t> WriteScore(const std::string &score, std::string *error) {
    Module module;
    std::istringstream lines(score);
    std::string line;
    int number = 0;
    // Returns the empty vector that stands for failure, so callers can return its result directly.
    // number is captured by reference and names the line being read.
    auto fail = [&](const std::string &why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return std::vector<uint8_t>{};
    };
    while (std::getline(lines, line)) {
        number++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        if (keyword == "name") {
            std::string name;
            // Skips the blanks after the keyword and takes the rest of the line, so a name may
            // contain blanks.
            std::getline(words >> std::ws, name);
            module.SetName(name);
        } else if (keyword == "sample") {
            int slot = 0, length = 0;
            std::string wave, option;
            if (!(words >> slot >> wave >> length) || slot < 1 || slot > 31 || length < 0 || length > 65535)
                return fail("sample: number, wave and length in words");
            Sample s;
            s.data = MakeWave(wave, 2 * length);
            // A length of 0 gives no data for any wave, so only a nonzero length shows that the
            // name is unknown.
            if (s.data.empty() && length != 0) return fail("unknown wave " + wave);
            while (words >> option) {
                if (option == "volume")
                    words >> s.volume;
                else if (option == "finetune")
                    words >> s.finetune;
                else if (option == "loop" && (words >> s.loopstart >> s.looplength)) {
                    // The score counts loops in words and Sample in bytes: "loop 0 16" is kept as
                    // 0 and 32, and Bytes halves it again.
                    s.loopstart *= 2;
                    s.looplength *= 2;
                } else
                    return fail("unknown sample option " + option);
            }
            module.SetSample(slot, s);
        } else if (keyword == "order") {
            std::vector<int> order;
            for (int p; words >> p;) order.push_back(p);
            module.SetOrder(order);
        } else if (keyword == "cell") {
            int pattern, row, channel, sample;
            std::string note, effect;
            if (!(words >> pattern >> row >> channel >> note >> sample >> effect))
                return fail("cell: pattern, row, channel, note, sample, effect");
            int period = 0;
            if (note != "---") {
                period = NotePeriod(note);
                // A word that is no note name is tried as a plain period: "428" is taken as it is,
                // while "C-4" converts to 0 and is refused. 4095 is the most that a cell's 12
                // period bits hold.
                if (period == 0) period = std::atoi(note.c_str());
                if (period <= 0 || period > 4095) return fail("bad note " + note);
            }
            module.SetCell(pattern, row, channel, period, sample,
                           int(std::strtol(effect.c_str(), nullptr, 16)));
        } else {
            return fail("unknown keyword " + keyword);
        }
    }
    return module.Bytes();
}

} // namespace modwriter
