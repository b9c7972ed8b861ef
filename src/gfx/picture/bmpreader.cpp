// The BMP reader: file and info headers, the palette behind a 40-byte info header, and the rows from
// the bottom of the picture up, unpacked by bits per pixel or RLE8-decoded. Sizes, the palette and
// the pixel data offset are checked against the file before anything is allocated.
#include "gfx/picture/bmp.h"

#include "gfx/picture/loadrequest.h"
#include "gfx/picture/streamreader.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Fields stand in file order. With the two magic bytes, which are read separately, they cover 14 +
// 40 = 54 bytes; planes and bits take two bytes each in the file.
struct bmpheaderinfo {
    uint32_t filesize, reserved, dataoffset, infosize;
    int32_t width, height;
    uint32_t planes, bits, compression, imagesize, xres, yres, used, important;
};

// Lets unique_ptr return ksos_AllocMem blocks to their own allocator, so the early error returns
// in ReadBmp free whatever was allocated.
struct freemem {
    void operator()(void *p) const { ksos_FreeMem(p); }
};
template <typename T>
using memptr = std::unique_ptr<T, freemem>;

bool ReadHeader(PictureStreamReader *in, bmpheaderinfo *h) {
    uint32_t w = 0, hh = 0;
    // The && chain reads strictly in file order and stops at the first field that is cut short,
    // leaving the later ones as they were.
    bool ok = in->LE32(&h->filesize) && in->LE32(&h->reserved) && in->LE32(&h->dataoffset) &&
              in->LE32(&h->infosize) && in->LE32(&w) && in->LE32(&hh) && in->LE16(&h->planes) &&
              in->LE16(&h->bits) && in->LE32(&h->compression) && in->LE32(&h->imagesize) &&
              in->LE32(&h->xres) && in->LE32(&h->yres) && in->LE32(&h->used) && in->LE32(&h->important);
    h->width = int32_t(w), h->height = int32_t(hh);
    return ok;
}

// The palette behind the 40-byte info header; false when the file does not hold it.
bool ReadPalette(PictureStreamReader *in, const bmpheaderinfo &h, uint32_t *palette) {
    uint32_t count = h.used;
    // A used count of 0 means the full table for the depth.
    if (count == 0) count = h.bits == 8 ? 256 : h.bits == 4 ? 16 : h.bits == 1 ? 2 : 0;
    // Multiplying in 64 bits keeps a huge used count from wrapping to a small one that would pass
    // the check.
    if (!in->Seek(54) || uint64_t{count} * 4 > uint64_t(in->Remaining())) return false;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t e[4];
        if (!in->ReadAll(e, 4)) return false;
        // Entries are stored blue, green, red and a fourth byte that is ignored: FF 80 00 00 gives
        // 0x0080FF. Entries past 256 are read but not kept, as the table has no room for them.
        if (i < 256) palette[i] = (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
    }
    return true;
}

// RLE8 pairs into the pens (rows bottom-up); ends at end-of-bitmap, past the top row, or when the
// pixel data are used up.
void DecodeRle8(PictureStreamReader *in, const bmpheaderinfo &h, uint8_t *pens, uint8_t *row) {
    const uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
    // Matches the row length ReadBmp allocates for 8 bits. x may run into the padding, up to
    // rowsize, but store copies just width pens.
    const uint32_t rowsize = (width + 3) & ~3u;
    int64_t budget = int64_t(h.filesize) - int64_t(h.dataoffset);
    const int64_t start = in->Tell();
    uint32_t y = 0, x = 0; // y counts from the bottom row
    std::memset(row, 0, rowsize);
    auto store = [&]() {
        std::memcpy(pens + size_t(height - 1 - y) * width, row, width);
        std::memset(row, 0, rowsize);
        x = 0;
    };
    auto left = [&]() { return in->Tell() - start < budget; };
    for (;;) {
        if (!left()) break;
        const int count = in->Byte(), value = in->Byte();
        if (count < 0 || value < 0) break;
        if (count > 0) {
            // A run that is too long is cut at the row's end and does not continue on the next
            // row.
            for (int i = 0; i < count && x < rowsize; i++) row[x++] = uint8_t(value);
            continue;
        }
        if (value == 0 || value == 1) {
            // The rest of the row stays 0 (the buffer was cleared).
            if (x < width) std::memset(row + x, 0, width - x);
            store();
            // Returning as soon as y reaches height keeps height - 1 - y from wrapping in a later
            // store.
            if (value == 1 || ++y >= height) return;
            continue;
        }
        if (value == 2) {
            const int dx = in->Byte(), dy = in->Byte();
            if (dx < 0 || dy < 0) break;
            x = x + uint32_t(dx) < rowsize ? x + uint32_t(dx) : rowsize;
            if (dy > 0) {
                // store resets x, but a move upwards keeps its column. With y = 3 and dy = 2, row
                // 3 is stored and decoding goes on in row 5; nothing is written to row 4.
                const uint32_t keep = x;
                store();
                x = keep;
                y += uint32_t(dy);
                if (y >= height) return;
            }
            continue;
        }
        // An absolute run of value pens, padded to an even length.
        for (int i = 0; i < value; i++) {
            const int pen = in->Byte();
            if (pen < 0) break;
            // Pens beyond the row are still consumed, so the next pair is read from the right
            // place.
            if (x < rowsize) row[x++] = uint8_t(pen);
        }
        if (value & 1) in->Byte();
    }
    // Reached when the data run out before an end-of-bitmap code: the unfinished row is kept, with
    // 0 for the pens not decoded.
    if (y < height) store();
}

// One row of the file into pens (up to 8 bits) or ARGB words.
void UnpackRow(const uint8_t *data, uint32_t bits, uint32_t width, uint8_t *pens, uint32_t *argb) {
    switch (bits) {
    case 1:
        // The leftmost pixel is the top bit of each byte.
        for (uint32_t x = 0; x < width; x++) pens[x] = (data[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        // The high half comes first: byte 0x5A gives pens 5 and 10.
        for (uint32_t x = 0; x < width; x++) pens[x] = (x & 1) ? data[x >> 1] & 15 : data[x >> 1] >> 4;
        break;
    case 8: std::memcpy(pens, data, width); break;
    case 16:
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t v = uint32_t{data[2 * x]} | (uint32_t{data[2 * x + 1]} << 8);
            // Taken as 5 bits of red, 6 of green and 5 of blue, each moved to the top of its byte
            // without filling the low bits, so 0xFFFF becomes 0xF8FCF8 rather than full white.
            argb[x] = (((v >> 11) & 31) << 19) | (((v >> 5) & 63) << 10) | ((v & 31) << 3);
        }
        break;
    default: {
        // A step of 3 or 4 bytes; the fourth byte of a 32-bit pixel is not used.
        const uint32_t step = bits / 8;
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t *p = data + size_t(x) * step;
            argb[x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
    }
    }
}

} // namespace

int ReadBmp(filestreaminfo *stream, uint32_t flags, uint32_t *width, uint32_t *height, uint32_t *depth,
            uint32_t **pixels, uint32_t **palette) {
    *pixels = nullptr;
    if (palette) *palette = nullptr;
    auto in = std::unique_ptr<PictureStreamReader>(new (std::nothrow) PictureStreamReader(stream));
    if (!in) return ERR_MEM;
    uint8_t magic[2];
    if (!in->ReadAll(magic, 2)) return ERR_READ;
    bmpheaderinfo h{};
    if (magic[0] != 'B' || magic[1] != 'M' || !ReadHeader(in.get(), &h)) return ERR_LOADPICTURE2;
    // Answered before the size and depth checks, so a top-down file is reported with a positive
    // height although a full load rejects it. Negating in 64 bits also copes with the lowest
    // int32_t.
    if (flags & LOADF_HEADERONLY) {
        *width = uint32_t(h.width);
        *height = h.height < 0 ? uint32_t(-int64_t{h.height}) : uint32_t(h.height);
        *depth = h.bits;
        return 0;
    }
    const uint32_t bits = h.bits;
    if (h.width < 1 || h.height < 1 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return ERR_LOADPICTURE2;
    const uint32_t w = uint32_t(h.width), hh = uint32_t(h.height);
    // The limit counts four bytes per pixel even when pens are wanted. Both sides are below 2^31,
    // so the product stays within 64 bits.
    if (uint64_t{w} * hh * 4 > kMaxBitmapBytes) return ERR_LOADPICTURE2;
    // Zeroed so that pens beyond a short palette come out black.
    uint32_t table[256] = {};
    if (bits <= 8 && !ReadPalette(in.get(), h, table)) return ERR_LOADPICTURE2;
    const bool penmode = flags & LOADF_PALETTE;
    if (penmode && bits > 8) return ERR_NOPALETTE;
    const bool rle = bits == 8 && h.compression == 1;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, or 16
    // bytes.
    const uint64_t rowbytes = ((uint64_t{w} * bits + 31) / 32) * 4;
    // LOADF_PALETTEONLY counts only together with LOADF_PALETTE; *pixels then stays NULL.
    if (!(penmode && (flags & LOADF_PALETTEONLY))) {
        if (!in->Seek(h.dataoffset)) return ERR_LOADPICTURE2;
        // Rows that the file cannot hold are a read error, found before anything is allocated.
        if (!rle && rowbytes * hh > uint64_t(in->Remaining())) return ERR_READ;
        const size_t count = size_t(w) * hh;
        // Files of up to 8 bits are decoded to pens even when ARGB is wanted, and go through the
        // table once all rows are in.
        memptr<uint8_t> pens(bits <= 8 ? static_cast<uint8_t *>(ksos_AllocMem(count, 1)) : nullptr);
        memptr<uint32_t> argb(penmode ? nullptr : static_cast<uint32_t *>(ksos_AllocMem(count * 4, 0)));
        memptr<uint8_t> row(static_cast<uint8_t *>(ksos_AllocMem(size_t(rowbytes) + 4, 0)));
        if ((bits <= 8 && !pens) || (!penmode && !argb) || !row) return ERR_MEM;
        if (rle) {
            DecodeRle8(in.get(), h, pens.get(), row.get());
        } else {
            for (uint32_t y = 0; y < hh; y++) {
                // The file's first row is the bottom of the picture, so y = 0 fills line hh - 1.
                const size_t line = size_t(hh - 1 - y) * w;
                if (!in->ReadAll(row.get(), uint32_t(rowbytes))) return ERR_READ;
                UnpackRow(row.get(), bits, w, pens ? pens.get() + line : nullptr,
                          argb ? argb.get() + line : nullptr);
            }
        }
        if (!penmode && pens)
            for (size_t i = 0; i < count; i++) argb.get()[i] = table[pens.get()[i]];
        *pixels = penmode ? reinterpret_cast<uint32_t *>(pens.release()) : argb.release();
    }
    if (palette && (flags & LOADF_WANTPALETTE) && bits <= 8) {
        *palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (!*palette) {
            // The pixels were released from their memptr above, so they must be freed by hand
            // here.
            ksos_FreeMem(*pixels);
            *pixels = nullptr;
            return ERR_MEM;
        }
        std::memcpy(*palette, table, 1024);
    }
    *width = w;
    *height = hh;
    *depth = bits;
    return 0;
}
