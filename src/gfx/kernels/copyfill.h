// The plain movers: rectangle copies (whole or through a 1-bit mask), solid fills, glyph stamps, and
// their byte-plane counterparts (fills, a value through a mask, an alpha plane scaled by a level).
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

struct copypixelsinfo {
    const uint8_t *source;
    uint8_t *destination;
    int32_t sourcex, sourcey, destx, desty, width, height;
    int32_t sourcerowlength, destrowlength; // pixels
};

// The mask is the source's own: it is addressed at the source position.
struct maskedcopyinfo {
    const uint8_t *source;
    uint8_t *destination;
    const uint8_t *mask;
    int32_t sourcex, sourcey, destx, desty, width, height;
    int32_t sourcerowlength, maskbytesperrow, destrowlength;
};

struct glyphdrawinfo {
    const uint8_t *glyph; // 1-bit rows
    uint8_t *destination;
    int32_t glyphx, glyphy, destx, desty, width, height;
    int32_t glyphbytesperrow, destrowlength;
    uint32_t pixel; // already in the destination format (low 16 bits for 2-byte pixels)
};

struct valuemaskinfo {
    const uint8_t *mask;
    int32_t maskx, masky, maskbytesperrow;
    uint8_t *plane;
    int32_t planex, planey, planebytesperrow, width, height;
    uint8_t value;
};

// Rows are copied top to bottom, each left to right, also when source and destination overlap.
void CopyPixels32(const copypixelsinfo *info);
void CopyPixels16(const copypixelsinfo *info);
void CopyPixelsMasked32(const maskedcopyinfo *info);
void CopyPixelsMasked16(const maskedcopyinfo *info);
void FillPixels32(uint8_t *pixels, int32_t rowlength, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t pixel);
void FillPixels16(uint8_t *pixels, int32_t rowlength, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t pixel);
void DrawGlyphPixels32(const glyphdrawinfo *info);
void DrawGlyphPixels16(const glyphdrawinfo *info);
void FillPlaneBytes(uint8_t *plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesperrow,
                    uint32_t value);
void WriteValueThroughMask(const valuemaskinfo *info);
// destination[k] = source[k] * level / 255 for the whole run of bytesperrow * rows bytes (padding
// included); source and destination may be the same plane.
void ScaleAlphaBytes(const uint8_t *source, uint8_t *destination, uint32_t level, int32_t bytesperrow,
                     int32_t rows);
