// The IFF ILBM writer: FORM, BMHD, a CMAP for pens, and a ByteRun1 BODY of plane-major bit-planes
// (depth planes from pens, or 24 planes from pixels). Every write is checked; the FORM length is
// patched only once everything is written.
#include "core/errors/errors.h"
#include "gfx/picture/bitplanes.h"
#include "gfx/picture/ilbm.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <memory>
#include <new>

namespace {

// Plane b of the pixels' red, 8 + b of green, 16 + b of blue.
void PixelsToPlanes(const uint32_t *pixels, uint32_t width, uint32_t height, uint8_t *planes) {
    const uint32_t rowsize = PlaneRowSize(width);
    for (uint32_t y = 0; y < height; y++) {
        const uint32_t *row = pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t c = row[x];
            // Red moves to the low byte and blue to bits 16 to 23, so bit p of value belongs to
            // plane p: pixel 0xFF0000 becomes 0x0000FF and sets planes 0 to 7.
            const uint32_t value = ((c >> 16) & 255) | (c & 0xFF00) | ((c & 255) << 16);
            // The leftmost pixel takes the top bit: x = 10 lands in byte 1 with mask 0x20. Bits
            // are only set here, not cleared, so planes must arrive zeroed.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            for (uint32_t p = 0; p < 24; p++)
                if (value & (1u << p)) planes[(size_t(p) * height + y) * rowsize + (x >> 3)] |= bit;
        }
    }
}

} // namespace

// Planes lie one after another in memory, but the file wants row 0 of each plane, then row 1, so
// the row loop is the outer one. Returns 0, ERR_MEM or ERR_WRITE.
int WriteIlbmBody(PictureStreamWriter *out, const uint8_t *planes, uint32_t width, uint32_t height,
                  uint32_t planecount) {
    out->Text("BODY");
    const int64_t lengthat = out->Tell();
    out->BE32(0);
    const uint32_t rowsize = PlaneRowSize(width);
    // Room for a row that does not compress: one control byte for each 128 bytes begun, so 200
    // bytes need 202.
    auto *packed = static_cast<uint8_t *>(ksos_AllocMem(rowsize + (rowsize + 127) / 128, 0));
    if (!packed) return ERR_MEM;
    uint64_t total = 0;
    for (uint32_t y = 0; y < height && !out->Failed(); y++) {
        for (uint32_t p = 0; p < planecount; p++) {
            const uint32_t n = PackByteRun1(planes + (size_t(p) * height + y) * rowsize, rowsize, packed);
            out->Bytes(packed, n);
            total += n;
        }
    }
    ksos_FreeMem(packed);
    // An odd chunk is followed by a pad byte that its own length leaves out: 101 packed bytes
    // store the length 101 but fill 102.
    if (total & 1) out->Byte(0);
    out->PatchBE32(lengthat, uint32_t(total));
    return out->Flush() ? 0 : ERR_WRITE;
}

int WriteIlbm(const char *file, const uint32_t *pixels, int32_t width, int32_t height, bitmapinfo *pens,
              const uint32_t *palette, uint32_t depth, int32_t transparentpen) {
    // The header stores both sizes in 16-bit fields, and the check also keeps negative values out
    // of the unsigned conversion below.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return ERR_BADDIMENSIONS;
    const uint32_t planes = pens ? (depth < 1 ? 1 : depth > 8 ? 8 : depth) : 24;
    if (pens && !palette) return ERR_BADDIMENSIONS;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    filestreaminfo *stream = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    int error = 0;
    auto out = std::unique_ptr<PictureStreamWriter>(new (std::nothrow) PictureStreamWriter(stream));
    const size_t bytes = size_t(planes) * PlaneRowSize(w) * h;
    auto *buffer = static_cast<uint8_t *>(ksos_AllocMem(bytes, 1));
    // Both allocations are tested together so that either failure still runs the common cleanup at
    // the end.
    if (!out || !buffer) error = ERR_MEM;
    if (!error) {
        PictureStreamWriter &o = *out;
        const bool keyed = pens && transparentpen >= 0;
        o.Text("FORM"), o.BE32(0), o.Text("ILBMBMHD"), o.BE32(20);
        o.BE16(w), o.BE16(h), o.BE16(0), o.BE16(0);
        o.Byte(planes), o.Byte(keyed ? 2 : 0), o.Byte(1), o.Byte(0);
        o.BE16(keyed ? uint32_t(transparentpen) : 0), o.Byte(1), o.Byte(1), o.BE16(w), o.BE16(h);
        if (pens) {
            // Three bytes for each of the 2^planes pens: 4 planes give 48. The product is even for
            // 1 to 8 planes, so no pad byte is needed. The palette must hold that many entries.
            o.Text("CMAP"), o.BE32(3u << planes);
            for (uint32_t i = 0; i < (1u << planes); i++) {
                const uint8_t rgb[3] = {uint8_t(palette[i] >> 16), uint8_t(palette[i] >> 8),
                                        uint8_t(palette[i])};
                o.Bytes(rgb, 3);
            }
            ConvertChunkyToPlanar(pens, buffer, w, h, planes);
        } else {
            PixelsToPlanes(pixels, w, h, buffer);
        }
        error = WriteIlbmBody(&o, buffer, w, h, planes);
        if (!error) {
            // The FORM length excludes its own 8-byte header and includes the BODY pad byte, so it
            // can be taken only after the body is written.
            o.PatchBE32(4, uint32_t(o.Tell() - 8));
            if (!o.Flush()) error = ERR_WRITE;
        }
    }
    out.reset();
    ksos_FreeMem(buffer);
    // The close comes first in the condition so that it runs even after an error, while the
    // earlier error code is the one kept.
    if (!CloseFileStream(stream) && !error) error = ERR_CLOSEFILE;
    if (error) SetErrorString(file);
    return error;
}
