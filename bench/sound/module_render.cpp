// Our side of the replayer benchmark: RenderModuleSamples of the benchmark module for 60 s at
// 48000 Hz into interleaved 16-bit stereo, in blocks of 1024 frames. Prints the time in ms of the
// best of the given rounds.
//   ks_bench_module_render --write OUT.mod    writes the module for the peers
//   ks_bench_module_render FILE [rounds]      renders the file
//   ks_bench_module_render FILE 1 OUT.raw     also writes what it rendered (to compare builds)
#include "media/sound/modplayer.h"
#include "module_score.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--write") == 0) {
        const std::vector<uint8_t> bytes = BenchModule();
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return 0;
    }
    if (argc < 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const size_t size = InitModulePlayer(nullptr, bytes.data(), bytes.size(), 48000);
    if (size == 0) return 1;
    std::unique_ptr<uint64_t[]> memory(new uint64_t[(size + 7) / 8]);
    std::vector<int16_t> block(2 * 1024);
    double best = 1e300;
    long checksum = 0;
    std::ofstream dump;
    if (argc > 3) dump.open(argv[3], std::ios::binary);
    for (int r = 0; r < rounds; r++) {
        InitModulePlayer(memory.get(), bytes.data(), bytes.size(), 48000);
        auto *state = reinterpret_cast<moduleplayerinfo *>(memory.get());
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t done = 0; done < 48000 * 60; done += 1024) {
            RenderModuleSamples(state, block.data(), 1024);
            checksum += block[done % 2048];
            if (dump.is_open()) dump.write(reinterpret_cast<const char *>(block.data()), block.size() * 2);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state->~moduleplayerinfo();
        if (ms < best) best = ms;
    }
    std::fprintf(stderr, "checksum %ld\n", checksum);
    std::printf("%.2f\n", best);
    return 0;
}
