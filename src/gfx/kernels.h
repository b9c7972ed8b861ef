// The pixel kernels: plain loops over locked pixel memory that neither allocate nor fail. Drivers lock
// the bitmaps, clip the rectangle, fill one record and call the kernel that matches the bytes per
// pixel. Every rectangle kernel walks its rows from the top, each from left to right, and returns
// without touching memory when the width or the height is below 1. Positions are given separately for
// every operand, each in its own coordinates; pixel memory strides are row lengths in pixels, plane
// and mask strides bytes per row. Masks hold one bit per pixel, most significant bit first, a set bit
// visible.
#pragma once

#include <cstdint>

// ---- Conversion between pixel memory and ARGB arrays, colour keys, alpha ----

struct argbwriteinfo {
    const uint32_t *source; // 0xAARRGGBB words
    uint8_t *destination;   // locked pixel memory
    int32_t sourcex, sourcey, destx, desty, width, height;
    int32_t sourcerowlength, destrowlength; // pixels
    uint32_t pixelformat;                   // of the destination
};

// Fills `destination` (width x height words without gaps) from formats 4 and 10-13.
void ConvertPixels32ToARGB(const uint8_t *source, uint32_t *destination, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t rowlength, uint32_t bytesperpixel, uint32_t pixelformat);
void WriteARGBToPixels32(const argbwriteinfo *info);
void WriteARGBToPixels16(const argbwriteinfo *info);
// Sets the mask bit of every pixel whose value under comparemask differs from the key, clears the others.
void BuildColorKeyMask32(const uint32_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength, uint32_t comparemask);
void BuildColorKeyMask16(const uint16_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength);
void ExtractAlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                          uint8_t *alpha, int32_t alphabytesperrow);
// R, G, B of one pixel of formats 0-14 (14 through the palette); nothing for other codes.
void UnpackPixelForQuantize(const uint8_t *pixel, uint32_t pixelformat, const uint32_t *palette,
                            uint8_t rgb[3]);

// ---- Copy, fill, glyphs, byte planes ----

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

// ---- Composite ----

enum : uint32_t {
    COMPOSITE_BLEND = 0,     // source blended by its alpha plane
    COMPOSITE_COPY = 1,      // source (or colour) copied where alpha is non-zero
    COMPOSITE_OVERALPHA = 2, // source (or colour) over a destination with its own alpha plane
};

struct compositeinfo {
    const uint8_t *source; // NULL: every pixel takes `colour`
    int32_t sourcex, sourcey;
    int32_t planex, planey; // in the source alpha plane
    int32_t sourcerowlength;
    uint8_t *destination;
    int32_t destx, desty;
    int32_t destrowlength;
    int32_t width, height;
    const uint8_t *alpha;     // the source's alpha plane
    const uint8_t *destalpha; // mode 2: the destination's alpha at the destination position (read only)
    int32_t alphabytesperrow, destalphabytesperrow;
    uint32_t pixelformat; // shared by source and destination
    uint32_t colour;      // a pixel value of that format
};

typedef void (*compositekernel)(const compositeinfo *info);
// Indexed by the composite mode 0-2.
extern const compositekernel kCompositeKernels32[3];
extern const compositekernel kCompositeKernels16[3];

void CompositePixels32(const compositeinfo *info);
void CompositePixels32Mode1(const compositeinfo *info);
void CompositePixels32Mode2(const compositeinfo *info);
void CompositePixels16(const compositeinfo *info);
void CompositePixels16Mode1(const compositeinfo *info);
void CompositePixels16Mode2(const compositeinfo *info);

// ---- Coverage blending ----

enum : uint32_t {
    COVERAGE_COPY = 0,    // copy where coverage is non-zero (also any value outside 1-4)
    COVERAGE_BLEND = 1,   // blend by the coverage
    COVERAGE_ALPHA = 2,   // blend and update the destination's alpha plane by the level
    COVERAGE_ALPHA16 = 3, // as 2 with 16-bit coverage rows and always the colour
    COVERAGE_BLEND64 = 4, // as 1 with coverage on a scale of 0 to 64
};

struct coverageblendinfo {
    int32_t coveragex, coveragey; // also the position in the 16-bit rows and the source pixels
    uint8_t *destination;
    int32_t destx, desty;
    int32_t destrowlength;
    int32_t width, height;
    const uint8_t *coverage;
    uint8_t *destalpha; // modes 2 and 3, read and written
    int32_t coveragebytesperrow, destalphabytesperrow;
    uint32_t pixelformat;
    uint32_t colour; // a pixel value of that format
    uint32_t mode;
    uint32_t level;             // 0-255, scales the alpha written in modes 2 and 3
    const uint16_t *coverage16; // mode 3
    int32_t coverage16pitch;    // in 16-bit units
    const uint8_t *source;      // optional: colours from these pixels instead of `colour` (not mode 3)
    int32_t sourcerowlength;
};

void BlendColorThroughAlpha32(const coverageblendinfo *info);
void BlendColorThroughAlpha16(const coverageblendinfo *info);

// ---- Planes and masks ----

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

// ---- Pens to pixels ----

struct penexpandinfo {
    const uint8_t *pens;  // the first pen of the rectangle
    uint8_t *destination; // the first destination pixel
    int32_t width, height;
    int32_t destrowlength;
    int32_t penbytesperrow;
    uint32_t transparentpen; // 0-255, or larger (0xFFFFFFFF) for none
    uint32_t pixelformat;
    int32_t sourcemaskx; // bit of the first pixel in the source mask row
    const uint32_t *palette;
    uint8_t *destmask; // bit 0x80 of its first byte is the first pixel
    uint8_t *destalpha;
    const uint8_t *sourcemask; // the row of the first pixel
    int32_t maskbytesperrow;
    int32_t alphabytesperrow;
};

void ExpandPensToPixels32(const penexpandinfo *info);
void ExpandPensToPixels16(const penexpandinfo *info);

// ---- Video frames ----

struct yuvframeinfo {
    const uint8_t *const *planes; // Y, Cb, Cr (chroma at half resolution in both directions)
    const int32_t *pitches;
    uint8_t *destination; // first pixel
    int32_t sourcewidth, sourceheight;
    int32_t destwidth, destheight;
    int32_t destrowlength;
    uint32_t pixelformat;
    uint32_t bytesperpixel;
};

// BT.601 limited range; 2-, 3- and 4-byte formats.
void ConvertYUVToRGB(const yuvframeinfo *info);
void ConvertYUVToRGBScaled(const yuvframeinfo *info);

// ---- Scaling ----

// Positions are 16.16 fixed point, so source sizes stay below 32768 pixels each way.
struct scalepixelsinfo {
    const uint8_t *source; // first pixel of the source rectangle, or NULL when only a mask or plane is scaled
    uint8_t *destination;
    const uint8_t *sourcemask; // the mask row of the rectangle's first line, or NULL
    uint8_t *destmask;
    const uint8_t *sourceplane; // first byte of the rectangle in the alpha or pen plane, or NULL
    uint8_t *destplane;
    int32_t x; // the rectangle's left column, added to every source mask column
    int32_t y; // its top row (the pointers already point at it)
    int32_t sourcewidth, sourceheight;
    int32_t destwidth, destheight;
    int32_t sourcerowlength, destrowlength; // pixels
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourceplanebytesperrow, destplanebytesperrow;
    int32_t smooth; // bilinear when source pixels are given (never for pen planes)
    int32_t pixelformat;
    int32_t bytesperpixel;
    int32_t *columntable; // destination width + 1 entries, written in smooth mode
    int32_t *rowtable;    // destination height + 1 entries, written in smooth mode
};

// Nearest mode: column step trunc(ratio * 65536) added per column, rows from a single-precision
// accumulator. Smooth mode: bilinear through 16.16 tables that map corners onto corners.
void ScalePixels(const scalepixelsinfo *info);
void ScaleMaskPixels(const scalepixelsinfo *info, float columnratio, float rowratio);
void ScalePlanePixels(const scalepixelsinfo *info, float columnratio, float rowratio);

// R, G, B (and for 32-bit formats the alpha byte) of one pixel of a 2- or 4-byte format, and back.
void UnpackPixelRGB(const uint8_t *pixel, uint32_t pixelformat, uint8_t out[4]);
void PackPixelRGB(uint8_t *pixel, uint32_t pixelformat, const uint8_t in[4]);
