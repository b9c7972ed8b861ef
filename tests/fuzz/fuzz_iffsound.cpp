// Fuzz target: the sound-stream layer's IFF 8SVX and 16SV readers over a file held in memory
// (seeds: tests/fuzz/seeds/iffsound, made by make_iffsound_seeds.py).
#include "fuzz_soundstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzSoundStream(data, size);
}
