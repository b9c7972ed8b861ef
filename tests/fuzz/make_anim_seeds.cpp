// Writes the seeds of fuzz_iffanim and fuzz_avi with the tests' own anim writers: IFF ANIMs of every
// delta operation (byte vertical with two buffers and exclusive-or, separate lists, words and longs,
// offset lists) and AVIs (relative and absolute index, audio without index, an OpenDML part, and two
// refused headers: 17 streams, a format before its stream header). Each seed starts with the frame
// picks of its target. Build and run from the repository:
//   g++ -std=c++20 -I tests -o /tmp/make_anim_seeds tests/fuzz/make_anim_seeds.cpp
//   /tmp/make_anim_seeds tests/fuzz/seeds
#include "support/anim_builder.h"

#include <fstream>
#include <random>

using namespace animtest;

namespace {

void Write(const std::string &path, const std::string &head, const std::string &data) {
    std::ofstream(path, std::ios::binary) << head << data;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    std::mt19937 rng(5);
    const struct {
        const char *name;
        uint32_t operation, interleave, longdata, width;
    } ops[] = {{"op5", 5, 0, 0, 32},     {"op5xor", 5, 1, 0, 32}, {"op7", 7, 0, 0, 48},
               {"op7long", 7, 0, 1, 48}, {"op8", 8, 0, 0, 32},    {"op8long", 8, 0, 1, 48},
               {"op100", 100, 0, 0, 32}, {"op101", 101, 0, 0, 32}};
    for (const auto &o : ops) {
        ifflayout s;
        s.width = o.width, s.height = 6, s.planes = 3;
        s.operation = o.operation, s.interleave = o.interleave, s.longdata = o.longdata;
        s.palette = {0, 0xFF0000, 0xFF00, 0xFF, 0xFFFFFF, 0x808080, 0x404040, 0x202020};
        std::vector<uint8_t> pens(size_t(s.width) * s.height);
        for (int k = 0; k < 4; k++) {
            for (auto &p : pens)
                if (rng() % 3 == 0) p = uint8_t(rng() % 8);
            s.frames.push_back(pens);
        }
        s.reltimes = {1, 2, 3, 6};
        Write(dir + "/iffanim/" + o.name, std::string("\x00\x01\x03\x00\x02", 5), BuildIffAnim(s));
    }
    avilayout a;
    for (uint32_t k = 0; k < 3; k++)
        a.frames.push_back(DibFrame(std::vector<uint32_t>(16 * 8, 0x102030u * k), 16, 8));
    Write(dir + "/avi/dib", std::string("\x00\x02\x01\x00", 4), BuildAvi(a));
    a.index = 2;
    Write(dir + "/avi/dib_absolute", std::string("\x02\x00\x01\x01", 4), BuildAvi(a));
    a.index = 0, a.audio = true;
    Write(dir + "/avi/dib_audio_noindex", std::string("\x02\x00\x01\x01", 4), BuildAvi(a));
    avilayout b = a;
    b.audio = false, b.index = 1, b.splitat = 2;
    Write(dir + "/avi/opendml", std::string("\x02\x00\x01\x02", 4), BuildAvi(b));
    avilayout c = a;
    c.extraheaders = 16;
    Write(dir + "/avi/streams17", std::string(4, '\0'), BuildAvi(c));
    avilayout d = a;
    d.formatfirst = true;
    Write(dir + "/avi/format_first", std::string(4, '\0'), BuildAvi(d));
    return 0;
}
