// Video decoder plugins: a plugin's eleven entry points behind the decoder operations, so that the
// engine plays its videos as it plays CDXL and FFmpeg's. The plugin writes 32-bit BGRA32 pictures
// into a buffer of ours (rows of width + 64 pixels) or hands out 4:2:0 planes; both become the
// engine's 0xAARRGGBB words. Positions go to a plugin that seeks by bytes as byte offsets.
#include "media/video/videodecoder.h"

#include "core/files/filestream.h"
#include "core/plugins/plugincall.h"
#include "gfx/bitmap.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/yuv.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Each entry is called through one of these signatures, chosen by hand at the call, so a change
// here must agree with what plugins implement. The packet's data passes between them as an untyped
// pointer.
typedef void *(*videoopenfunc)(const char *file, pluginvideoopeninfo *info);
typedef void (*videoclosefunc)(void *handle);
typedef int (*videonextfunc)(void *handle, pluginvideopacketinfo *packet);
typedef void (*videofreepacketfunc)(void *data);
typedef int (*videodecodefunc)(void *handle, void *data, pluginvideopictureinfo *picture);
typedef void (*videoaudiofunc)(void *handle, void *data, pluginvideoaudioinfo *audio);
typedef int (*videoseekfunc)(void *handle, uint32_t position, uint32_t bybytes);
typedef void (*videoflushfunc)(void *handle);
typedef uint32_t (*videoframesfunc)(void *handle);
typedef const char *(*videoformatfunc)(void *handle);

constexpr int32_t kRowSlack = 64; // pixels past each row of the 32-bit picture buffer

// One record per open video, handed to the operations below as their untyped handle. buffer stays
// null for videos that deliver planes, and width and height are fixed at opening because the
// buffer's size depends on them.
struct pluginvideo {
    plugindescinfo *plugin;
    void *handle;
    int32_t width, height;
    uint32_t pixels32, seekbybytes;
    int32_t byterate;
    uint32_t *buffer; // 32-bit pictures: (width + 64) x height words
};

pluginvideo *Of(void *handle) { return static_cast<pluginvideo *>(handle); }

template <typename F, typename... A>
auto Call(const pluginvideo *v, pluginslot slot, A... args) {
    return CallPluginEntry(v->plugin, SlotAs<F>(slot), args...);
}

// The plugin closes first, while the buffer it draws into still exists. Failed openings also come
// through here, with buffer still null.
void Close(void *handle) {
    pluginvideo *v = Of(handle);
    Call<videoclosefunc>(v, v->plugin->CloseVideo, v->handle);
    ksos_FreeMem(v->buffer);
    ksos_FreeMem(v);
}

// Returns 0 with a packet and passes negative results on unchanged; a positive one becomes -2, so
// callers see only zero or a negative value. On failure out is left untouched.
int Next(void *handle, videopacketinfo *out) {
    pluginvideo *v = Of(handle);
    pluginvideopacketinfo packet{};
    // A plugin that leaves the time alone thereby reports -1, the same value that stands in for a
    // NaN or infinite time below.
    packet.time = -1.0;
    const int got = Call<videonextfunc>(v, v->plugin->NextPacket, v->handle, &packet);
    if (got != 0) return got < 0 ? got : -2;
    out->data = packet.data;
    out->stream = packet.stream;
    out->size = packet.size;
    out->time = std::isfinite(packet.time) ? packet.time : -1.0;
    return 0;
}

void FreePacket(void *handle, void *data) {
    pluginvideo *v = Of(handle);
    Call<videofreepacketfunc>(v, v->plugin->FreePacket, data);
}

// 0 when a picture is complete in pixels (pitch in bytes, the output's size).
int Picture(void *handle, void *data, uint32_t *pixels, int32_t pitch, double *time) {
    pluginvideo *v = Of(handle);
    // The plugin receives these arrays by pointer and may replace their entries. For planar videos
    // buffer is null, so it has to supply all three planes itself.
    uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(v->buffer), nullptr, nullptr};
    // Opening limits width to INT32_MAX / 8, so this cannot overflow: (268435455 + 64) * 4 is
    // 1073742076.
    int32_t pitches[3] = {(v->width + kRowSlack) * 4, 0, 0};
    pluginvideopictureinfo picture{planes, pitches, 0, 0, -1.0, -1.0};
    if (Call<videodecodefunc>(v, v->plugin->DecodeVideoFrame, v->handle, data, &picture) != 0) return 1;
    // time2 wins over time1, and -1 marks either as absent: with time2 at -1 and time1 at 3.2 the
    // stamp is 3.2, with both absent it is 0.
    const double stamp = picture.time2 != -1.0 ? picture.time2 : picture.time1 != -1.0 ? picture.time1 : 0.0;
    *time = std::isfinite(stamp) ? stamp : 0.0;
    if (v->pixels32) {
        // The plugin may have written rows of another pitch, but never beyond the buffer.
        const int32_t rowbytes = pitches[0];
        // For a 320 x 240 picture the pitch must lie between 1280 and 1536 bytes. The product is
        // taken in 64 bits so that a huge pitch cannot wrap past the test.
        if (rowbytes < v->width * 4 ||
            int64_t(rowbytes) * v->height > int64_t(v->width + kRowSlack) * 4 * v->height)
            return 1;
        for (int32_t y = 0; y < v->height; y++) {
            const auto *row = reinterpret_cast<const uint32_t *>(planes[0] + size_t(y) * size_t(rowbytes));
            uint32_t *out =
                reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * pitch);
            // Reversing the bytes moves alpha to the top: 0x332211FF becomes 0xFF112233.
            for (int32_t x = 0; x < v->width; x++) out[x] = __builtin_bswap32(row[x]);
        }
        return 0;
    }
    // Chroma rows cover half the width rounded up, so a 321 pixel wide picture needs at least 161
    // bytes in each.
    if (!planes[0] || !planes[1] || !planes[2] || pitches[0] < v->width || pitches[1] < (v->width + 1) / 2 ||
        pitches[2] < (v->width + 1) / 2)
        return 1;
    const yuvframeinfo frame{planes,    pitches,   reinterpret_cast<uint8_t *>(pixels),
                             v->width,  v->height, v->width,
                             v->height, pitch / 4, PIXFMT_ARGB32,
                             4};
    ConvertYUVToRGB(&frame);
    return 0;
}

// The byte count is capped at capacity and rounded down to four: 1026 becomes 1024. A count below
// four becomes 0 and marks the packet finished, so a caller repeating until finished does not get
// stuck on it.
void Sound(void *handle, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced,
           uint32_t *finished) {
    pluginvideo *v = Of(handle);
    pluginvideoaudioinfo audio{buffer, capacity, 0, 0};
    Call<videoaudiofunc>(v, v->plugin->DecodeAudioFrame, v->handle, data, &audio);
    // Whole frames within the buffer; a packet that gives nothing is used up.
    *produced = std::min(audio.produced, capacity) & ~3u;
    *finished = audio.finished != 0 || *produced == 0;
}

int Seek(void *handle, uint32_t ms) {
    pluginvideo *v = Of(handle);
    uint32_t position = ms;
    if (v->seekbybytes) {
        // At 100000 bytes per second, 2500 ms becomes offset 250000. A negative rate counts as 0,
        // which gives offset 0.
        const double bytes = double(ms) / 1000.0 * std::max(0, v->byterate);
        // Capped first, since converting a double beyond the range of uint32_t is undefined.
        position = uint32_t(std::min(bytes, 4294967295.0));
    }
    return Call<videoseekfunc>(v, v->plugin->SeekVideo, v->handle, position, v->seekbybytes) == 0
               ? 0
               : ERR_SEEKRANGE;
}

void FlushPictures(void *handle) {
    pluginvideo *v = Of(handle);
    Call<videoflushfunc>(v, v->plugin->FlushVideo, v->handle);
}

void FlushSound(void *handle) {
    pluginvideo *v = Of(handle);
    Call<videoflushfunc>(v, v->plugin->FlushAudio, v->handle);
}

uint32_t Frames(void *handle) {
    pluginvideo *v = Of(handle);
    return Call<videoframesfunc>(v, v->plugin->GetVideoFrames, v->handle);
}

const char *FormatName(void *handle) {
    pluginvideo *v = Of(handle);
    return Call<videoformatfunc>(v, v->plugin->GetVideoFormat, v->handle);
}

// Filled by position: FlushPictures and FlushSound have the same type, so swapping them would
// compile unnoticed.
const videodecoderops kPluginOps{nullptr, Close,         Next,       FreePacket, Picture, Sound,
                                 Seek,    FlushPictures, FlushSound, Frames,     nullptr, FormatName};

} // namespace

// Returns -1 when the plugin does not take the file or its picture size is refused, and ERR_MEM
// when an allocation fails. The plugin's handle must be closed on each failure after it was
// obtained.
int OpenPluginVideoDriver(plugindescinfo *plugin, const char *file, const char *adapter,
                          videodriverinfo *driver, videoopeninfo *info) {
    *driver = {};
    *info = {};
    if (!plugin || !plugin->OpenVideo) return -1;
    pluginvideoopeninfo open{};
    open.filesize = -2;
    open.adapter = adapter;
    void *handle = CallPluginEntry(plugin, SlotAs<videoopenfunc>(plugin->OpenVideo), file, &open);
    if (!handle) return -1;
    auto *v = static_cast<pluginvideo *>(ksos_AllocMem(sizeof(pluginvideo), 1));
    if (!v) {
        // No record exists yet for Close to work on, so the handle is closed directly.
        CallPluginEntry(plugin, SlotAs<videoclosefunc>(plugin->CloseVideo), handle);
        return ERR_MEM;
    }
    *v = pluginvideo{plugin,
                     handle,
                     int32_t(std::min<uint32_t>(open.width, INT32_MAX / 8)),
                     int32_t(std::min<uint32_t>(open.height, INT32_MAX / 8)),
                     open.pixels32 != 0,
                     open.seekbybytes != 0,
                     open.byterate,
                     nullptr};
    info->width = uint32_t(v->width), info->height = uint32_t(v->height);
    info->duration = open.duration;
    // More than two channels are reported as none, and the rate then drops to 0 as well.
    info->audiochannels = open.audiochannels <= 2 ? open.audiochannels : 0;
    info->audiorate = info->audiochannels ? open.audiorate : 0;
    info->seekable = (open.flags & PLUGINVIDEO_SEEKABLE) != 0;
    info->frameduration =
        std::isfinite(open.frameduration) && open.frameduration > 0 ? open.frameduration : 0;
    // The size check comes before the buffer is made.
    if (CheckBitmapSize(info->width, info->height, 4) != 0) {
        Close(v);
        return -1;
    }
    // Only 32-bit pictures need the buffer; at 320 x 240 it takes 384 * 240 * 4 = 368640 bytes.
    if (v->pixels32) {
        v->buffer = static_cast<uint32_t *>(
            ksos_AllocMem(size_t(v->width + kRowSlack) * size_t(v->height) * sizeof(uint32_t), 1));
        if (!v->buffer) {
            Close(v);
            return ERR_MEM;
        }
    }
    return AdoptVideoDecoder(&kPluginOps, v, info, driver);
}
