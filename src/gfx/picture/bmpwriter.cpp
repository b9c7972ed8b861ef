// The BMP writer: a 40-byte info header, a palette of 2^bits entries for pen files, the rows from the
// bottom of the picture up padded to four bytes, and two closing zero bytes that the file size field
// counts. Every write is checked.
#include "core/errors/errors.h"
#include "gfx/picture/bmp.h"
#include "gfx/picture/codecs.h"
#include "gfx/picture/streamwriter.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <memory>
#include <new>

namespace {

// Pens are stored with 1, 4 or 8 bits, so other depths round up: 3 becomes 4 and 5 becomes 8. The
// caller's palette must then hold 16 or 256 entries, because WriteBmp reads 2^bits of them.
uint32_t BitsForDepth(const bitmapinfo *pens, uint32_t depth) {
    if (!pens) return 24;
    return depth <= 1 ? 1 : depth <= 4 ? 4 : 8;
}

// Returns only the lock error. A failed write just ends the loop, and WriteBmp learns of it from
// Flush.
int WriteRows(PictureStreamWriter *out, const uint32_t *pixels, int32_t width, int32_t height,
              bitmapinfo *pens, uint32_t bits, uint8_t *row, uint32_t rowsize) {
    uint8_t *penpixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = 0;
    if (pens && !(lock = LockPlanePixels(pens, &penpixels, &bytesperrow, 0))) return ERR_LOCKBMAP;
    for (int32_t y = height - 1; y >= 0; y--) {
        if (pens) {
            PackPixelRows(penpixels + size_t(y) * bytesperrow, row, width, int32_t(bits));
        } else {
            const uint32_t *p = pixels + size_t(y) * size_t(width);
            for (int32_t x = 0; x < width; x++) {
                // Stores blue, green, red and drops alpha: 0xFF112233 becomes 33 22 11. The
                // padding behind 3 * width is not touched here and keeps the zeros from the
                // allocation.
                row[3 * x] = uint8_t(p[x]), row[3 * x + 1] = uint8_t(p[x] >> 8),
                        row[3 * x + 2] = uint8_t(p[x] >> 16);
            }
        }
        out->Bytes(row, rowsize);
        if (out->Failed()) break;
    }
    if (lock) UnlockPlanePixels(lock);
    return 0;
}

} // namespace

int WriteBmp(const char *file, const uint32_t *pixels, int32_t width, int32_t height, bitmapinfo *pens,
             const uint32_t *palette, uint32_t depth) {
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    const uint32_t bits = BitsForDepth(pens, depth);
    // Rounds up to whole 32-bit words: 5 pixels of 24 bits give (120 + 31) / 32 = 4 words, 16
    // bytes for 15 bytes of colour.
    const uint64_t rowsize = ((uint64_t(width) * bits + 31) / 32) * 4;
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    const uint64_t filesize = 54 + 4 * uint64_t{entries} + rowsize * uint64_t(height) + 2;
    // Refused before the file is opened. The limit also keeps the later casts of filesize and
    // rowsize to 32 bits lossless.
    if (filesize > UINT32_MAX || (pens && !palette)) return ERR_BADDIMENSIONS;
    filestreaminfo *stream = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    int error = 0;
    auto *row = static_cast<uint8_t *>(ksos_AllocMem(size_t(rowsize), 1));
    auto out = std::unique_ptr<PictureStreamWriter>(new (std::nothrow) PictureStreamWriter(stream));
    if (!row || !out) error = ERR_MEM;
    if (!error) {
        PictureStreamWriter &o = *out;
        o.Text("BM");
        o.LE32(uint32_t(filesize)), o.LE32(0), o.LE32(54 + 4 * entries);
        o.LE32(40), o.LE32(uint32_t(width)), o.LE32(uint32_t(height));
        o.LE16(1), o.LE16(bits);
        for (int i = 0; i < 6; i++) o.LE32(0);
        for (uint32_t i = 0; i < entries; i++) o.LE32(palette[i] & 0xFFFFFF);
        error = WriteRows(&o, pixels, width, height, pens, bits, row, uint32_t(rowsize));
        o.LE16(0);
        // An error from WriteRows came first and is the one kept.
        if (!o.Flush() && !error) error = ERR_WRITE;
    }
    // The writer was built on the stream, so it goes before the stream is closed.
    out.reset();
    if (!CloseFileStream(stream) && !error) error = ERR_CLOSEFILE;
    ksos_FreeMem(row);
    if (error) SetErrorString(file);
    return error;
}
