// Fuzz target: the picture loaders. The first byte picks the walk: the inbuilt readers (PNG and JPEG)
// in ARGB or in pen mode, the platform decoder ("native": libpng, libjpeg, FFmpeg's image decoders),
// or the header probe of both. The rest is the file, read from memory. Pictures whose header asks
// for more than four million pixels are only probed, so that a run stays inside the fuzzer's memory.
#include "core/files/filestream.h"
#include "gfx/picture/loader.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint64_t kMaxFuzzPixels = uint64_t{1} << 22;

void Load(const char *name, const char *loaders, uint32_t flags) {
    pictureloadinfo request{};
    request.loader = loaders;
    request.flags = flags | LOADF_ALPHAOPTIONAL | LOADF_HANDALPHA;
    pictureinfo *picture = nullptr;
    int32_t width = 0, height = 0, rowlength = 0;
    if (LoadPicture(name, &request, &picture, &width, &height, &rowlength, nullptr) == 0) {
        // Touch the last pixel: the buffer must hold every row it claims.
        const uint8_t *pixels = reinterpret_cast<const uint8_t *>(GetPicturePixels(picture));
        const size_t bpp = (flags & LOADF_PALETTE) ? 1 : 4;
        volatile uint8_t last = pixels[(size_t(height - 1) * size_t(rowlength) + size_t(width)) * bpp - 1];
        (void)last;
    }
    ReleasePicture(picture);
    DeleteAlphaBitmap(request.alphaplane);
    ksos_FreeMem(request.palette);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 0xFFFFFF) return 0;
    memorynameinfo record;
    MakeMemoryName(&record, data + 1, uint32_t(size - 1));
    const char *name = reinterpret_cast<const char *>(&record);
    int32_t vector = 0;
    uint32_t format = IMGFMT_UNKNOWN, width = 0, height = 0, depth = 0, alpha = 0, transparency = 0;
    const int known = ProbePicture(name, "inbuilt|native", nullptr, &vector, &format, &width, &height, &depth,
                                   &alpha, &transparency);
    if (known && uint64_t(width) * height > kMaxFuzzPixels) return 0;
    switch (data[0] % 4) {
    case 0: Load(name, "inbuilt", LOADF_ALPHA); break;
    case 1:
        Load(name, "inbuilt",
             LOADF_PALETTE | LOADF_WANTPALETTE | LOADF_TRANSPARENCY | LOADF_TRANSPARENCYOPTIONAL);
        break;
    case 2: Load(name, "native", LOADF_ALPHA); break;
    default: Load(name, "inbuilt|native", 0); break;
    }
    return 0;
}
