// Fuzz target: the sound-stream layer's RIFF WAVE reader and Protracker detector over a file held
// in memory (seeds: tests/fuzz/seeds/wave).
#include "fuzz_soundstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzSoundStream(data, size);
}
