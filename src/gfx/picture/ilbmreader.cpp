// The IFF ILBM and PBM reader: a walk over the chunks up to BODY (BMHD, CMAP, CAMG, CRNG; others
// skipped), every length checked against the file, then the BODY through the bit-plane helpers and
// the conversion to pens or ARGB by display mode and transparency.
#include "gfx/picture/bitplanes.h"
#include "gfx/picture/ilbm.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Bits of the CAMG display mode word: 0x80 selects Extra-Half-Brite and 0x800 HAM.
constexpr uint32_t kCamgEhb = 0x80, kCamgHam = 0x800;
constexpr uint32_t kKeyCandidate = 0xA8A8A8, kKeyStep = 0x0F;

// Lets a unique_ptr own a ksos_AllocMem block, so the error returns in ReadIlbm need no clean-up
// of their own.
struct freemem {
    void operator()(void *p) const { ksos_FreeMem(p); }
};
template <typename T>
using memptr = std::unique_ptr<T, freemem>;

// Filled by WalkChunks. ReadIlbm and PreparePalette then change the palette in place, and colours
// that CMAP does not supply stay 0.
struct ilbmheaderinfo {
    bool bmhd = false, cmap = false, body = false;
    uint32_t width = 0, height = 0, planes = 0, masking = 0, compression = 0;
    int32_t transparentpen = -1;
    uint32_t camg = 0;
    uint32_t cmapentries = 0;
    int64_t bodysize = 0;
    uint32_t palette[256] = {};
};

uint32_t BE16(const uint8_t *p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Walks the chunks up to BODY (left at its data); 0 or ERR_LOADPICTURE2.
int WalkChunks(PictureStreamReader *in, ilbmreadinfo *r, ilbmheaderinfo *h) {
    // The first 12 bytes are the FORM id, its length and the form type. The caller has already put
    // the type into pbm.
    if (!in->Seek(12)) return ERR_LOADPICTURE2;
    for (;;) {
        uint8_t id[4];
        uint32_t length = 0;
        if (!in->ReadAll(id, 4) || !in->BE32(&length)) return 0; // no BODY
        // Chunks are padded to an even size: a length of 5 takes up 6 bytes. In 64 bits even a
        // length of 0xFFFFFFFF can be rounded up without wrapping.
        const int64_t padded = int64_t{length} + (length & 1);
        if (int64_t{length} > in->Remaining()) return ERR_LOADPICTURE2;
        if (std::memcmp(id, "BODY", 4) == 0) {
            // The walk stops here with the stream at the data, so a CMAP or CAMG placed after BODY
            // has no effect.
            h->body = true;
            h->bodysize = length;
            return 0;
        }
        // Bytes of this chunk already read; the skip at the end of the loop covers what is left.
        int64_t used = 0;
        if (std::memcmp(id, "BMHD", 4) == 0) {
            uint8_t b[20];
            if (length < 20 || !in->ReadAll(b, 20)) return ERR_LOADPICTURE2;
            used = 20;
            h->bmhd = true;
            h->width = BE16(b), h->height = BE16(b + 2);
            h->planes = b[8], h->masking = b[9], h->compression = b[10];
            const uint32_t pen = BE16(b + 12);
            // A pen of 256 or more could not index the palette, so it counts as no transparent
            // pen.
            h->transparentpen = pen < 256 ? int32_t(pen) : -1;
        } else if (std::memcmp(id, "CMAP", 4) == 0) {
            h->cmap = true;
            h->cmapentries = length / 3;
            // Entries past 256 are left to the skip, while cmapentries keeps the full count.
            const uint32_t kept = h->cmapentries < 256 ? h->cmapentries : 256;
            uint8_t rgb[768];
            if (!in->ReadAll(rgb, kept * 3)) return ERR_LOADPICTURE2;
            used = kept * 3;
            for (uint32_t i = 0; i < kept; i++)
                h->palette[i] =
                    (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
        } else if (std::memcmp(id, "CAMG", 4) == 0 && length >= 4) {
            if (!in->BE32(&h->camg)) return ERR_LOADPICTURE2;
            used = 4;
        } else if (std::memcmp(id, "CRNG", 4) == 0 && length >= 8 && r->cycles && r->cyclecount) {
            uint8_t b[8];
            if (!in->ReadAll(b, 8)) return ERR_LOADPICTURE2;
            used = 8;
            // Checked before the append, so a range too many fails the load instead of being
            // written past the caller's array.
            if (*r->cyclecount >= kMaxCycleRanges) return ERR_LOADPICTURE2;
            cyclerangeinfo &c = r->cycles[(*r->cyclecount)++];
            c.rate = uint16_t(BE16(b + 2)), c.flags = uint16_t(BE16(b + 4));
            c.low = b[6], c.high = b[7];
        }
        // The rest of the chunk and its pad byte; a missing pad byte at the very end is no fault.
        if (!in->Skip(padded - used) && !in->Skip(length - used)) return ERR_LOADPICTURE2;
    }
}

// A colour that no palette entry holds, from 0xA8A8A8 on in steps of 0x0F.
uint32_t FreeColour(const uint32_t *palette) {
    // The search ends: 256 entries can rule out at most 256 candidates, and even the 257th,
    // 0xA8B7A8, still fits in 24 bits. If the palette holds 0xA8A8A8, the next one tried is
    // 0xA8A8B7.
    uint32_t candidate = kKeyCandidate;
    for (bool clash = true; clash;) {
        clash = false;
        for (int i = 0; i < 256 && !clash; i++) clash = palette[i] == candidate;
        if (clash) candidate += kKeyStep;
    }
    return candidate;
}

// The palette and transparent colour of an ARGB picture of pens; -1 or the colour.
int32_t PreparePalette(const ilbmreadinfo *r, const ilbmheaderinfo &h, uint32_t *palette) {
    const uint32_t flags = r->flags;
    const bool keyed = flags & (LOADF_TRANSPARENCY | LOADF_KEYCOLOUR);
    if (!keyed && !r->callerpalette && r->transparentin == -1) return -1;
    // The caller's colours replace the file's from entry 0 up to the 0xFFFFFFFF mark, and later
    // entries keep the file's. This case takes precedence over the transparent colour and reports
    // none.
    if (r->callerpalette) {
        uint32_t merged[256];
        std::memcpy(merged, palette, sizeof(merged));
        for (uint32_t k = 0; k < 256 && r->callerpalette[k] != 0xFFFFFFFFu; k++)
            merged[k] = r->callerpalette[k];
        std::memcpy(palette, merged, sizeof(merged));
        return -1;
    }
    // Masking 2 means that the header's transparent pen applies. A one-plane picture uses that pen
    // whatever its masking.
    if ((h.masking == 2 || h.planes == 1) && h.transparentpen >= 0) {
        const uint32_t pen = uint32_t(h.transparentpen);
        // Here the pen keeps its own colour, which is returned, and transparentin recolours
        // another entry: with pen 0 entry 1 changes, with any other pen entry 0.
        if (h.planes == 1 && !(flags & LOADF_TRANSPARENCY)) {
            const int32_t out = int32_t(palette[pen] & 0xFFFFFF);
            if (r->transparentin != -1) palette[pen == 0 ? 1 : 0] = uint32_t(r->transparentin) & 0xFFFFFF;
            return out;
        }
        // In ARGB output only the colour marks a transparent pixel. The pen gets one that no entry
        // holds, or other pens of the same colour would become transparent too.
        if (keyed) {
            const uint32_t colour = FreeColour(palette);
            palette[pen] = colour;
            return int32_t(colour);
        }
    }
    return -1;
}

// Fills target with pens for PBM and with plane rows otherwise. The result is nonzero on success,
// unlike the error codes of ReadIlbm, and the source is limited to the BODY's length.
int DecodeBody(PictureStreamReader *in, ilbmreadinfo *r, const ilbmheaderinfo &h, uint8_t *target) {
    boundedsourceinfo source{in, h.bodysize};
    const uint32_t chunky = r->pbm ? 1 : 0;
    // Any compression value other than 0 is decoded as ByteRun1.
    if (h.compression == 0)
        return ReadIlbmBodyRaw(&source, target, h.width, h.height, h.planes, h.masking, chunky);
    if (chunky || h.planes <= 8)
        return ReadIlbmBodyByteRun1(&source, target, h.width, h.height, h.planes, h.masking, chunky);
    // 24 planes: one ByteRun1 sequence per picture row, into the row-interleaved layout.
    const uint32_t rowsize = PlaneRowSize(h.width), row = rowsize * h.planes;
    // All 24 plane rows of a picture row are unpacked in one call, so a run may cross from one
    // plane into the next.
    for (uint32_t y = 0; y < h.height; y++) {
        if (!UnpackByteRun1(&source, target + size_t(y) * row, row)) return 0;
        // With masking 1 a mask row follows the colour planes of each picture row. It is not kept,
        // so it has no target.
        if (h.masking == 1 && !UnpackByteRun1(&source, nullptr, rowsize)) return 0;
    }
    return 1;
}

} // namespace

int ReadIlbm(filestreaminfo *stream, ilbmreadinfo *r) {
    // Set before anything can fail, so the caller finds defined values after an error too.
    r->pixels = nullptr, r->palette = nullptr, r->transparentout = -1;
    if (r->cyclecount) *r->cyclecount = 0;
    SeekFileStream(stream, 0, 1);
    auto in = std::unique_ptr<PictureStreamReader>(new (std::nothrow) PictureStreamReader(stream));
    auto h = std::unique_ptr<ilbmheaderinfo>(new (std::nothrow) ilbmheaderinfo);
    if (!in || !h) return ERR_MEM;
    if (int error = WalkChunks(in.get(), r, h.get())) return error;
    const uint32_t flags = r->flags;
    // Both flags are needed: LOADF_PALETTEONLY without LOADF_PALETTE still decodes the pixels.
    const bool paletteonly = (flags & LOADF_PALETTE) && (flags & LOADF_PALETTEONLY);
    if (!h->bmhd || (!h->body && !(paletteonly && h->cmap))) return ERR_LOADPICTURE2;
    const bool ham = (h->camg & kCamgHam) != 0;
    // HAM reports 24 because its pixels come out as full colours, whatever the number of stored
    // planes.
    uint32_t depth = h->planes > 24 ? 24 : h->planes;
    if (ham) depth = 24;
    r->width = h->width, r->height = h->height, r->depth = depth;
    // A header request returns before the plane count is checked, so it succeeds even for pictures
    // that a full read refuses.
    if (flags & LOADF_HEADERONLY) return 0;
    // Sizes and plane counts this reader decodes; the rest is refused before anything is allocated.
    // A palette file has no pixels (size 0), so only the pixels' reading asks for a size.
    const uint32_t planes = h->planes;
    if (!paletteonly && (h->width == 0 || h->height == 0 || planes == 0)) return ERR_LOADPICTURE2;
    if (r->pbm ? planes > 8 : (planes > 8 && planes != 24)) return ERR_LOADPICTURE2;
    const uint64_t count = uint64_t{h->width} * h->height;
    // The product needs 64 bits: 65535 x 65535 pixels of 4 bytes are 17179344900 bytes. Pens are
    // held to the same limit although they take one byte each.
    if (!paletteonly && count * 4 > kMaxBitmapBytes) return ERR_LOADPICTURE2;
    // The upper half of the palette becomes the lower half at half brightness; with 6 planes,
    // entries 32 to 63 come from 0 to 31. The mask drops the bit that each channel shifts into the
    // next: 0xFF8040 gives 0x7FC020, then 0x7F4020.
    if ((h->camg & kCamgEhb) && depth <= 8) {
        const uint32_t half = (1u << depth) / 2;
        for (uint32_t i = 0; i < half; i++) h->palette[half + i] = (h->palette[i] >> 1) & 0x7F7F7F;
    }
    const bool penmode = flags & LOADF_PALETTE;
    // This refuses HAM as well, since its depth was set to 24 above.
    if (penmode && depth > 8) return ERR_NOPALETTE;
    if (!paletteonly) {
        const uint32_t rowsize = PlaneRowSize(h->width);
        memptr<uint8_t> planebuffer(
            r->pbm ? nullptr
                   : static_cast<uint8_t *>(ksos_AllocMem(size_t(h->height) * planes * rowsize, 1)));
        // PBM decodes straight into this buffer, bit-planes reach it through a conversion, and 24
        // planes do without it.
        memptr<uint8_t> pens(planes <= 8 ? static_cast<uint8_t *>(ksos_AllocMem(count, 1)) : nullptr);
        memptr<uint32_t> argb(penmode ? nullptr : static_cast<uint32_t *>(ksos_AllocMem(count * 4, 0)));
        if ((!r->pbm && !planebuffer) || (planes <= 8 && !pens) || (!penmode && !argb)) return ERR_MEM;
        if (!h->body || !DecodeBody(in.get(), r, *h, r->pbm ? pens.get() : planebuffer.get()))
            return ERR_LOADPICTURE2;
        // argb exists here, because pen mode was refused for depths above 8.
        if (planes == 24) {
            ConvertPlanarToChunky(planebuffer.get(), h->width, h->height, 24, rowsize,
                                  reinterpret_cast<uint8_t *>(argb.get()), h->width * 4);
            // Bytes 0, R, G, B become the word 0x00RRGGBB.
            for (uint64_t i = 0; i < count; i++) argb.get()[i] = __builtin_bswap32(argb.get()[i]);
        } else {
            if (!r->pbm)
                ConvertPlanarToChunky(planebuffer.get(), h->width, h->height, planes, rowsize, pens.get(), 0);
            if (penmode) {
                // In pen mode transparentout is a pen number, while PreparePalette returns a
                // colour.
                if ((flags & LOADF_TRANSPARENCY) && h->masking == 2) r->transparentout = h->transparentpen;
            } else if (ham) {
                (planes < 7 ? DecodeHam6 : DecodeHam8)(pens.get(), argb.get(), h->palette, h->width,
                                                       h->height);
            } else {
                // Must come before the conversion, which takes the pixels' colours from the
                // palette changed here.
                r->transparentout = PreparePalette(r, *h, h->palette);
                ConvertChunkyToArgb(pens.get(), argb.get(), h->palette, h->width, h->height);
            }
        }
        // Ownership passes to the caller. In pen mode the pointer really leads to one byte per
        // pixel.
        r->pixels = penmode ? reinterpret_cast<uint32_t *>(pens.release()) : argb.release();
    } else {
        // Without planes the depth follows from the colour count: 17 entries give 5, since 16 are
        // too few and 32 suffice. The result stays within 1 to 8.
        if (depth == 0) {
            uint32_t d = 1;
            while (d < 8 && (1u << d) < h->cmapentries) d++;
            r->depth = d;
        }
        if ((flags & LOADF_TRANSPARENCY) && h->masking == 2) r->transparentout = h->transparentpen;
    }
    if ((flags & (LOADF_WANTPALETTE | LOADF_PALETTEONLY)) && r->depth <= 8) {
        r->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (!r->palette) {
            // The pixels were released from their memptr above, so they must be freed by hand, and
            // the pointer cleared so that the caller does not free them again.
            ksos_FreeMem(r->pixels);
            r->pixels = nullptr;
            return ERR_MEM;
        }
        // The copy includes the half-bright entries, the caller's colours and the key colour set
        // above.
        std::memcpy(r->palette, h->palette, 1024);
    }
    return 0;
}
