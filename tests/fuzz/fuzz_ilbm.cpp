// Fuzz target: the IFF ILBM and PBM reader. Byte 0 picks the load flags (ARGB with or without a
// keyed transparent colour, pens, palette only) and the PBM variant; the rest is the file, read from
// memory. Files with a BMHD above a million pixels are left out: their cost grows with the size
// alone, and runs stay quick and small.
#include "core/files/filestream.h"
#include "gfx/picture/ilbm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 0xFFFFFF) return 0;
    const uint8_t *file = data + 1;
    const size_t length = size - 1;
    for (size_t i = 0; i + 12 <= length; i++)
        if (std::memcmp(file + i, "BMHD", 4) == 0 &&
            uint64_t(file[i + 8] << 8 | file[i + 9]) * uint64_t(file[i + 10] << 8 | file[i + 11]) >
                (1u << 20))
            return 0;
    static const uint32_t kFlags[] = {0,
                                      LOADF_TRANSPARENCY | LOADF_WANTPALETTE,
                                      LOADF_KEYCOLOUR,
                                      LOADF_PALETTE | LOADF_WANTPALETTE | LOADF_TRANSPARENCY,
                                      LOADF_PALETTE | LOADF_PALETTEONLY,
                                      LOADF_HEADERONLY};
    const uint32_t flags = kFlags[(data[0] >> 1) % 6];
    memorynameinfo record;
    MakeMemoryName(&record, file, uint32_t(length));
    filestreaminfo *stream = OpenFileStream(reinterpret_cast<const char *>(&record), FSMODE_READ, nullptr);
    if (!stream) return 0;
    cyclerangeinfo cycles[kMaxCycleRanges];
    int32_t cyclecount = 0;
    static const uint32_t kCallerPalette[] = {0x102030, 0x405060, 0xFFFFFFFF};
    ilbmreadinfo r{};
    r.flags = flags;
    r.pbm = data[0] & 1;
    r.callerpalette = (data[0] & 0x80) ? kCallerPalette : nullptr;
    r.transparentin = (data[0] & 0x40) ? 0x00FF00 : -1;
    r.cycles = cycles, r.cyclecount = &cyclecount;
    if (ReadIlbm(stream, &r) == 0 && r.pixels) {
        const size_t bytes = size_t(r.width) * r.height * ((flags & LOADF_PALETTE) ? 1 : 4);
        volatile uint8_t last = reinterpret_cast<uint8_t *>(r.pixels)[bytes - 1];
        (void)last;
    }
    ksos_FreeMem(r.pixels);
    ksos_FreeMem(r.palette);
    CloseFileStream(stream);
    return 0;
}
