// PNG reading and writing over libpng. Every routine that calls the library keeps its state in a
// plain record, so the long jump of the library's error callback passes no destructor.
#include "gfx/picture/codecs.h"
#include "gfx/picture/loadrequest.h"

#include "core/errors/errors.h"
#include "gfx/bitmap.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// libpng requires that its error callback does not return. The jump value 1 makes the setjmp in
// ReadPng or WritePng return nonzero, which takes their failure branch.
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

void PngReadStream(png_structp png, png_bytep data, size_t length) {
    auto *stream = static_cast<filestreaminfo *>(png_get_io_ptr(png));
    // libpng expects the whole length, so a short read, as at the end of a truncated file, is an
    // error; png_error does not return.
    if (ReadFileStream(stream, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length))
        png_error(png, "Read error!");
}

// Everything the reader holds, so that the error path can free it after a long jump.
struct pngreadstate {
    png_structp png;
    png_infop info, end;
    uint8_t *image;  // all passes of an interlaced picture, or one row
    png_bytepp rows; // row pointers into image
    uint32_t *pixels;
    uint32_t *palette;
};

void FreeReadState(pngreadstate *s) {
    ksos_FreeMem(s->image);
    ksos_FreeMem(s->rows);
    ksos_FreeMem(s->pixels);
    ksos_FreeMem(s->palette);
    png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, s->end ? &s->end : nullptr);
    ksos_FreeMem(s);
}

// The 256-entry palette of pen mode; 0 or ERR_NOPALETTE.
int BuildPenPalette(pngreadstate *s, int colourtype, int bitdepth, uint32_t flags, int32_t *transparent) {
    // The palette hangs on the state at once, so the early returns below leave it for
    // FreeReadState. Zeroed entries past the picture's own colours stay black.
    s->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * 4, 1));
    if (!s->palette) return ERR_MEM;
    if (colourtype == PNG_COLOR_TYPE_GRAY) {
        if (bitdepth > 8) return ERR_NOPALETTE;
        const uint32_t entries = 1u << bitdepth;
        for (uint32_t i = 0; i < entries; i++) {
            // Spreads the grey levels evenly over 0 to 255: at 2 bits entries is 4 and the pens
            // become 0, 85, 170 and 255.
            uint32_t v = i * 255 / (entries - 1);
            s->palette[i] = (v << 16) | (v << 8) | v;
        }
    } else if (colourtype == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int count = 0;
        if (!png_get_PLTE(s->png, s->info, &plte, &count) || count < 1) return ERR_NOPALETTE;
        for (int i = 0; i < count && i < 256; i++)
            s->palette[i] = (uint32_t{plte[i].red} << 16) | (uint32_t{plte[i].green} << 8) | plte[i].blue;
    } else {
        return ERR_NOPALETTE;
    }
    *transparent = -1;
    png_bytep trans = nullptr;
    int ntrans = 0;
    // Only a palette picture can yield a transparent pen here. The first entry with alpha 0 is
    // taken: alphas 255, 128, 0, 0 give pen 2, and a partly transparent entry does not count.
    if ((flags & LOADF_TRANSPARENCY) && colourtype == PNG_COLOR_TYPE_PALETTE &&
        png_get_tRNS(s->png, s->info, &trans, &ntrans, nullptr) && trans) {
        for (int i = 0; i < ntrans; i++) {
            if (trans[i] == 0) {
                *transparent = i;
                break;
            }
        }
    }
    return 0;
}

// Queues the conversions that bring the colour types to 8-bit RGB or RGBA, the two layouts
// ConvertRow accepts in ARGB mode. Nothing is converted until rows are read, and the calls must
// come before png_read_update_info in ReadRows.
void SetArgbTransforms(pngreadstate *s, int colourtype, int bitdepth, uint32_t flags, int32_t *transparent) {
    if (colourtype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
    *transparent = -1;
    if ((flags & LOADF_TRANSPARENCY) && png_get_valid(s->png, s->info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(s->png);
        *transparent = -2;
    }
    if ((colourtype == PNG_COLOR_TYPE_GRAY || colourtype == PNG_COLOR_TYPE_GRAY_ALPHA) && bitdepth < 8)
        png_set_expand_gray_1_2_4_to_8(s->png);
    if (bitdepth == 16) png_set_strip_16(s->png);
    if (colourtype == PNG_COLOR_TYPE_GRAY || colourtype == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s->png);
}

// One decoded row into the output; false for a layout the reader does not take.
bool ConvertRow(const uint8_t *row, int colourtype, uint32_t width, size_t rowbytes, bool pens,
                uint8_t *out) {
    // In pen mode each byte of the row is already a pen, so the row is copied as it is. Fewer
    // bytes than pixels means the row is still packed, and it is refused.
    if (pens) {
        if (rowbytes < width) return false;
        std::memcpy(out, row, width);
        return true;
    }
    auto *d = reinterpret_cast<uint32_t *>(out);
    // The top byte stays 0 for RGB: bytes 11 22 33 (hex) become 0x00112233, while the RGBA branch
    // turns 11 22 33 80 into 0x80112233.
    if (colourtype == PNG_COLOR_TYPE_RGB && rowbytes >= size_t{width} * 3) {
        for (uint32_t i = 0; i < width; i++, row += 3)
            d[i] = (uint32_t{row[0]} << 16) | (uint32_t{row[1]} << 8) | row[2];
        return true;
    }
    if (colourtype == PNG_COLOR_TYPE_RGB_ALPHA && rowbytes >= size_t{width} * 4) {
        for (uint32_t i = 0; i < width; i++, row += 4)
            d[i] = (uint32_t{row[3]} << 24) | (uint32_t{row[0]} << 16) | (uint32_t{row[1]} << 8) | row[2];
        return true;
    }
    return false;
}

// The pixel rows after the header; 0 or an error code.
int ReadRows(pngreadstate *s, uint32_t width, uint32_t height, bool pens) {
    // Interlace handling has to be requested before the update call, and the colour type and row
    // size read after it, because they then describe the converted rows rather than those in the
    // file.
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    const int colourtype = png_get_color_type(s->png, s->info);
    const size_t rowbytes = png_get_rowbytes(s->png, s->info);
    const uint32_t bpp = pens ? 1 : 4;
    // Both limits are checked before the output buffer is allocated from the file's numbers: the
    // bitmap size, and a row of at most 1 MiB (1 << 20 bytes).
    if (CheckBitmapSize(width, height, bpp) != 0 || rowbytes == 0 || rowbytes > (size_t{1} << 20))
        return ERR_MEM;
    s->pixels = static_cast<uint32_t *>(ksos_AllocMem(size_t{width} * height * bpp, 0));
    if (!s->pixels) return ERR_MEM;
    auto *out = reinterpret_cast<uint8_t *>(s->pixels);
    const size_t outrow = size_t{width} * bpp;
    // An interlaced picture spreads its pixels over several passes, so the whole image must be
    // kept until the last pass; otherwise one row buffer is reused. Being whole, the image is
    // capped at 1 GiB.
    if (passes > 1) {
        if (uint64_t{rowbytes} * height > (uint64_t{1} << 30)) return ERR_MEM;
        s->image = static_cast<uint8_t *>(ksos_AllocMem(rowbytes * height, 1));
        s->rows = static_cast<png_bytepp>(ksos_AllocMem(sizeof(png_bytep) * height, 0));
        if (!s->image || !s->rows) return ERR_MEM;
        for (uint32_t y = 0; y < height; y++) s->rows[y] = s->image + rowbytes * y;
        png_read_image(s->png, s->rows);
        for (uint32_t y = 0; y < height; y++)
            if (!ConvertRow(s->rows[y], colourtype, width, rowbytes, pens, out + outrow * y))
                return ERR_LOADPICTURE2;
    } else {
        s->image = static_cast<uint8_t *>(ksos_AllocMem(rowbytes, 1));
        if (!s->image) return ERR_MEM;
        for (uint32_t y = 0; y < height; y++) {
            png_read_row(s->png, s->image, nullptr);
            if (!ConvertRow(s->image, colourtype, width, rowbytes, pens, out + outrow * y))
                return ERR_LOADPICTURE2;
        }
    }
    png_read_end(s->png, s->end);
    return 0;
}

// The body of ReadPng after setjmp: libpng errors land in ReadPng's error branch.
int ReadPngBody(pngreadstate *s, filestreaminfo *stream, uint32_t flags, pngreadinfo *out) {
    png_set_read_fn(s->png, stream, PngReadStream);
    png_read_info(s->png, s->info);
    png_uint_32 width = 0, height = 0;
    int bitdepth = 0, colourtype = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &width, &height, &bitdepth, &colourtype, &interlace, nullptr, nullptr);
    if (width < 1 || height < 1) return ERR_LOADPICTURE2;
    out->width = width;
    out->height = height;
    // Grey and palette pictures report bits per sample, so a 4-bit palette gives 4; the other
    // types give 24 or 32 whatever their sample size, so 16-bit RGB is also 24.
    out->depth = (colourtype == PNG_COLOR_TYPE_GRAY || colourtype == PNG_COLOR_TYPE_PALETTE) ? bitdepth
                 : colourtype == PNG_COLOR_TYPE_RGB_ALPHA                                    ? 32
                                                                                             : 24;
    if (flags & LOADF_HEADERONLY) {
        out->alpha = colourtype == PNG_COLOR_TYPE_RGB_ALPHA;
        return 0;
    }
    const bool pens = flags & LOADF_PALETTE;
    if (pens) {
        if (int error = BuildPenPalette(s, colourtype, bitdepth, flags, &out->transparent)) return error;
        // Makes libpng unpack small pens to one byte each. Ten 2-bit pens fill 3 bytes in the
        // file, and without unpacking ConvertRow would refuse that row.
        if (bitdepth < 8) png_set_packing(s->png);
    } else {
        SetArgbTransforms(s, colourtype, bitdepth, flags, &out->transparent);
    }
    // This tests the colour type of the file header. In ARGB mode, transparency from a tRNS chunk
    // leaves alpha at 0 and shows as transparent -2.
    out->alpha = colourtype == PNG_COLOR_TYPE_GRAY_ALPHA || colourtype == PNG_COLOR_TYPE_RGB_ALPHA;
    if (!(pens && (flags & LOADF_PALETTEONLY)))
        if (int error = ReadRows(s, width, height, pens)) return error;
    if (pens && (flags & LOADF_PALETTEONLY)) out->alpha = 0;
    // Ownership moves to the caller: the pointer in s is cleared so that FreeReadState does not
    // free what out now holds. An unwanted palette stays in s and is freed there. The pixels below
    // move the same way.
    if (pens && (flags & LOADF_WANTPALETTE) && out->depth <= 8) {
        out->palette = s->palette;
        s->palette = nullptr;
    }
    out->pixels = s->pixels;
    s->pixels = nullptr;
    return 0;
}

} // namespace

int ReadPng(filestreaminfo *stream, uint32_t flags, pngreadinfo *out) {
    *out = {};
    // 0 would be a valid pen, so the absence of one has to be set as -1.
    out->transparent = -1;
    // The state lives on the heap: what the library changes before a long jump stays valid.
    auto *s = static_cast<pngreadstate *>(ksos_AllocMem(sizeof(pngreadstate), 1));
    if (!s) return ERR_MEM;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (s->png) {
        s->info = png_create_info_struct(s->png);
        s->end = png_create_info_struct(s->png);
    }
    if (!s->png || !s->info || !s->end) {
        FreeReadState(s);
        return ERR_MEM;
    }
    // Set before setjmp and untouched until ReadPngBody returns, so after a long jump result still
    // holds this error.
    int result = ERR_LOADPICTURE2;
    if (setjmp(png_jmpbuf(s->png)) == 0) result = ReadPngBody(s, stream, flags, out);
    if (result != 0) {
        ksos_FreeMem(out->pixels);
        ksos_FreeMem(out->palette);
        out->pixels = nullptr;
        out->palette = nullptr;
    }
    FreeReadState(s);
    return result;
}

// ---- Writing ----

namespace {

void PngWriteStream(png_structp png, png_bytep data, size_t length) {
    auto *stream = static_cast<filestreaminfo *>(png_get_io_ptr(png));
    if (WriteFileStream(stream, data, static_cast<int64_t>(length)) != static_cast<int64_t>(length))
        png_error(png, "Write error!");
}

void PngFlushStream(png_structp png) { FlushFileStream(static_cast<filestreaminfo *>(png_get_io_ptr(png))); }

struct pngwritestate {
    png_structp png;
    png_infop info;
    filestreaminfo *stream;
    uint8_t *row;
};

// Rounds up to a depth a PNG palette may have: 0 and 1 give 1, 2 stays 2, 3 and 4 give 4, anything
// higher gives 8.
uint32_t PngBitDepth(uint32_t depth) { return depth <= 2 ? (depth < 1 ? 1 : depth) : depth <= 4 ? 4 : 8; }

void WritePngBody(pngwritestate *s, pngwriteinfo *r) {
    png_set_write_fn(s->png, s->stream, PngWriteStream, PngFlushStream);
    int colourtype = r->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    uint32_t bitdepth = 8;
    if (r->pens) {
        bitdepth = PngBitDepth(r->depth);
        png_color plte[256];
        // The palette is read to the rounded depth, not to the colours in use: depth 3 becomes 4
        // bits, so r->palette must hold 16 entries.
        const uint32_t entries = 1u << bitdepth;
        for (uint32_t i = 0; i < entries; i++) {
            plte[i].red = static_cast<png_byte>(r->palette[i] >> 16);
            plte[i].green = static_cast<png_byte>(r->palette[i] >> 8);
            plte[i].blue = static_cast<png_byte>(r->palette[i]);
        }
        png_set_PLTE(s->png, s->info, plte, static_cast<int>(entries));
        colourtype = PNG_COLOR_TYPE_PALETTE;
        if (r->transparentpen >= 0 && r->transparentpen < 256) {
            png_byte trans[256];
            // Alpha values are written only up to the transparent pen, as PNG treats later entries
            // as opaque: pen 3 writes 255, 255, 255, 0.
            std::memset(trans, 255, sizeof(trans));
            trans[r->transparentpen] = 0;
            png_set_tRNS(s->png, s->info, trans, r->transparentpen + 1, nullptr);
        }
    }
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(r->width), static_cast<png_uint_32>(r->height),
                 static_cast<int>(bitdepth), colourtype, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    s->row = static_cast<uint8_t *>(ksos_AllocMem(size_t(r->width) * 4, 1));
    if (!s->row) png_error(s->png, "Out of memory!");
    for (int32_t y = 0; y < r->height; y++) {
        if (r->pens) {
            PackPixelRows(r->pens + int64_t{y} * r->penbytesperrow, s->row, r->width,
                          static_cast<int32_t>(bitdepth));
        } else {
            const auto *p = reinterpret_cast<const uint32_t *>(reinterpret_cast<const uint8_t *>(r->pixels) +
                                                               int64_t{y} * r->pixelbytesperrow);
            uint8_t *d = s->row;
            for (int32_t x = 0; x < r->width; x++) {
                *d++ = static_cast<uint8_t>(p[x] >> 16);
                *d++ = static_cast<uint8_t>(p[x] >> 8);
                *d++ = static_cast<uint8_t>(p[x]);
                if (r->alpha) *d++ = static_cast<uint8_t>(p[x] >> 24);
            }
        }
        png_write_row(s->png, s->row);
    }
    png_write_end(s->png, s->info);
}

} // namespace

void WritePng(pngwriteinfo *r) {
    r->result = 0;
    if (r->width < 1 || r->height < 1 || CheckBitmapSize(uint32_t(r->width), uint32_t(r->height), 4) != 0 ||
        (r->pens && !r->palette) || (!r->pens && !r->pixels)) {
        r->result = ERR_MEM;
        return;
    }
    auto *s = static_cast<pngwritestate *>(ksos_AllocMem(sizeof(pngwritestate), 1));
    if (!s) {
        r->result = ERR_MEM;
        return;
    }
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (s->png) s->info = png_create_info_struct(s->png);
    if (!s->png || !s->info) {
        r->result = ERR_MEM;
    } else if (!(s->stream = OpenFileStream(r->file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr))) {
        SetErrorString(r->file);
        r->result = ERR_WRITEFILE;
    } else if (setjmp(png_jmpbuf(s->png)) == 0) {
        WritePngBody(s, r);
    } else {
        r->result = ERR_MEM;
    }
    // The stream is closed after failures too, but a failed close is reported only when nothing
    // failed earlier, so the first error is kept.
    if (s->stream && !CloseFileStream(s->stream) && r->result == 0) {
        SetErrorString(r->file);
        r->result = ERR_CLOSEFILE;
    }
    ksos_FreeMem(s->row);
    png_destroy_write_struct(&s->png, &s->info);
    ksos_FreeMem(s);
}

// Packs one-byte pens with the leftmost pixel in the highest bits, as PNG wants them. Pens are not
// masked, so each must fit in bits or it spills into its neighbour. The destination needs width /
// perbyte bytes, rounded up; other depths write nothing.
void PackPixelRows(const uint8_t *pens, uint8_t *destination, int32_t width, int32_t bits) {
    if (bits == 8) {
        std::memcpy(destination, pens, size_t(width));
        return;
    }
    if (bits != 1 && bits != 2 && bits != 4) return;
    const int32_t perbyte = 8 / bits;
    for (int32_t i = 0; i < width; i += perbyte) {
        uint8_t byte = 0;
        for (int32_t k = 0; k < perbyte; k++) {
            // Pixels past the width pad the last byte with 0: pens 1, 2, 3 at 2 bits give 64 + 32
            // + 12 + 0 = 108.
            uint8_t pen = i + k < width ? pens[i + k] : 0;
            byte = static_cast<uint8_t>(byte | (pen << (8 - bits * (k + 1))));
        }
        destination[i / perbyte] = byte;
    }
}
