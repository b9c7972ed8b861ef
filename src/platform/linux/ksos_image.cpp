// The platform image decoder (the "native" picture loader): a whole picture file in memory becomes
// 0xAARRGGBB words. PNG goes through libpng's simplified reader, JPEG through libjpeg straight into
// B, G, R, A bytes, and every other format FFmpeg's image decoders know (TIFF, WebP, ...) through
// libavformat and libavcodec. BMP, GIF and IFF ILBM are left to their own readers.
#include "platform/os/ksos.h"

#include "platform/linux/ksos_ffmpeg.h"
#include "vm/vm_errcodes.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace {

// The limits every bitmap of the runtime keeps: no side beyond 32767 pixels, at most 1 GiB.
bool SizeAllowed(uint64_t width, uint64_t height) {
    // Sides are tested before the product, so a negative int cast to uint64_t by a caller already
    // fails here and the multiplication can't overflow. 16384 x 16384 x 4 is exactly 1 GiB and
    // passes; 32767 x 32767 passes the side limits but fails the byte limit.
    return width >= 1 && height >= 1 && width <= 32767 && height <= 32767 &&
           width * height * 4 <= (uint64_t{1} << 30);
}

uint32_t *AllocPixels(uint32_t width, uint32_t height) {
    return static_cast<uint32_t *>(ksos_AllocMem(size_t{width} * height * 4, 1));
}

// Pictures without transparency keep a zero top byte: an opaque 0xFF102030 from a decoder becomes
// 0x00102030.
void ClearAlphaBytes(uint32_t *pixels, size_t count) {
    for (size_t i = 0; i < count; i++) pixels[i] &= 0xFFFFFF;
}

// ---- PNG ----

int DecodePng(const uint8_t *data, size_t size, uint32_t flags, ksos_decodedimage *out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return ERR_LOADPICTURE2;
    // Read before image.format is overwritten with the output format below, which has an alpha
    // channel for every picture.
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    if (!SizeAllowed(image.width, image.height)) {
        png_image_free(&image);
        return ERR_LOADPICTURE2;
    }
    out->width = image.width, out->height = image.height;
    out->alpha = alpha, out->depth = alpha ? 32 : 24;
    // Bit 0x80 asks for size and depth only. out->pixels stays null, and the read that was begun
    // must be released by hand.
    if (flags & 0x80) {
        png_image_free(&image);
        return 0;
    }
    image.format = PNG_FORMAT_BGRA; // the bytes of little-endian 0xAARRGGBB words
    uint32_t *pixels = AllocPixels(image.width, image.height);
    if (!pixels) {
        png_image_free(&image);
        return ERR_MEM;
    }
    // libpng releases its read state here on success and on failure, so neither path calls
    // png_image_free. The stride counts components, which are single bytes in this format: width *
    // 4.
    if (!png_image_finish_read(&image, nullptr, pixels, static_cast<png_int_32>(image.width * 4), nullptr)) {
        ksos_FreeMem(pixels);
        return ERR_LOADPICTURE2;
    }
    if (!alpha) ClearAlphaBytes(pixels, size_t{image.width} * image.height);
    out->pixels = pixels;
    return 0;
}

// ---- JPEG (RGB and grey; CMYK goes to FFmpeg) ----

struct jpegstate {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    jmp_buf jump;
    // Kept here rather than in a local, so that DecodeJpeg can still free the buffer after a
    // longjmp out of DecodeJpegBody.
    uint32_t *pixels;
    int cmyk;
};

// libjpeg requires that error_exit never returns. The enclosing jpegstate is found by stepping
// back from its info member, and control resumes at the setjmp in DecodeJpeg.
void JpegFail(j_common_ptr info) {
    longjmp(
        reinterpret_cast<jpegstate *>(reinterpret_cast<uint8_t *>(info) - offsetof(jpegstate, info))->jump,
        1);
}
// Replaces libjpeg's default handler, which prints messages to stderr.
void JpegQuiet(j_common_ptr) {}

// Must run under DecodeJpeg's setjmp: any libjpeg call here may jump out and skip the rest, so
// whatever needs freeing has to hang on s.
int DecodeJpegBody(jpegstate *s, const uint8_t *data, size_t size, uint32_t flags, ksos_decodedimage *out) {
    jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s->info, TRUE);
    if (s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK) {
        s->cmyk = 1;
        return ERR_LOADPICTURE2;
    }
    if (!SizeAllowed(s->info.image_width, s->info.image_height)) return ERR_LOADPICTURE2;
    out->width = s->info.image_width, out->height = s->info.image_height;
    out->depth = 24, out->alpha = 0;
    if (flags & 0x80) return 0;
    // Has to stand between the two calls: jpeg_read_header sets a default output colour space, and
    // jpeg_start_decompress fixes the one in use.
    s->info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&s->info);
    // The buffer is sized from out and the rows are written by libjpeg, so a different width or
    // component count would write past a row's end.
    if (s->info.output_width != out->width || s->info.output_height != out->height ||
        s->info.output_components != 4)
        return ERR_LOADPICTURE2;
    s->pixels = AllocPixels(out->width, out->height);
    if (!s->pixels) return ERR_MEM;
    while (s->info.output_scanline < s->info.output_height) {
        // libjpeg advances output_scanline itself; with a width of 100, scanline 2 starts at word
        // 200.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(s->pixels + size_t{s->info.output_scanline} * out->width);
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) return ERR_LOADPICTURE2;
    }
    jpeg_finish_decompress(&s->info);
    ClearAlphaBytes(s->pixels, size_t{out->width} * out->height);
    // Ownership passes to out. Clearing s->pixels keeps DecodeJpeg's cleanup from freeing the
    // buffer it has just handed over.
    out->pixels = s->pixels;
    s->pixels = nullptr;
    return 0;
}

// ERR_LOADPICTURE2 with *cmyk set asks the caller to try FFmpeg.
int DecodeJpeg(const uint8_t *data, size_t size, uint32_t flags, ksos_decodedimage *out, int *cmyk) {
    auto *s = static_cast<jpegstate *>(ksos_AllocMem(sizeof(jpegstate), 1));
    if (!s) return ERR_MEM;
    // The error handlers go in before jpeg_create_decompress, which can already report an error
    // through them.
    s->info.err = jpeg_std_error(&s->err);
    s->err.error_exit = JpegFail;
    s->err.output_message = JpegQuiet;
    // Still holds after a longjmp, because result is only assigned once DecodeJpegBody has
    // returned normally.
    int result = ERR_LOADPICTURE2;
    if (setjmp(s->jump) == 0) {
        jpeg_create_decompress(&s->info);
        result = DecodeJpegBody(s, data, size, flags, out);
    }
    // Reached both after a normal return and after a jump, so this is the single cleanup path.
    jpeg_destroy_decompress(&s->info);
    *cmyk = s->cmyk;
    ksos_FreeMem(s->pixels);
    ksos_FreeMem(s);
    return result;
}

// ---- FFmpeg ----

struct memoryreader {
    const uint8_t *data;
    size_t size, position;
};

// Copies what is left, up to count: with 10 bytes and position 8, a request for 4 returns 2 and
// the next one AVERROR_EOF.
int ReadPacket(void *opaque, uint8_t *buffer, int count) {
    auto *m = static_cast<memoryreader *>(opaque);
    size_t n = m->size - m->position < size_t(count) ? m->size - m->position : size_t(count);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, m->data + m->position, n);
    m->position += n;
    return static_cast<int>(n);
}

int64_t SeekPacket(void *opaque, int64_t offset, int whence) {
    auto *m = static_cast<memoryreader *>(opaque);
    // FFmpeg is asking for the total size here, so the position must not move.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m->size);
    int64_t base = whence == SEEK_CUR ? int64_t(m->position) : whence == SEEK_END ? int64_t(m->size) : 0;
    if ((whence & ~AVSEEK_FORCE) > SEEK_END) return -1;
    int64_t target = base + offset;
    // The end itself is a valid target, where the next read reports end of file. Keeping position
    // at or below size stops the subtraction in ReadPacket from wrapping.
    if (target < 0 || target > int64_t(m->size)) return -1;
    m->position = size_t(target);
    return target;
}

// Everything one FFmpeg decode holds, freed in one place.
struct ffmpegstate {
    explicit ffmpegstate(const ffmpegapi &api) : ff(api) {}
    const ffmpegapi &ff;
    // FFmpeg's callbacks hold the address of this member, so the state must stay in place while io
    // is in use.
    memoryreader reader{};
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwsContext *scaler = nullptr;
    ~ffmpegstate() {
        ff.sws_freeContext(scaler);
        ff.av_frame_free(&frame);
        ff.av_packet_free(&packet);
        ff.avcodec_free_context(&codec);
        // The format context reads through io and goes first. Closing it leaves a caller-supplied
        // io alone, and avio_context_free does not free the buffer, so that is released separately
        // through io->buffer, the pointer FFmpeg may have replaced.
        if (format) ff.avformat_close_input(&format);
        if (io) ff.av_freep(&io->buffer);
        ff.avio_context_free(&io);
    }
};

int OpenStream(ffmpegstate *s, const uint8_t *data, size_t size, int *index) {
    const ffmpegapi &ff = s->ff;
    s->reader = {data, size, 0};
    if (int error = ksos_OpenFfmpegInput(ff, &s->reader, ReadPacket, SeekPacket, &s->io, &s->format))
        return error < 0 ? ERR_LOADPICTURE2 : error;
    *index = ff.av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (*index < 0) return ERR_LOADPICTURE2;
    const AVCodecParameters *par = s->format->streams[*index]->codecpar;
    const AVCodec *decoder = ff.avcodec_find_decoder(par->codec_id);
    if (!decoder) return ERR_LOADPICTURE2;
    s->codec = ff.avcodec_alloc_context3(decoder);
    if (!s->codec || ff.avcodec_parameters_to_context(s->codec, par) < 0) return ERR_MEM;
    // 2^28 pixels at 4 bytes each is the 1 GiB of SizeAllowed, applied by the decoder before it
    // allocates a frame.
    s->codec->max_pixels = int64_t{1} << 28;
    s->codec->thread_count = 1;
    if (ff.avcodec_open2(s->codec, decoder, nullptr) < 0) return ERR_LOADPICTURE2;
    return 0;
}

// The first frame of the stream; 0 or ERR_LOADPICTURE2.
int DecodeFirstFrame(ffmpegstate *s, int index) {
    const ffmpegapi &ff = s->ff;
    s->packet = ff.av_packet_alloc();
    s->frame = ff.av_frame_alloc();
    if (!s->packet || !s->frame) return ERR_MEM;
    bool flushed = false;
    // Each round asks for a frame first and feeds one packet only when the decoder wants more. The
    // cap ends files that keep delivering packets without ever yielding a picture.
    for (int reads = 0; reads < 4096; reads++) {
        int got = ff.avcodec_receive_frame(s->codec, s->frame);
        if (got == 0) return 0;
        if (got != AVERROR(EAGAIN) || flushed) return ERR_LOADPICTURE2;
        if (ff.av_read_frame(s->format, s->packet) < 0) {
            // A null packet starts draining, which makes the decoder give up a frame it was
            // holding back. After that, anything but a frame is a failure.
            ff.avcodec_send_packet(s->codec, nullptr);
            flushed = true;
            continue;
        }
        if (s->packet->stream_index == index) ff.avcodec_send_packet(s->codec, s->packet);
        ff.av_packet_unref(s->packet);
    }
    return ERR_LOADPICTURE2;
}

int DecodeFfmpeg(const ffmpegapi &ff, const uint8_t *data, size_t size, uint32_t flags,
                 ksos_decodedimage *out) {
    ffmpegstate s(ff);
    int index = -1;
    if (int error = OpenStream(&s, data, size, &index)) return error;
    if (int error = DecodeFirstFrame(&s, index)) return error;
    const AVFrame *f = s.frame;
    // The frame's own size counts here, since it is what the scaler reads and the buffer must
    // hold.
    if (!SizeAllowed(uint64_t(f->width), uint64_t(f->height))) return ERR_LOADPICTURE2;
    const AVPixFmtDescriptor *desc = ff.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!desc) return ERR_LOADPICTURE2;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    out->width = uint32_t(f->width), out->height = uint32_t(f->height);
    out->alpha = alpha, out->depth = alpha ? 32 : 24;
    // Unlike the PNG and JPEG paths, a size-only request has already decoded the frame by now,
    // because size and alpha are taken from it.
    if (flags & 0x80) return 0;
    // Source and target sizes are equal, so this only converts the pixel format.
    s.scaler = ff.sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                 f->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!s.scaler) return ERR_LOADPICTURE2;
    uint32_t *pixels = AllocPixels(out->width, out->height);
    if (!pixels) return ERR_MEM;
    uint8_t *planes[4] = {reinterpret_cast<uint8_t *>(pixels), nullptr, nullptr, nullptr};
    int pitches[4] = {f->width * 4, 0, 0, 0};
    if (ff.sws_scale(s.scaler, f->data, f->linesize, 0, f->height, planes, pitches) != f->height) {
        ksos_FreeMem(pixels);
        return ERR_LOADPICTURE2;
    }
    if (!alpha) ClearAlphaBytes(pixels, size_t{out->width} * out->height);
    out->pixels = pixels;
    return 0;
}

bool StartsWith(const uint8_t *data, size_t size, const char *magic, size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Formats that have (or will have) the program's own readers.
bool IsOwnReaderFormat(const uint8_t *data, size_t size) {
    return StartsWith(data, size, "BM", 2) || StartsWith(data, size, "GIF87a", 6) ||
           StartsWith(data, size, "GIF89a", 6) || StartsWith(data, size, "FORM", 4);
}

} // namespace

extern "C" {

// On success with pixels, the caller owns out->pixels and returns it through
// ksos_FreeDecodedImage.
int ksos_DecodeImage(const uint8_t *data, size_t size, uint32_t flags, ksos_decodedimage *out) {
    *out = {};
    // The minimum of 4 bytes also covers the two-byte JPEG test below.
    if (!data || size < 4 || IsOwnReaderFormat(data, size)) return ERR_LOADPICTURE2;
    if (flags & 0x04) return ERR_NOPALETTE;
    if (StartsWith(data, size, "\x89PNG", 4)) return DecodePng(data, size, flags, out);
    if (data[0] == 0xFF && data[1] == 0xD8) {
        int cmyk = 0;
        int result = DecodeJpeg(data, size, flags, out, &cmyk);
        // Only a CMYK or YCCK file goes on to FFmpeg; other JPEG failures are final.
        if (!cmyk) return result;
        *out = {};
    }
    // Every other format goes to FFmpeg's decoders; without FFmpeg it is an unknown format.
    const ffmpegapi *ff = ksos_OpenFfmpeg();
    if (!ff) return ERR_LOADPICTURE2;
    // This level is global to FFmpeg, not tied to this decode.
    ff->av_log_set_level(AV_LOG_QUIET);
    return DecodeFfmpeg(*ff, data, size, flags, out);
}

void ksos_FreeDecodedImage(uint32_t *pixels) { ksos_FreeMem(pixels); }

uint32_t *ksos_GetDecodedPixels(uint32_t *pixels) { return pixels; }

} // extern "C"
