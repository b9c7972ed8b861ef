// Kernels on 8-bit planes and 1-bit masks: two planes combined by a plane mode, a mask edited from
// plane bytes and a key, a blit's transparency cut down to a clip region's mask; the script's mask
// modes.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

struct planeblitinfo {
    const uint8_t *source;
    int32_t sourcex, sourcey;
    uint8_t *destination;
    int32_t destx, desty;
    int32_t width, height;
    int32_t sourcebytesperrow, destbytesperrow;
    int32_t planemode; // 0-12, others act as 0
    uint32_t parameter;
    const uint8_t *third; // mode 12, read from its first byte
    int32_t thirdbytesperrow;
};

// Mask modes of the script.
enum : uint32_t {
    MASKVISIBLE = 0,
    MASKINVISIBLE = 1,
    MASKVANILLACOPY = 2,
    MASKXOR = 3,
    MASKAND = 4,
    MASKOR = 5,
};

struct planekeyinfo {
    uint32_t planex, planey, maskx, masky, width, height;
    uint32_t equal; // non-zero: a byte equal to the key is a hit; zero: a byte different from it
    uint32_t key;
};

struct clipmaskinfo {
    const uint8_t *clipmask; // the clip region's mask from its first row
    uint8_t *output;         // the blit's working mask (bits) or alpha plane (bytes)
    const uint8_t *sourcemask;
    int32_t regionx, regiony;
    int32_t outputx, outputy; // first pixel in the output, the source mask and the source alpha
    int32_t blitx, blity;     // that pixel in the clip region's coordinates
    int32_t width, height;
    const uint8_t *sourcealpha; // given: alpha mode
    int32_t outputbytesperrow, maskbytesperrow, clipbytesperrow, sourcealphabytesperrow;
    uint8_t fill; // the alpha written outside the region
};

void CombinePlanes(const planeblitinfo *info);
void BuildMaskFromPlaneBytes(const uint8_t *plane, uint8_t *mask, int32_t planebytesperrow,
                             int32_t maskbytesperrow, uint32_t maskmode, const planekeyinfo *key);
void ApplyClipMask(const clipmaskinfo *info);
