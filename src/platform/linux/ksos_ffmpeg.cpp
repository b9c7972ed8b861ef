/*
 * Loads FFmpeg's libraries at run time and opens media containers through them. The first call of
 * ksos_OpenFfmpeg fills a table of function pointers, and callers pass that table to the two open
 * functions. ksos_OpenFfmpegInput wires read and seek callbacks into an AVIOContext;
 * ksos_OpenFfmpegFile supplies ReadInput and SeekInput, which share the position kept in
 * ffmpegfileinput.
 */
#include "platform/linux/ksos_ffmpeg.h"

#include "vm/vm_errcodes.h"

#include <dlfcn.h>
#include <mutex>

namespace {

// The libraries by the names of the major versions the player was built against (a library of
// another major version has another interface). Each pulls in what it needs itself.
constexpr const char *kLibraries[] = {KS_SONAME_AVUTIL, KS_SONAME_SWSCALE, KS_SONAME_AVCODEC,
                                      KS_SONAME_AVFORMAT, KS_SONAME_SWRESAMPLE};

ffmpegapi g_api;
const ffmpegapi *g_opened = nullptr;
std::once_flag g_once;

// Tries the libraries in the order of kLibraries, so the .inc list need not say which one holds a
// function.
void *FindFunction(void *const *handles, const char *name) {
    for (size_t i = 0; i < std::size(kLibraries); i++)
        if (void *p = dlsym(handles[i], name)) return p;
    return nullptr;
}

void Open() {
    void *handles[std::size(kLibraries)] = {};
    // One missing library ends the attempt with g_opened still null. The once flag is spent by
    // then, so later calls get null without trying again.
    for (size_t i = 0; i < std::size(kLibraries); i++)
        if (!(handles[i] = dlopen(kLibraries[i], RTLD_LAZY | RTLD_LOCAL))) return;
    bool complete = true;
// The list that declares the table's members also fills them, so a function added to the .inc file
// needs no change here.
#define KS_FFMPEG_FUNCTION(name)                                                                             \
    g_api.name = reinterpret_cast<decltype(g_api.name)>(FindFunction(handles, #name));                       \
    complete = complete && g_api.name;
#include "platform/linux/ksos_ffmpeg.inc"
#undef KS_FFMPEG_FUNCTION
    if (complete) g_opened = &g_api;
}

} // namespace

const ffmpegapi *ksos_OpenFfmpeg() {
    std::call_once(g_once, Open);
    return g_opened;
}

namespace {

int ReadInput(void *opaque, uint8_t *buffer, int count) {
    auto *input = static_cast<ffmpegfileinput *>(opaque);
    const int64_t got = input->io.read(input->io.handle, buffer, count);
    // An end of file and a failed read both reach FFmpeg as its end-of-file code, as a plain 0 is
    // no valid end mark.
    if (got <= 0) return AVERROR_EOF;
    input->position += got;
    return int(got);
}

int64_t SeekInput(void *opaque, int64_t offset, int whence) {
    auto *input = static_cast<ffmpegfileinput *>(opaque);
    const int64_t size = input->io.size(input->io.handle);
    // FFmpeg asks for the size through the seek callback; nothing moves.
    if (whence == AVSEEK_SIZE) return size;
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = input->position;
    else if (whence == SEEK_END) {
        if (size < 0) return -1;
        base = size;
    } else if (whence != SEEK_SET)
        return -1;
    const int64_t target = base + offset;
    // The position changes only after the seek succeeded, so SEEK_CUR stays right after a failure.
    if (target < 0 || input->io.seek(input->io.handle, target) < 0) return -1;
    input->position = target;
    return target;
}

} // namespace

int ksos_OpenFfmpegFile(const ffmpegapi &ff, ffmpegfileinput *input, AVIOContext **io,
                        AVFormatContext **format) {
    return ksos_OpenFfmpegInput(ff, input, ReadInput, SeekInput, io, format);
}

int ksos_OpenFfmpegInput(const ffmpegapi &ff, void *opaque, int (*read)(void *, uint8_t *, int),
                         int64_t (*seek)(void *, int64_t, int), AVIOContext **io, AVFormatContext **format) {
    constexpr int kBufferSize = 65536;
    auto *buffer = static_cast<uint8_t *>(ff.av_malloc(kBufferSize));
    if (!buffer) return ERR_MEM;
    *io = ff.avio_alloc_context(buffer, kBufferSize, 0, opaque, read, nullptr, seek);
    // Without a context nobody else owns the buffer yet; from here on it is reached through the
    // context.
    if (!*io) {
        ff.av_free(buffer);
        return ERR_MEM;
    }
    if (!(*format = ff.avformat_alloc_context())) return ERR_MEM;
    (*format)->pb = *io;
    (*format)->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (ff.avformat_open_input(format, nullptr, nullptr, nullptr) < 0) {
        *format = nullptr; // freed by the failed open
        return -1;
    }
    return ff.avformat_find_stream_info(*format, nullptr) < 0 ? -1 : 0;
}
