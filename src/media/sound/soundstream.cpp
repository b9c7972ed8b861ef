// Sound streams: the loader-list walk that opens a sound file, and reading, seeking and closing by
// the stream's kind. The inbuilt entry recognises a file by its first bytes: IFF 8SVX or 16SV, RIFF
// WAVE, or a Protracker module ("M.K." at offset 1080), which is only recognised, never read as
// PCM. The native entry hands the file to the platform decoder through the file layer.
#include "media/sound/soundstream.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/plugincall.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/loadrequest.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_allocpolicy.h"
#include "platform/os/ksos_audio.h"
#include "platform/os/ksos_audiofile.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr int64_t kProbeBytes = 1084;
constexpr int64_t kModuleMarkAt = 1080;
// LoadSoundStreamPcm's first buffer for a stream without a trusted length: the estimated length
// (at least kFirstLoadBytes, at most kMostFirstLoadBytes); it doubles while the stream delivers.
constexpr uint64_t kFirstLoadBytes = uint64_t{1} << 20;
constexpr uint64_t kMostFirstLoadBytes = uint64_t{16} << 20;

// The inbuilt readers on an open file: the stream's kind, or 0 when none takes it.
uint32_t OpenInbuilt(soundstreaminfo *s) {
    uint8_t head[kProbeBytes] = {};
    const int64_t got = ReadFileStream(s->handle, head, kProbeBytes);
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0)
        return ReadIffHeader(s, 0) ? uint32_t(STREAM_8SVX) : 0u;
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0)
        return ReadIffHeader(s, 1) ? uint32_t(STREAM_16SV) : 0u;
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return ReadWaveHeader(s) ? uint32_t(STREAM_WAVE) : 0u;
    if (got == kProbeBytes && std::memcmp(head + kModuleMarkAt, "M.K.", 4) == 0) {
        s->seekable = 0;
        return STREAM_PROTRACKER;
    }
    return 0;
}

// The platform decoder reads through the file layer.
int64_t ReadIo(void *handle, void *buffer, int64_t count) {
    return ReadFileStream(static_cast<filestreaminfo *>(handle), buffer, count);
}
int64_t SeekIo(void *handle, int64_t offset) {
    auto *file = static_cast<filestreaminfo *>(handle);
    SeekFileStream(file, offset, 1);
    return SeekFileStream(file, 0, 0) == offset ? offset : -1;
}
int64_t SizeIo(void *handle) { return GetFileStreamSize(static_cast<filestreaminfo *>(handle)); }

// The platform decoder on an open file: 0 with the stream's fields set, or an error.
int OpenNative(soundstreaminfo *s) {
    // The decoder seeks back to find and reread the container's headers.
    if (IsFileStreamSequential(s->handle)) return ERR_SEEKFILE;
    s->io = ksos_audiofileio{s->handle, ReadIo, SeekIo, SizeIo};
    ksos_audiofileformat format;
    if (int err = ksos_OpenAudioFile(&s->io, &s->decoder, &format)) return err;
    s->channels = format.channels;
    s->rate = format.rate;
    s->bits = 16;
    s->flags = PCMF_SIGNED;
    s->framesize = 2 * s->channels;
    const uint32_t most = 0xFFFFFFFFu / s->framesize;
    s->totalframes = format.totalframes < most ? format.totalframes : most;
    s->totalbytes = s->totalframes * s->framesize;
    s->totalpackets = s->totalframes;
    s->bytesperpacket = s->framesize;
    s->framesperpacket = 1;
    s->bitrate = format.bitrate;
    return 0;
}

// The records a sound plugin's entries exchange.
struct soundpluginrequest {
    uint32_t frames, channels, bits, rate;
    uint32_t flags; // out: bit 0 big-endian, 1 signed, 2 seekable, 3 open-ended
    uint32_t subsong, subsongs, zero;
    const char *adapter;
};
static_assert(sizeof(soundpluginrequest) == 40 && offsetof(soundpluginrequest, adapter) == 32);
struct soundpluginread {
    void *destination;
    uint32_t frames, delivered, end, reserved;
};
static_assert(sizeof(soundpluginread) == 24 && offsetof(soundpluginread, end) == 16);
constexpr uint32_t kPluginBigEndian = 1, kPluginSigned = 2, kPluginSeekable = 4, kPluginOpenEnded = 8;
// An open-ended stream counts ten minutes of packets.
constexpr uint32_t kOpenEndedSeconds = 600;

typedef void *(*pluginopenstreamfunc)(const char *file, soundpluginrequest *request);
typedef void (*pluginclosestreamfunc)(void *handle);
typedef void (*pluginseekstreamfunc)(void *handle, uint32_t frame);
typedef void (*pluginstreamsamplesfunc)(void *handle, soundpluginread *read);
typedef const char *(*pluginformatnamefunc)(void *handle);

// A sound plugin on the file: 1 with the stream's fields set, else 0.
int OpenPluginStream(soundstreaminfo *s, plugindescinfo *d, const char *file, const char *adapter,
                     uint32_t subsong) {
    if (!d || !d->OpenStream || !d->StreamSamples || !d->CloseStream) return 0;
    soundpluginrequest request{};
    request.subsong = subsong;
    request.subsongs = 1;
    request.adapter = adapter;
    void *handle = CallPluginEntry(d, reinterpret_cast<pluginopenstreamfunc>(d->OpenStream), file, &request);
    if (!handle) return 0;
    // What the output and the buffers can take; anything else is refused.
    if ((request.bits != 8 && request.bits != 16) || (request.channels != 1 && request.channels != 2) ||
        request.rate == 0 || request.rate > KSOS_AUDIO_MAXRATE) {
        CallPluginEntry(d, reinterpret_cast<pluginclosestreamfunc>(d->CloseStream), handle);
        return 0;
    }
    s->driver = d;
    s->pluginhandle = handle;
    s->channels = request.channels;
    s->bits = request.bits;
    s->rate = request.rate;
    s->framesize = request.channels * request.bits / 8;
    s->flags = (request.flags & kPluginBigEndian ? PCMF_BIGENDIAN : 0) |
               (request.flags & kPluginSigned ? PCMF_SIGNED : 0);
    s->seekable = request.flags & kPluginSeekable ? 1 : 0;
    s->subsongs = request.subsongs ? request.subsongs : 1;
    s->bytesperpacket = s->framesize;
    s->framesperpacket = 1;
    if (request.flags & kPluginOpenEnded) {
        s->totalpackets = request.rate * kOpenEndedSeconds;
        return 1;
    }
    const uint32_t most = 0xFFFFFFFFu / s->framesize;
    s->totalframes = s->totalpackets = request.frames < most ? request.frames : most;
    s->totalbytes = s->totalframes * s->framesize;
    return 1;
}

uint32_t ReadPluginFrames(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    soundpluginread read{destination, frames, 0, 0, 0};
    if (frames)
        CallPluginEntry(s->driver, reinterpret_cast<pluginstreamsamplesfunc>(s->driver->StreamSamples),
                        s->pluginhandle, &read);
    // Never more than was asked; nothing at all is the end.
    const uint32_t got = read.delivered < frames ? read.delivered : frames;
    *end = read.end != 0 || (frames && got == 0);
    s->position += got;
    s->lastframes = got;
    s->lastbytes = got * s->framesize;
    return got;
}

bool IsInbuiltPcm(uint32_t kind) { return kind == STREAM_8SVX || kind == STREAM_16SV || kind == STREAM_WAVE; }

} // namespace

int OpenSoundStream(const char *file, const char *loaders, const char *adapter, soundstreaminfo **stream,
                    plugindescinfo **loader, uint32_t subsong) {
    *stream = nullptr;
    if (loader) *loader = nullptr;
    auto *s = static_cast<soundstreaminfo *>(ksos_AllocMem(sizeof(soundstreaminfo), 1));
    if (!s) return ERR_MEM;
    loaderlistinfo list;
    InitLoaderList(&list, loaders, PLUGINCAPS_SOUND, 1);
    int refusal = 0;
    for (int entry; (entry = NextLoader(&list)) != LOADER_END;) {
        std::memset(s, 0, sizeof(*s));
        s->seekable = 1;
        s->subsongs = 1;
        if (entry == LOADER_PLUGIN) {
            if (OpenPluginStream(s, list.current, file, adapter, subsong)) {
                s->kind = STREAM_PLUGIN;
                s->format = PcmFormatCode(s->bits, s->channels, s->flags);
                if (loader) *loader = list.current;
                *stream = s;
                return 0;
            }
            continue;
        }
        s->handle = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS | FSMODE_SEEKREAD, adapter);
        if (!s->handle) continue;
        if (entry == LOADER_INBUILT && (s->kind = OpenInbuilt(s)) != 0) {
            s->format = s->kind != STREAM_PROTRACKER ? PcmFormatCode(s->bits, s->channels, s->flags) : -1;
            *stream = s;
            return 0;
        }
        if (entry == LOADER_NATIVE_TOKEN) {
            const int err = OpenNative(s);
            if (err == 0) {
                s->kind = STREAM_NATIVE;
                s->format = PcmFormatCode(s->bits, s->channels, s->flags);
                if (loader) *loader = LOADER_NATIVE;
                *stream = s;
                return 0;
            }
            if (err == ERR_SEEKFILE || err == ERR_MEM) refusal = err;
        }
        CloseFileStream(s->handle);
    }
    ksos_FreeMem(s);
    SetErrorString(file);
    if (refusal) return refusal;
    return FileCanBeOpened(file, adapter) ? ERR_OPENSOUND2 : ERR_READFILE;
}

uint32_t ReadSoundStream(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    if (s->kind == STREAM_WAVE) return ReadWaveFrames(s, destination, frames, end);
    if (s->kind == STREAM_8SVX || s->kind == STREAM_16SV) return ReadIffFrames(s, destination, frames, end);
    if (s->kind == STREAM_PLUGIN) return ReadPluginFrames(s, destination, frames, end);
    if (s->kind == STREAM_CUSTOM) return ReadCustomStream(s, destination, frames, end);
    if (s->kind == STREAM_NATIVE) {
        const uint32_t got = ksos_ReadAudioFile(s->decoder, destination, frames, end);
        s->position += got;
        s->lastframes = got;
        s->lastbytes = got * s->framesize;
        return got;
    }
    *end = 1;
    s->lastframes = s->lastbytes = 0;
    return 0;
}

void SeekSoundStream(soundstreaminfo *s, uint32_t frame) {
    if (IsInbuiltPcm(s->kind) && frame < s->totalframes) s->position = frame;
    // The decoder's frame count is the duration's estimate: a seek past it finds the end.
    if (s->kind == STREAM_NATIVE && ksos_SeekAudioFile(s->decoder, frame) == 0) s->position = frame;
    if (s->kind == STREAM_PLUGIN && s->driver->SeekStream) {
        CallPluginEntry(s->driver, reinterpret_cast<pluginseekstreamfunc>(s->driver->SeekStream),
                        s->pluginhandle, frame);
        if (frame == 0 || s->seekable) s->position = frame;
    }
}

void CloseSoundStream(soundstreaminfo *s) {
    if (!s) return;
    FreeIffStream(s);
    if (s->custom) FreeCustomStream(s);
    if (s->decoder) ksos_CloseAudioFile(s->decoder);
    if (s->kind == STREAM_PLUGIN)
        CallPluginEntry(s->driver, reinterpret_cast<pluginclosestreamfunc>(s->driver->CloseStream),
                        s->pluginhandle);
    if (s->handle) CloseFileStream(s->handle);
    ksos_FreeMem(s);
}

const char *GetSoundFormatName(const soundstreaminfo *s) {
    switch (s->kind) {
    case STREAM_8SVX: return "IFF 8SVX";
    case STREAM_16SV: return "IFF 16SV";
    case STREAM_WAVE: return "RIFF WAVE";
    case STREAM_NATIVE: return ksos_AudioFileFormatName(s->decoder);
    case STREAM_PROTRACKER: return "Protracker";
    case STREAM_PLUGIN: {
        if (!s->driver->GetFormatName) return "";
        const char *name = CallPluginEntry(
            s->driver, reinterpret_cast<pluginformatnamefunc>(s->driver->GetFormatName), s->pluginhandle);
        return name ? name : "";
    }
    default: return "";
    }
}

int64_t GetSoundStreamDuration(const soundstreaminfo *s) {
    const int64_t ms = s->rate ? int64_t(uint64_t(s->totalframes) * 1000 / s->rate) : 0;
    return ms ? ms : -1;
}

namespace {

// Reads the whole stream into a buffer that grows as frames come (an inbuilt reader's count caps
// it): 0 with *data and *frames, or ERR_MEM. *shortread: an inbuilt reader found less data than
// its header says.
int ReadWholeStream(soundstreaminfo *s, uint8_t **data, uint32_t *frames) {
    const uint32_t size = s->framesize;
    const bool inbuilt = IsInbuiltPcm(s->kind);
    const uint64_t most = inbuilt ? s->totalframes : 0xFFFFFFFFu / size;
    // An inbuilt reader's count was cut to the file's size: one buffer holds it. Other counts are
    // estimates (or a stream's of unknown size): the first buffer is the estimate, within
    // kFirstLoadBytes..kMostFirstLoadBytes.
    const bool known = inbuilt && s->handle && GetFileStreamSize(s->handle) >= 0;
    uint64_t capacity =
        known ? most
              : std::min<uint64_t>(std::max<uint64_t>(kFirstLoadBytes / size, s->totalframes + 4096),
                                   std::min<uint64_t>(most, kMostFirstLoadBytes / size));
    capacity = std::max<uint64_t>(std::min(capacity, most), 1);
    // The buffer grows in place where it can, and a large one lies on large pages, so that the
    // decoder's first writes into it take a fault per large page rather than per page.
    uint8_t *buffer = nullptr;
    uint64_t got = 0;
    for (;;) {
        auto *grown = static_cast<uint8_t *>(ksos_ReallocBlock(buffer, capacity * size));
        if (!grown) {
            ksos_FreeMem(buffer);
            return ERR_MEM;
        }
        buffer = grown;
        int end = 0;
        while (got < capacity && !end) {
            const uint32_t n = ReadSoundStream(s, buffer + got * size, uint32_t(capacity - got), &end);
            got += n;
            if (n == 0) end = 1;
        }
        if (end || capacity >= most) break;
        capacity = std::min(capacity * 2, most);
    }
    // A decoded file ends where its frames end: the buffer is cut to them when the estimate was
    // more than a sixteenth too high (a smaller excess is not worth a copy of the whole sound).
    if (got < capacity && got > 0 && capacity - got > capacity / 16) {
        if (auto *exact = static_cast<uint8_t *>(ksos_ReallocBlock(buffer, got * size))) buffer = exact;
    }
    *data = buffer;
    *frames = uint32_t(got);
    return 0;
}

} // namespace

int LoadSoundStreamPcm(const char *file, const char *loaders, const char *adapter, pcmbufferinfo **pcm,
                       uint32_t *bytes, uint32_t *rate, int32_t *format, plugindescinfo **loader) {
    *pcm = nullptr;
    soundstreaminfo *s;
    if (int err = OpenSoundStream(file, loaders, adapter, &s, loader)) return err;
    int err = 0;
    uint8_t *data = nullptr;
    uint32_t frames = 0;
    auto *record = static_cast<pcmbufferinfo *>(ksos_AllocMem(sizeof(pcmbufferinfo), 1));
    if (s->totalbytes == 0 || s->framesize == 0 || s->bits == 0)
        err = ERR_STREAMASSAMPLE;
    else if (s->format < 0)
        err = ERR_8OR16BITONLY;
    else if (!record)
        err = ERR_MEM;
    else
        err = ReadWholeStream(s, &data, &frames);
    if (!err && (frames == 0 || s->shortread || (IsInbuiltPcm(s->kind) && frames != s->totalframes))) {
        SetErrorString(file);
        err = s->kind == STREAM_NATIVE ? ERR_OPENSOUND2 : ERR_READFILE;
    }
    if (err) {
        ksos_FreeMem(data);
        ksos_FreeMem(record);
        CloseSoundStream(s);
        return err;
    }
    *record = pcmbufferinfo{
        data,   s->bits, s->framesize, s->channels, s->flags, frames, static_cast<uint32_t>(s->format),
        s->rate};
    *pcm = record;
    if (bytes) *bytes = frames * s->framesize;
    if (rate) *rate = s->rate;
    if (format) *format = s->format;
    CloseSoundStream(s);
    return 0;
}

int IsSampleFile(const char *file, const char *loaders, const char *adapter) {
    soundstreaminfo *s;
    if (OpenSoundStream(file, loaders, adapter, &s, nullptr)) return 0;
    const int known = s->totalbytes != 0 && s->framesize != 0 && s->bits != 0;
    CloseSoundStream(s);
    return known;
}
