// IFF bit-plane helpers: BODY readers, planar and chunky conversions, HAM decoding and ByteRun1.
#include "gfx/picture/bitplanes.h"

#include <cstring>

namespace {

// Where plane p of row y starts in a buffer of the picture.
size_t PlaneRowOffset(uint32_t p, uint32_t y, uint32_t height, uint32_t planes, uint32_t rowsize) {
    // With height 100 and rowsize 40, plane 2 of row 3 starts at (2 * 100 + 3) * 40 = 8120 in a
    // picture of up to 8 planes, and at (3 * 24 + 2) * 40 = 2960 in one of 24.
    if (planes <= 8) return (size_t(p) * height + y) * rowsize;
    return (size_t(y) * planes + p) * rowsize;
}

// A PBM row: width bytes stored of the row's (width rounded up to even) positions; false at the end
// of the data.
bool UnpackChunkyRow(boundedsourceinfo *source, uint8_t *row, uint32_t width) {
    // At width 5 the stored row has 6 bytes. The sixth must be consumed although it is not
    // written, or the next row would start one byte early.
    const uint32_t length = (width + 1) & ~1u;
    uint32_t pos = 0;
    while (pos < length) {
        const int n = source->Byte();
        if (n < 0) return false;
        if (n == 128) continue;
        // Controls 0 to 127 announce n + 1 literal bytes, 129 to 255 one byte repeated 257 - n
        // times. Bytes of an operation that runs past length are consumed and dropped, not carried
        // into the next row.
        if (n < 128) {
            for (int i = 0; i <= n; i++, pos++) {
                const int b = source->Byte();
                if (b < 0) return false;
                if (pos < width) row[pos] = uint8_t(b);
            }
        } else {
            const int b = source->Byte();
            if (b < 0) return false;
            for (int i = 0; i < 257 - n; i++, pos++)
                if (pos < width) row[pos] = uint8_t(b);
        }
    }
    return true;
}

} // namespace

int UnpackByteRun1(boundedsourceinfo *source, uint8_t *destination, uint32_t length) {
    uint32_t pos = 0;
    while (pos < length) {
        const int control = source->Byte();
        if (control < 0) return 0;
        // Read as signed, 0xFE is -2 and stands for 1 + 2 = 3 copies of the next byte, while 0x02
        // announces 3 literal bytes.
        const int n = int(int8_t(uint8_t(control)));
        if (n == -128) continue;
        const uint32_t count = n >= 0 ? uint32_t(n) + 1 : uint32_t(1 - n);
        // Clipping to the room left lets pos reach length but not pass it, so length - pos cannot
        // wrap.
        const uint32_t stored = count < length - pos ? count : length - pos;
        if (n >= 0) {
            if (destination) {
                // A literal holds at most 128 bytes, so the surplus fits here. It has to be read
                // even though it is discarded, because the next control byte follows it.
                uint8_t dropped[128];
                if (!source->Read(destination + pos, stored) || !source->Read(dropped, count - stored))
                    return 0;
            } else if (!source->Skip(count)) {
                return 0;
            }
        } else {
            const int value = source->Byte();
            if (value < 0) return 0;
            if (destination) std::memset(destination + pos, value, stored);
        }
        pos += stored;
    }
    return 1;
}

int ReadIlbmBodyRaw(boundedsourceinfo *source, uint8_t *destination, uint32_t width, uint32_t height,
                    uint32_t planes, uint32_t masking, uint32_t chunky) {
    if (chunky) {
        for (uint32_t y = 0; y < height; y++) {
            if (!source->Read(destination + size_t(y) * width, width)) return 0;
            // The pad byte of an odd width must be present after the last row too, or the read
            // fails.
            if ((width & 1) && source->Byte() < 0) return 0;
        }
        return 1;
    }
    const uint32_t rowsize = PlaneRowSize(width);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t p = 0; p < planes; p++)
            if (!source->Read(destination + PlaneRowOffset(p, y, height, planes, rowsize), rowsize)) return 0;
        // When fewer than rowsize bytes are left, nothing is consumed here and the next row's
        // first plane read fails instead; after the last row the shortage has no effect on the
        // result.
        if (masking == 1) source->Skip(rowsize);
    }
    return 1;
}

int ReadIlbmBodyByteRun1(boundedsourceinfo *source, uint8_t *destination, uint32_t width, uint32_t height,
                         uint32_t planes, uint32_t masking, uint32_t chunky) {
    if (chunky) {
        for (uint32_t y = 0; y < height; y++)
            if (!UnpackChunkyRow(source, destination + size_t(y) * width, width)) return 1;
        return 1;
    }
    const uint32_t rowsize = PlaneRowSize(width);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t p = 0; p < planes; p++)
            if (!UnpackByteRun1(source, destination + (size_t(p) * height + y) * rowsize, rowsize)) return 0;
        // The packed size of a mask row is not known beforehand, so it is decoded with no
        // destination just to find where the next row's planes begin.
        if (masking == 1 && !UnpackByteRun1(source, nullptr, rowsize)) return 0;
    }
    return 1;
}

void ConvertPlanarToChunky(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t planecount,
                           uint32_t planerowsize, uint8_t *destination, uint32_t destinationbytesperrow) {
    if (planecount >= 1 && planecount <= 8) {
        // Bits are only ever set, which is why the destination must start at zero: pen 5 is built
        // from bit 4 of plane 2 and bit 1 of plane 0. Pens are packed width bytes per row;
        // destinationbytesperrow counts only for 24 planes.
        for (uint32_t p = planecount; p-- > 0;) {
            const uint8_t bit = uint8_t(1u << p);
            for (uint32_t y = 0; y < height; y++) {
                const uint8_t *row = planes + PlaneRowOffset(p, y, height, planecount, planerowsize);
                uint8_t *pens = destination + size_t(y) * width;
                for (uint32_t x = 0; x < width; x++)
                    if (row[x >> 3] & (0x80 >> (x & 7))) pens[x] |= bit;
            }
        }
        return;
    }
    if (planecount != 24) return;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *row = planes + size_t(y) * 24 * planerowsize;
        uint8_t *out = destination + size_t(y) * destinationbytesperrow;
        for (uint32_t x = 0; x < width; x++) {
            uint32_t value = 0;
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            // Plane p supplies bit p, least significant first, so planes 0 to 7 end up in the red
            // byte, 8 to 15 in green and 16 to 23 in blue.
            for (uint32_t p = 0; p < 24; p++)
                if (row[p * planerowsize + (x >> 3)] & mask) value |= 1u << p;
            out[4 * x] = 0;
            out[4 * x + 1] = uint8_t(value);
            out[4 * x + 2] = uint8_t(value >> 8);
            out[4 * x + 3] = uint8_t(value >> 16);
        }
    }
}

namespace {

// HAM: the top bits of a pen choose between a palette entry and changing one channel of the held
// colour; the held colour starts black on every row.
template <uint32_t kShift>
void DecodeHam(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
               uint32_t height) {
    // For HAM6 kLow is 15 and kScale 4; for HAM8 they are 63 and 2. The scaling moves the data
    // bits to the top of the 8-bit channel and leaves its low bits 0.
    constexpr uint32_t kLow = (1u << kShift) - 1, kScale = 8 - kShift;
    for (uint32_t y = 0; y < height; y++) {
        uint32_t held = 0;
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t v = *pens++;
            const uint32_t c = (v & kLow) << kScale;
            // HAM6 pen 0x2A has code 2 and data 10, so red becomes 0xA0 while green and blue stay
            // as the pixel to the left had them. Code 1 changes blue and code 3 green.
            switch (v >> kShift) {
            case 0: held = palette[v] & 0xFFFFFF; break;
            case 1: held = (held & 0xFFFF00) | c; break;
            case 2: held = (held & 0x00FFFF) | (c << 16); break;
            case 3: held = (held & 0xFF00FF) | (c << 8); break;
            // Reached by HAM6 pens of 64 and above, which repeat the held colour; a HAM8 code
            // cannot exceed 3.
            default: break;
            }
            *destination++ = held;
        }
    }
}

} // namespace

void DecodeHam6(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                uint32_t height) {
    DecodeHam<4>(pens, destination, palette, width, height);
}

void DecodeHam8(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                uint32_t height) {
    DecodeHam<6>(pens, destination, palette, width, height);
}

void ConvertChunkyToArgb(const uint8_t *pens, uint32_t *destination, const uint32_t *palette, uint32_t width,
                         uint32_t height) {
    const size_t count = size_t(width) * height;
    // Pens are not range-checked, so the palette needs an entry for the highest pen value in the
    // data.
    for (size_t i = 0; i < count; i++) destination[i] = palette[pens[i]];
}

void ConvertChunkyToPlanar(bitmapinfo *bitmap, uint8_t *planes, uint32_t width, uint32_t height,
                           uint32_t planecount) {
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(bitmap, &pens, &bytesperrow, 0);
    if (!lock) return;
    const uint32_t rowsize = PlaneRowSize(width);
    for (uint32_t p = planecount; p-- > 0;) {
        for (uint32_t y = 0; y < height; y++) {
            // Source rows follow the bitmap's own bytesperrow, which need not equal width, while
            // the plane rows use the rowsize worked out above.
            const uint8_t *from = pens + size_t(y) * bytesperrow;
            uint8_t *row = planes + (size_t(p) * height + y) * rowsize;
            // Pixel 10 goes to byte 1 with mask 0x80 >> 2 = 0x20. Pen bits at planecount and above
            // are lost.
            for (uint32_t x = 0; x < width; x++)
                if (from[x] & (1u << p)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    UnlockPlanePixels(lock);
}

uint32_t PackByteRun1(const uint8_t *row, uint32_t length, uint8_t *out) {
    // Without this the closing literal would still emit one byte, since c starts at 1.
    if (length == 0) return 0;
    uint32_t size = 0;
    auto literal = [&](const uint8_t *bytes, uint32_t n) {
        out[size++] = uint8_t(n - 1);
        std::memcpy(out + size, bytes, n);
        size += n;
    };
    auto run = [&](uint8_t value, uint32_t n) {
        // A run holds 2 to 128 bytes, giving controls 255 down to 129, so the no-operation value
        // 128 is never written.
        out[size++] = uint8_t(257 - n);
        out[size++] = value;
    };
    // A group: c bytes from start, the current stretch of equal bytes beginning at start + m.
    const uint8_t *start = row;
    // While not running, the m bytes before the stretch are literal data still to be written.
    // Bytes A B B B give m = 1 at the first B; the third B flushes literal A and turns the rest
    // into a run, so the output is 00 A FE B.
    uint32_t c = 1, m = 0;
    bool running = false;
    for (uint32_t i = 1; i < length; i++) {
        const uint8_t b = row[i], p = row[i - 1];
        if (!running) {
            // A literal cannot exceed 128 bytes, so the group is flushed before the new byte is
            // compared; equal bytes across this boundary are not joined.
            if (c == 128) {
                literal(start, 128);
                start = row + i, c = 1, m = 0;
            } else if (b == p && c + 1 - m == 2) {
                // Two equal bytes become a run only at the start of a group. Inside a literal they
                // stay literal, since breaking off for a pair would save nothing.
                running = m == 0;
                c++;
            } else if (b == p) {
                if (m > 0) literal(start, m);
                // The order matters: start and c both need the old m, so it is cleared after them.
                start += m, c = c + 1 - m, m = 0, running = true;
            } else {
                m = c++;
            }
        } else if (b == p && c + 1 - m <= 128) {
            c++;
        } else {
            run(p, c - m);
            start = row + i, c = 1, m = 0, running = false;
        }
    }
    // The last group is still pending when the loop ends, whichever kind it is.
    if (running)
        run(row[length - 1], c - m);
    else
        literal(start, c);
    return size;
}
