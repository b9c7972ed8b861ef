// The decoding front: format recognition by the first bytes, the readers of the "inbuilt" loader and
// the hand-over of whole files to the platform decoder for the "native" loader.
#include "gfx/picture/decode.h"

#include "gfx/picture/bmp.h"
#include "gfx/picture/codecs.h"
#include "gfx/picture/gif.h"
#include "gfx/picture/ilbm.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The whole file for the platform decoder, or NULL (ERR_MEM, or ERR_LOADPICTURE2 beyond the limit).
uint8_t *ReadWholeStream(filestreaminfo *stream, size_t *size, int *error) {
    // Reads from the start into a buffer of the reported size, or of 64 KB when the size is not
    // known, and doubles it whenever it is full. The caller frees the result with ksos_FreeMem.
    SeekFileStream(stream, 0, 1);
    int64_t known = GetFileStreamSize(stream);
    size_t capacity = known > 0 && known <= kMaxNativeImageFile ? static_cast<size_t>(known) : 65536;
    if (known > kMaxNativeImageFile) {
        *error = ERR_LOADPICTURE2;
        return nullptr;
    }
    auto *data = static_cast<uint8_t *>(ksos_AllocMem(capacity, 0));
    size_t used = 0;
    for (;;) {
        // Catches a failed first allocation as well as a failed enlargement, which comes back here
        // through the continue below.
        if (!data) {
            *error = ERR_MEM;
            return nullptr;
        }
        // A full buffer grows before the end of the file has been seen. With a reported size of
        // 1000 the first read may fill all 1000 bytes; the buffer then becomes 2000, and the next
        // read returns 0 and ends the loop.
        if (used == capacity) {
            if (capacity >= static_cast<size_t>(kMaxNativeImageFile)) {
                ksos_FreeMem(data);
                *error = ERR_LOADPICTURE2;
                return nullptr;
            }
            auto *grown = static_cast<uint8_t *>(ksos_AllocMem(capacity * 2, 0));
            if (grown) std::memcpy(grown, data, used);
            // The old buffer is freed whether or not the new one was obtained; the test at the top
            // of the loop then reports the failure.
            ksos_FreeMem(data);
            data = grown;
            capacity *= 2;
            continue;
        }
        int64_t got = ReadFileStream(stream, data + used, static_cast<int64_t>(capacity - used));
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    *size = used;
    return data;
}

// The file's bytes are needed only during the decoding and are freed before its result is tested,
// so both outcomes release them. The pixels remain the platform's, and the caller must set the
// kind to IMGFMT_NATIVE for FreeDecodedImage to release them.
int DecodeNative(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded, uint32_t *width,
                 uint32_t *height) {
    size_t size = 0;
    int error = 0;
    uint8_t *data = ReadWholeStream(stream, &size, &error);
    if (!data) return error;
    ksos_decodedimage image{};
    error = ksos_DecodeImage(data, size, request->flags, &image);
    ksos_FreeMem(data);
    if (error) return error;
    decoded->platform = image.pixels;
    *width = image.width;
    *height = image.height;
    request->depth = image.depth;
    request->alpha = image.alpha;
    return 0;
}

// The format by the first 64 bytes (zeros behind a shorter file).
uint32_t RecogniseFormat(const uint8_t *b) {
    // Bytes 4 to 7 hold the length of the FORM chunk and are passed over; the type at byte 8
    // decides.
    if (std::memcmp(b, "FORM", 4) == 0 &&
        (std::memcmp(b + 8, "ILBM", 4) == 0 || std::memcmp(b + 8, "PBM ", 4) == 0))
        return IMGFMT_ILBM;
    if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) return IMGFMT_PNG;
    if (b[0] == 0xFF && b[1] == 0xD8) return IMGFMT_JPEG;
    if (b[0] == 'B' && b[1] == 'M') return IMGFMT_BMP;
    if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) return IMGFMT_GIF;
    return IMGFMT_UNKNOWN;
}

int DecodePng(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded, uint32_t *width,
              uint32_t *height, uint32_t **palette, int32_t *transparent) {
    pngreadinfo out{};
    int error = ReadPng(stream, request->flags, &out);
    if (error) return error;
    *width = out.width;
    *height = out.height;
    request->depth = out.depth;
    request->alpha = out.alpha;
    decoded->pixels = out.pixels;
    *palette = out.palette;
    *transparent = out.transparent;
    return 0;
}

int DecodeJpeg(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded, uint32_t *width,
               uint32_t *height) {
    const uint32_t flags = request->flags;
    // The JPEG reader delivers colour words and no pens, so a request for pens is refused before
    // any decoding. A header-only request needs no pixels and goes on.
    if ((flags & LOADF_PALETTE) && !(flags & LOADF_HEADERONLY)) return ERR_NOPALETTE;
    uint32_t kind, w, h, depth, alpha, transparency, orientation = 0;
    // Run only for the orientation, which must be 0 on entry; the other answers are dropped. The
    // probe moves the stream, hence the seek to the start before ReadJpeg.
    ProbeImageHeader(stream, &kind, &w, &h, &depth, &alpha, &transparency, &orientation);
    SeekFileStream(stream, 0, 1);
    int error =
        ReadJpeg(stream, 0, (flags & LOADF_HEADERONLY) ? 1 : 0, orientation, width, height, &decoded->pixels);
    if (error) return error;
    request->depth = 24;
    request->alpha = 0;
    return 0;
}

// Frame 0 of a GIF; the reader leaves the stream open and, with loadtransparency, starts the canvas
// transparent black.
int DecodeGif(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded, uint32_t *width,
              uint32_t *height, uint32_t **palette, int32_t *transparent) {
    // CloseGifReader would close the stream without GIFF_KEEPSTREAM, but the stream belongs to the
    // caller of DecodeImageFile.
    const uint32_t flags = request->flags | GIFF_KEEPSTREAM | GIFF_CLEARCANVAS;
    gifreaderinfo *reader = OpenGifReader(stream, flags, width, height, &request->depth, nullptr);
    if (!reader) return ERR_LOADPICTURE2;
    request->alpha = 0;
    // OpenGifReader has already filled in the size and depth. It builds no frame table in this
    // mode, so frame 0 could not be asked for.
    if (flags & LOADF_HEADERONLY) {
        CloseGifReader(reader);
        return 0;
    }
    decoded->pixels = DecodeGifFrame(reader, 0, palette, &request->depth, transparent);
    CloseGifReader(reader);
    // In palette-only mode DecodeGifFrame returns no pixels even when it succeeds, so there the
    // palette shows whether it worked.
    if (decoded->pixels || (*palette && (flags & LOADF_PALETTEONLY))) return 0;
    return ERR_LOADPICTURE2;
}

// IFF ILBM or PBM; the request's palette is the caller's list of colours (ended by -1) and its
// colour-cycling table receives the CRNG ranges.
int DecodeIlbm(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded, uint32_t *width,
               uint32_t *height, uint32_t **palette, int32_t *transparent, bool pbm) {
    ilbmreadinfo r{};
    r.flags = request->flags;
    r.pbm = pbm ? 1 : 0;
    r.callerpalette = request->palette;
    // -1 tells the reader that no transparent colour is imposed.
    r.transparentin = (request->flags & LOADF_IMPOSECOLOUR) ? int32_t(request->transparentin) : -1;
    r.cycles = request->cycles;
    r.cyclecount = &request->cyclecount;
    const int error = ReadIlbm(stream, &r);
    if (error) return error;
    *width = r.width, *height = r.height;
    request->depth = r.depth;
    request->alpha = 0;
    decoded->pixels = r.pixels;
    *palette = r.palette;
    *transparent = r.transparentout;
    return 0;
}

// The inbuilt readers.
int DecodeInbuilt(filestreaminfo *stream, pictureloadinfo *request, decodedimageinfo *decoded,
                  uint32_t *width, uint32_t *height, uint32_t **palette, int32_t *transparent) {
    // The zeros matter for files shorter than 64 bytes: the comparisons in RecogniseFormat then
    // meet defined bytes that match no signature.
    uint8_t head[64] = {};
    SeekFileStream(stream, 0, 1);
    ReadFileStream(stream, head, sizeof(head));
    decoded->kind = RecogniseFormat(head);
    // The readers start at the stream's current position, so the bytes read for recognition are
    // given back.
    SeekFileStream(stream, 0, 1);
    switch (decoded->kind) {
    case IMGFMT_PNG: return DecodePng(stream, request, decoded, width, height, palette, transparent);
    case IMGFMT_JPEG: return DecodeJpeg(stream, request, decoded, width, height);
    case IMGFMT_ILBM:
        // Both IFF types share IMGFMT_ILBM, so the type is compared again to tell PBM from ILBM.
        return DecodeIlbm(stream, request, decoded, width, height, palette, transparent,
                          std::memcmp(head + 8, "PBM ", 4) == 0);
    case IMGFMT_BMP:
        request->alpha = 0;
        // BMP reports no transparent pen; the caller's -1 stands.
        return ReadBmp(stream, request->flags, width, height, &request->depth, &decoded->pixels, palette);
    case IMGFMT_GIF: return DecodeGif(stream, request, decoded, width, height, palette, transparent);
    default: return ERR_LOADPICTURE2;
    }
}

} // namespace

// Decodes into a fresh record and publishes it, the palette and the transparent pen only after
// success. On failure *decoded and request->palette keep their old values, though other fields of
// the request may already have changed.
int DecodeImageFile(filestreaminfo *stream, int mode, pictureloadinfo *request, decodedimageinfo **decoded,
                    uint32_t *width, uint32_t *height) {
    *width = 0;
    *height = 0;
    uint32_t *palette = nullptr;
    int32_t transparent = -1;
    // Cleared memory leaves both pixel pointers NULL, so FreeDecodedImage can take the record
    // after a failure at any stage.
    auto *record = static_cast<decodedimageinfo *>(ksos_AllocMem(sizeof(decodedimageinfo), 1));
    if (!record) return ERR_MEM;
    record->kind = IMGFMT_UNKNOWN;
    const bool headeronly = request->flags & LOADF_HEADERONLY;
    int error;
    if (mode == DECODE_NATIVE) {
        error = DecodeNative(stream, request, record, width, height);
        if (!error) {
            // Set only after success, because this kind makes FreeDecodedImage release platform
            // pixels.
            record->kind = IMGFMT_NATIVE;
            request->loaderused = LOADER_NATIVE;
        }
    } else {
        uint32_t orientation = 0;
        // Shortcut for header-only requests: the probe writes straight into the request, and its
        // palette, transparentout and loaderused stay as they were. If the probe fails, the full
        // reader gets its turn in header-only mode.
        if (headeronly && ProbeImageHeader(stream, &request->format, width, height, &request->depth,
                                           &request->alpha, &request->transparency, &orientation) == 0) {
            ksos_FreeMem(record);
            return 0;
        }
        error = DecodeInbuilt(stream, request, record, width, height, &palette, &transparent);
        if (!error) request->loaderused = nullptr;
    }
    if (error) {
        FreeDecodedImage(record);
        ksos_FreeMem(palette);
        return error;
    }
    request->format = record->kind;
    if (headeronly) {
        FreeDecodedImage(record);
    } else {
        *decoded = record;
    }
    // The field changes its role here. Until now it was the caller's colour list, which DecodeIlbm
    // reads; from now on it is the newly allocated palette, or NULL. The old list is not freed.
    request->palette = palette;
    request->transparentout = transparent;
    return 0;
}

// The kind alone decides whether platform pixels are released, so it must agree with the pointers.
// NULL is accepted.
void FreeDecodedImage(decodedimageinfo *decoded) {
    if (!decoded) return;
    if (decoded->kind == IMGFMT_NATIVE) ksos_FreeDecodedImage(decoded->platform);
    ksos_FreeMem(decoded->pixels);
    ksos_FreeMem(decoded);
}

uint32_t *GetDecodedImagePixels(const decodedimageinfo *decoded) {
    return decoded->kind == IMGFMT_NATIVE ? ksos_GetDecodedPixels(decoded->platform) : decoded->pixels;
}

// Takes over the buffer, which must come from ksos_AllocMem and must not be the current pixels,
// since those are freed first. The kind becomes IMGFMT_UNKNOWN so that GetDecodedImagePixels and
// FreeDecodedImage turn to the new buffer even if the picture came from the platform decoder.
void ReplaceDecodedImagePixels(decodedimageinfo *decoded, uint32_t *buffer) {
    if (decoded->kind == IMGFMT_NATIVE) ksos_FreeDecodedImage(decoded->platform);
    ksos_FreeMem(decoded->pixels);
    decoded->platform = nullptr;
    decoded->pixels = buffer;
    decoded->kind = IMGFMT_UNKNOWN;
}
