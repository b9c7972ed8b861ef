// Fuzz target: the icon sheet reader. The first byte gives the sheet's width (1 to 256 pixels), the
// rest are its pixels as little-endian 0xAARRGGBB words, row after row (a partial last row is
// dropped). Every image the reader cuts out is read to its last pixel.
#include "image/icons/icon.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int32_t width = int32_t(data[0]) + 1;
    const size_t words = (size - 1) / 4;
    const int32_t height = int32_t(words / size_t(width));
    if (height < 1) return 0;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    std::memcpy(pixels.data(), data + 1, pixels.size() * 4);
    iconimagenode *images = nullptr;
    if (ParseIconSheet(pixels.data(), width, height, width, &images)) {
        volatile uint32_t sum = 0;
        for (const iconimagenode *i = images; i; i = i->next) {
            const size_t last = size_t(i->width) * size_t(i->height) - 1;
            sum = sum + static_cast<const uint32_t *>(i->normal.pixels)[last];
            if (i->selected.pixels) sum = sum + static_cast<const uint32_t *>(i->selected.pixels)[last];
        }
        FreeIconImages(images);
    }
    return 0;
}
