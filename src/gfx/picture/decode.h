// The decoding front: recognises IFF ILBM and PBM, PNG, JPEG, BMP and GIF by their first bytes and
// runs the program's own reader ("inbuilt"; frame 0 of a GIF), or hands the whole file to the
// platform's decoder ("native"). The header probe answers format, size, depth, alpha and
// transparency from the first 2048 bytes and a bounded walk over chunks, markers or directories.
#pragma once

#include "core/files/filestream.h"
#include "gfx/picture/loadrequest.h"

#include <cstdint>

// The result of one decode, owned by the picture that keeps it.
struct decodedimageinfo {
    uint32_t kind;      // IMGFMT_ number; IMGFMT_NATIVE for the platform decoder's
    uint32_t *pixels;   // width x height ARGB words or pens, rows without padding (ksos_AllocMem)
    uint32_t *platform; // the platform decoder's pixels (kind IMGFMT_NATIVE)
};

enum : int { DECODE_INBUILT = 1, DECODE_NATIVE = 2 };

// 0 or an error code (ERR_LOADPICTURE2: the loader does not know the file). Outside header-only
// mode the new record is stored in *decoded.
int DecodeImageFile(filestreaminfo *stream, int mode, pictureloadinfo *request, decodedimageinfo **decoded,
                    uint32_t *width, uint32_t *height);
// 0, or ERR_LOADPICTURE2 for an unknown format or an incomplete header. *orientation must be 0 on
// entry; it receives a JPEG file's Exif orientation.
int ProbeImageHeader(filestreaminfo *stream, uint32_t *kind, uint32_t *width, uint32_t *height,
                     uint32_t *depth, uint32_t *alpha, uint32_t *transparency, uint32_t *orientation);
void FreeDecodedImage(decodedimageinfo *decoded);
uint32_t *GetDecodedImagePixels(const decodedimageinfo *decoded);
void ReplaceDecodedImagePixels(decodedimageinfo *decoded, uint32_t *buffer);

// Files the platform decoder reads are read whole; larger ones are refused.
constexpr int64_t kMaxNativeImageFile = int64_t{256} << 20;
