// JPEG reading and memory encoding over libjpeg. The library's fatal-error hook long-jumps back into
// the routine that made the call; the state of every such routine is a plain heap record.
#include "gfx/picture/codecs.h"

#include "gfx/bitmap.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Size of both the decoder's read buffer and the encoder's output block.
constexpr size_t kJpegBlock = 4096;

struct jpegerrorinfo {
    // Must stay the first member: libjpeg knows only the address of pub, and JpegErrorExit casts
    // it back to the whole record.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that this hook does not return. The jump lands in the setjmp of ReadJpeg or
// EncodeJpegToMemory, which then goes straight to its cleanup.
void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<jpegerrorinfo *>(info->err)->jump, 1); }
void JpegOutputMessage(j_common_ptr) {}
void JpegEmitMessage(j_common_ptr, int) {}
void JpegResetError(j_common_ptr info) {
    info->err->num_warnings = 0;
    info->err->msg_code = 0;
}

// The standard table is filled in first because the four hooks replace entries of it. This has to
// happen before the codec object is created, since creation itself can raise an error.
void InitErrorManager(jpegerrorinfo *err) {
    jpeg_std_error(&err->pub);
    err->pub.error_exit = JpegErrorExit;
    err->pub.output_message = JpegOutputMessage;
    err->pub.emit_message = JpegEmitMessage;
    err->pub.reset_error_mgr = JpegResetError;
}

// ---- Source manager: a stream or a memory block ----

struct jpegsourceinfo {
    // First member for the same reason as in jpegerrorinfo: the callbacks cast info->src back to
    // this record.
    jpeg_source_mgr pub;
    filestreaminfo *stream;
    const uint8_t *memory;
    size_t position, size;
    JOCTET *buffer;
    // Nonzero until the first block is delivered; it tells an empty input, which is fatal, from
    // one that merely ends early.
    int startoffile;
};

void SourceInit(j_decompress_ptr info) { reinterpret_cast<jpegsourceinfo *>(info->src)->startoffile = 1; }

// Hands the library the next block of up to kJpegBlock bytes, from the stream if there is one,
// else from memory. It always returns TRUE, as it never suspends decoding.
boolean SourceFill(j_decompress_ptr info) {
    auto *src = reinterpret_cast<jpegsourceinfo *>(info->src);
    size_t n = 0;
    if (src->stream) {
        int64_t got = ReadFileStream(src->stream, src->buffer, kJpegBlock);
        // A read error is treated like the end of the data.
        n = got > 0 ? static_cast<size_t>(got) : 0;
    } else if (src->position < src->size) {
        // The last piece may be short: 10000 bytes in memory arrive as 4096, 4096 and 1808.
        n = src->size - src->position < kJpegBlock ? src->size - src->position : kJpegBlock;
        std::memcpy(src->buffer, src->memory + src->position, n);
        src->position += n;
    }
    if (n == 0) {
        if (src->startoffile) ERREXIT(info, JERR_INPUT_EMPTY);
        WARNMS(info, JWRN_JPEG_EOF);
        // A truncated file ends with a fake end-of-image marker so that decoding completes.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->startoffile = 0;
    return TRUE;
}

void SourceSkip(j_decompress_ptr info, long count) {
    auto *src = reinterpret_cast<jpegsourceinfo *>(info->src);
    if (count <= 0) return;
    // A skip may reach beyond the buffer: with 1000 bytes left and 5000 to skip, 4000 remain after
    // the first round, and the next full block of 4096 keeps 96 unread. Past the end, SourceFill
    // supplies two bytes a time, so the loop still ends.
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        SourceFill(info);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void SourceTerm(j_decompress_ptr) {}

// Needs a created decompressor, since the record and its buffer come from the permanent pool and
// are freed with it. A null stream selects the memory block.
void InstallSource(j_decompress_ptr info, filestreaminfo *stream, const uint8_t *memory, size_t size) {
    auto *src = static_cast<jpegsourceinfo *>((*info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(jpegsourceinfo)));
    info->src = &src->pub;
    src->buffer = static_cast<JOCTET *>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kJpegBlock));
    src->pub.init_source = SourceInit;
    src->pub.fill_input_buffer = SourceFill;
    src->pub.skip_input_data = SourceSkip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = SourceTerm;
    // An empty buffer makes the library call SourceFill at its first read.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->stream = stream;
    src->memory = memory;
    src->position = 0;
    src->size = size;
}

// Lives on the heap because locals changed between setjmp and longjmp have no reliable value after
// the jump, whereas this record keeps its contents.
struct jpegreadstate {
    jpeg_decompress_struct info;
    jpegerrorinfo err;
    // Stored here as soon as it is allocated, so that ReadJpeg can free it even when decoding is
    // cut short by a jump.
    uint32_t *pixels;
};

// Both four-channel kinds are decoded to CMYK, because the library does not convert them to RGB
// itself; CmykToRgb does the rest.
bool IsCmyk(const jpeg_decompress_struct *info) {
    return info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
}

// Finds the marker only if jpeg_save_markers asked for APP14 before the header was read, as
// ReadJpegBody does.
bool HasAdobeMarker(const jpeg_decompress_struct *info) {
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 14 && m->data_length >= 12 && std::memcmp(m->data, "Adobe", 5) == 0)
            return true;
    return false;
}

// Where source pixel (x, y) of a w x h picture lands for an Exif orientation, as an index into the
// upright output.
size_t OrientedIndex(uint32_t orientation, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Cases 5 to 8 swap the sides, so the output row is h long. For w = 3, h = 2 and orientation
    // 6, pixel (0, 0) goes to index 1, the top right corner, and (2, 1) to index 4, the bottom
    // left. Unknown values leave the picture as it is.
    switch (orientation) {
    case 2: return size_t{y} * w + (w - 1 - x);
    case 3: return size_t{h - 1 - y} * w + (w - 1 - x);
    case 4: return size_t{h - 1 - y} * w + x;
    case 5: return size_t{x} * h + y;
    case 6: return size_t{x} * h + (h - 1 - y);
    case 7: return size_t{w - 1 - x} * h + (h - 1 - y);
    case 8: return size_t{w - 1 - x} * h + y;
    default: return size_t{y} * w + x;
    }
}

// With inverted set, 255 means no ink, so the samples are flipped first. Inverted 255, 0, 0, 255
// becomes c 0, m 255, y 255, k 0 and yields 0xFF0000.
uint32_t CmykToRgb(const JSAMPLE *s, bool inverted) {
    uint32_t c = s[0], m = s[1], y = s[2], k = s[3];
    if (inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const uint32_t kk = 255 - k;
    return (((255 - c) * kk / 255) << 16) | (((255 - m) * kk / 255) << 8) | ((255 - y) * kk / 255);
}

// May be left by a return or by a jump out of a library call, so it frees nothing itself and holds
// no object with a destructor; ReadJpeg cleans up after both.
int ReadJpegBody(jpegreadstate *s, int headeronly, uint32_t orientation, uint32_t *width, uint32_t *height) {
    jpeg_decompress_struct *info = &s->info;
    // Has to precede the header read, during which markers are collected or dropped.
    jpeg_save_markers(info, JPEG_APP0 + 14, 256);
    jpeg_read_header(info, TRUE);
    const bool cmyk = IsCmyk(info);
    // Set after the header read, which puts in its own default, and before decompression starts.
    info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const uint32_t w = info->image_width, h = info->image_height;
    if (w < 1 || h < 1) return ERR_LOADPICTURE2;
    if (CheckBitmapSize(w, h, 4) != 0) return ERR_MEM;
    // Every output is turned upright, CMYK included, so the header probe's size always holds.
    const bool swap = orientation >= 5 && orientation <= 8;
    *width = swap ? h : w;
    *height = swap ? w : h;
    // A header probe ends here with the upright size filled in and no pixels allocated.
    if (headeronly) return 0;

    jpeg_start_decompress(info);
    const int components = info->output_components;
    // The loop below relies on these values: the pixel buffer is sized from w and h, and p
    // advances by components.
    if (info->output_width != w || info->output_height != h || components != (cmyk ? 4 : 3))
        return ERR_LOADPICTURE2;
    JSAMPARRAY row = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                w * static_cast<JDIMENSION>(components), 1);
    const bool adobe = cmyk && HasAdobeMarker(info);
    s->pixels = static_cast<uint32_t *>(ksos_AllocMem(size_t{w} * h * 4, 1));
    if (!s->pixels) return ERR_MEM;
    while (info->output_scanline < h) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const uint32_t y = info->output_scanline;
        if (jpeg_read_scanlines(info, row, 1) != 1) return ERR_LOADPICTURE2;
        const JSAMPLE *p = row[0];
        for (uint32_t x = 0; x < w; x++, p += components) {
            uint32_t colour =
                cmyk ? CmykToRgb(p, adobe) : (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            s->pixels[OrientedIndex(orientation, x, y, w, h)] = colour;
        }
    }
    jpeg_finish_decompress(info);
    return 0;
}

} // namespace

// A nonzero memorysize makes source a memory block of that size; zero makes it an open
// filestreaminfo, which stays open. On success the caller owns *pixels, which is null after a
// header probe; on failure it is null too.
int ReadJpeg(void *source, size_t memorysize, int headeronly, uint32_t orientation, uint32_t *width,
             uint32_t *height, uint32_t **pixels) {
    *pixels = nullptr;
    auto *s = static_cast<jpegreadstate *>(ksos_AllocMem(sizeof(jpegreadstate), 1));
    if (!s) return ERR_MEM;
    InitErrorManager(&s->err);
    s->info.err = &s->err.pub;
    // Overwritten only when ReadJpegBody returns, so a jump leaves this code standing as the
    // result.
    int result = ERR_LOADPICTURE2;
    if (setjmp(s->err.jump) == 0) {
        jpeg_create_decompress(&s->info);
        if (memorysize)
            InstallSource(&s->info, nullptr, static_cast<const uint8_t *>(source), memorysize);
        else
            InstallSource(&s->info, static_cast<filestreaminfo *>(source), nullptr, 0);
        result = ReadJpegBody(s, headeronly, orientation, width, height);
    }
    // Reached with or without a jump. It must run before s is freed, since both the decompressor
    // and its error manager lie inside s.
    jpeg_destroy_decompress(&s->info);
    if (result == 0)
        *pixels = s->pixels;
    else
        ksos_FreeMem(s->pixels);
    ksos_FreeMem(s);
    return result;
}

// ---- Memory encoder ----

namespace {

struct jpegencodestate {
    jpeg_compress_struct info;
    jpegerrorinfo err;
    jpeg_destination_mgr dest;
    // Belongs to the library's image pool, unlike output and row, which are separate blocks that
    // EncodeJpegToMemory has to free or hand on.
    JOCTET *block;
    uint8_t *output;
    size_t capacity, used;
    uint8_t *row;
    int nomemory;
};

// Gets from the library's pointer back to the enclosing record, since the destination callbacks
// receive nothing else.
jpegencodestate *EncodeState(j_compress_ptr info) {
    return reinterpret_cast<jpegencodestate *>(reinterpret_cast<uint8_t *>(info) -
                                               offsetof(jpegencodestate, info));
}

// Appends to the output, growing it when the data outgrows the first guess.
void Append(j_compress_ptr info, const JOCTET *data, size_t n) {
    jpegencodestate *s = EncodeState(info);
    if (s->used + n > s->capacity) {
        // Doubles, or takes the need plus one block if that is not enough: capacity 3 with 600
        // bytes to add gives 0 + 600 + 4096 = 4696.
        size_t capacity = s->capacity * 2 > s->used + n ? s->capacity * 2 : s->used + n + kJpegBlock;
        // The old block is freed only after the copy, so a failed allocation leaves s->output
        // valid for the cleanup.
        auto *grown = static_cast<uint8_t *>(ksos_AllocMem(capacity, 0));
        if (!grown) {
            s->nomemory = 1;
            ERREXIT(info, JERR_OUT_OF_MEMORY);
        }
        std::memcpy(grown, s->output, s->used);
        ksos_FreeMem(s->output);
        s->output = grown;
        s->capacity = capacity;
    }
    std::memcpy(s->output + s->used, data, n);
    s->used += n;
}

void DestInit(j_compress_ptr info) {
    jpegencodestate *s = EncodeState(info);
    s->block = static_cast<JOCTET *>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, kJpegBlock));
    s->dest.next_output_byte = s->block;
    s->dest.free_in_buffer = kJpegBlock;
}

// The library calls this when the block is full and expects the whole block to be written,
// whatever free_in_buffer says at that moment.
boolean DestEmpty(j_compress_ptr info) {
    jpegencodestate *s = EncodeState(info);
    Append(info, s->block, kJpegBlock);
    s->dest.next_output_byte = s->block;
    s->dest.free_in_buffer = kJpegBlock;
    return TRUE;
}

void DestTerm(j_compress_ptr info) {
    jpegencodestate *s = EncodeState(info);
    // The last block is usually partly filled: with 4000 bytes free, 96 are appended.
    Append(info, s->block, kJpegBlock - s->dest.free_in_buffer);
}

void EncodeBody(jpegencodestate *s, const jpegencodeinfo *r) {
    jpeg_compress_struct *info = &s->info;
    s->dest.init_destination = DestInit;
    s->dest.empty_output_buffer = DestEmpty;
    s->dest.term_destination = DestTerm;
    info->dest = &s->dest;
    info->image_width = r->width;
    info->image_height = r->height;
    const bool native = r->byteorder == JPEGORDER_NATIVE;
    info->input_components = native ? 4 : 3;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A native word 0x00RRGGBB lies in memory as blue, green, red, unused on a little-endian
    // machine, and in the reverse order on a big-endian one.
    info->in_color_space = native ? JCS_EXT_BGRX : JCS_RGB;
#else
    info->in_color_space = native ? JCS_EXT_XRGB : JCS_RGB;
#endif
    // Works from in_color_space, so that is set first; quality and sampling come after, or the
    // defaults would overwrite them.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, r->quality, TRUE);
    // Equal sampling factors for all components keep colour at full resolution instead of halving
    // it.
    if (r->fullchroma)
        for (int c = 0; c < info->num_components; c++)
            info->comp_info[c].h_samp_factor = info->comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(info, TRUE);
    if (native) {
        // The words go in as they are: the library reads the colour bytes in place.
        for (uint32_t y = 0; y < r->height; y++) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(r->pixels) + int64_t{y} * r->bytesperrow;
            JSAMPROW rows[1] = {const_cast<JSAMPROW>(p)};
            jpeg_write_scanlines(info, rows, 1);
        }
        jpeg_finish_compress(info);
        return;
    }
    // Kept in s rather than in a local so that it is freed even when a write jumps out.
    s->row = static_cast<uint8_t *>(ksos_AllocMem(size_t{r->width} * 3, 0));
    if (!s->row) {
        s->nomemory = 1;
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    }
    for (uint32_t y = 0; y < r->height; y++) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(r->pixels) + int64_t{y} * r->bytesperrow;
        uint8_t *d = s->row;
        for (uint32_t x = 0; x < r->width; x++, p += 4) {
            // Nonzero orders take bytes 1 to 3 as they lie; zero reads a whole word and splits it
            // by value, so 0x00112233 gives 11, 22, 33 on any machine.
            if (r->byteorder) {
                *d++ = p[1], *d++ = p[2], *d++ = p[3];
            } else {
                uint32_t v;
                std::memcpy(&v, p, 4);
                *d++ = static_cast<uint8_t>(v >> 16), *d++ = static_cast<uint8_t>(v >> 8),
                *d++ = static_cast<uint8_t>(v);
            }
        }
        JSAMPROW rows[1] = {s->row};
        jpeg_write_scanlines(info, rows, 1);
    }
    // Runs DestTerm, so s->used is final only after this call.
    jpeg_finish_compress(info);
}

} // namespace

// The result is preset to ERR_MEM, which thus also stands for a bad size or a library error. On
// success r->buffer belongs to the caller, to be released with FreeJpegBuffer; r->data points into
// the same memory and ends with it.
void EncodeJpegToMemory(jpegencodeinfo *r) {
    r->buffer = nullptr;
    r->data = nullptr;
    r->size = 0;
    r->result = ERR_MEM;
    if (r->width < 1 || r->height < 1 || CheckBitmapSize(r->width, r->height, 4) != 0) return;
    auto *buffer = static_cast<jpegbufferinfo *>(ksos_AllocMem(sizeof(jpegbufferinfo), 1));
    auto *s = static_cast<jpegencodestate *>(ksos_AllocMem(sizeof(jpegencodestate), 1));
    if (s) {
        // The first guess is the raw 24-bit size, 921600 bytes for 640 x 480; Append grows it if
        // needed.
        s->capacity = size_t{r->width} * 3 * r->height;
        s->output = static_cast<uint8_t *>(ksos_AllocMem(s->capacity, 0));
    }
    if (!buffer || !s || !s->output) {
        if (s) ksos_FreeMem(s->output);
        ksos_FreeMem(s);
        ksos_FreeMem(buffer);
        return;
    }
    InitErrorManager(&s->err);
    s->info.err = &s->err.pub;
    int ok = 0;
    if (setjmp(s->err.jump) == 0) {
        jpeg_create_compress(&s->info);
        EncodeBody(s, r);
        // Set only once EncodeBody has returned, after which no jump can occur.
        ok = 1;
    }
    jpeg_destroy_compress(&s->info);
    ksos_FreeMem(s->row);
    // The size is handed out in 32 bits, so a larger result is dropped as a failure.
    if (ok && s->used <= UINT32_MAX) {
        // The output block changes owner here, which is why only s itself is freed below.
        buffer->data = s->output;
        buffer->size = static_cast<uint32_t>(s->used);
        r->buffer = buffer;
        r->data = buffer->data;
        r->size = buffer->size;
        r->result = 0;
    } else {
        ksos_FreeMem(s->output);
        ksos_FreeMem(buffer);
    }
    ksos_FreeMem(s);
}

void FreeJpegBuffer(jpegbufferinfo *buffer) {
    if (!buffer) return;
    // The data goes first, as its address is stored in the record freed next.
    ksos_FreeMem(buffer->data);
    ksos_FreeMem(buffer);
}
