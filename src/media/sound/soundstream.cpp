// Sound streams: the loader-list walk that opens a sound file, and reading, seeking and closing by
// the stream's kind. The inbuilt entry recognises a file by its first bytes: RIFF WAVE, or a
// Protracker module ("M.K." at offset 1080), which is only recognised, never read as PCM.
#include "media/sound/soundstream.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
#include "gfx/picture/loader.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

constexpr int64_t kProbeBytes = 1084;
constexpr int64_t kModuleMarkAt = 1080;

// The inbuilt readers on an open file: the stream's kind, or 0 when none takes it.
uint32_t OpenInbuilt(soundstreaminfo *s) {
    uint8_t head[kProbeBytes] = {};
    const int64_t got = ReadFileStream(s->handle, head, kProbeBytes);
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return ReadWaveHeader(s) ? uint32_t(STREAM_WAVE) : 0u;
    if (got == kProbeBytes && std::memcmp(head + kModuleMarkAt, "M.K.", 4) == 0) {
        s->seekable = 0;
        return STREAM_PROTRACKER;
    }
    return 0;
}

} // namespace

int OpenSoundStream(const char *file, const char *loaders, const char *adapter, soundstreaminfo **stream,
                    plugindescinfo **loader) {
    *stream = nullptr;
    if (loader) *loader = nullptr;
    auto *s = static_cast<soundstreaminfo *>(ksos_AllocMem(sizeof(soundstreaminfo), 1));
    if (!s) return ERR_MEM;
    loaderlistinfo list;
    InitLoaderList(&list, loaders, PLUGINCAPS_SOUND, 1);
    for (int entry; (entry = NextLoader(&list)) != LOADER_END;) {
        // The platform decoder and sound plugins come with the music issue; only the inbuilt
        // readers take files now.
        if (entry != LOADER_INBUILT) continue;
        std::memset(s, 0, sizeof(*s));
        s->seekable = 1;
        s->subsongs = 1;
        s->handle = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS | FSMODE_SEEKREAD, adapter);
        if (!s->handle) continue;
        if ((s->kind = OpenInbuilt(s)) != 0) {
            s->format = s->kind == STREAM_WAVE ? PcmFormatCode(s->bits, s->channels, s->flags) : -1;
            *stream = s;
            return 0;
        }
        CloseFileStream(s->handle);
    }
    ksos_FreeMem(s);
    SetErrorString(file);
    return FileCanBeOpened(file, adapter) ? ERR_OPENSOUND2 : ERR_READFILE;
}

uint32_t ReadSoundStream(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    if (s->kind == STREAM_WAVE) return ReadWaveFrames(s, destination, frames, end);
    *end = 1;
    s->lastframes = s->lastbytes = 0;
    return 0;
}

void SeekSoundStream(soundstreaminfo *s, uint32_t frame) {
    if (s->kind == STREAM_WAVE && frame < s->totalframes) s->position = frame;
}

void CloseSoundStream(soundstreaminfo *s) {
    if (!s) return;
    if (s->handle) CloseFileStream(s->handle);
    ksos_FreeMem(s);
}

const char *GetSoundFormatName(const soundstreaminfo *s) {
    return s->kind == STREAM_WAVE ? "RIFF WAVE" : s->kind == STREAM_PROTRACKER ? "Protracker" : "";
}

int LoadSoundStreamPcm(const char *file, const char *loaders, const char *adapter, pcmbufferinfo **pcm,
                       uint32_t *bytes, uint32_t *rate, int32_t *format, plugindescinfo **loader) {
    *pcm = nullptr;
    soundstreaminfo *s;
    if (int err = OpenSoundStream(file, loaders, adapter, &s, loader)) return err;
    int err = 0;
    uint8_t *data = nullptr;
    auto *record = static_cast<pcmbufferinfo *>(ksos_AllocMem(sizeof(pcmbufferinfo), 1));
    if (s->totalbytes == 0 || s->framesize == 0 || s->bits == 0)
        err = ERR_STREAMASSAMPLE;
    else if (s->format < 0)
        err = ERR_8OR16BITONLY;
    else if (!record || !(data = static_cast<uint8_t *>(ksos_AllocMem(s->totalbytes, 0))))
        err = ERR_MEM;
    if (!err) {
        int end;
        if (ReadSoundStream(s, data, s->totalframes, &end) != s->totalframes || s->shortread) {
            SetErrorString(file);
            err = ERR_READFILE;
        }
    }
    if (err) {
        ksos_FreeMem(data);
        ksos_FreeMem(record);
        CloseSoundStream(s);
        return err;
    }
    *record = pcmbufferinfo{data,
                            s->bits,
                            s->framesize,
                            s->channels,
                            s->flags,
                            s->totalframes,
                            static_cast<uint32_t>(s->format),
                            s->rate};
    *pcm = record;
    if (bytes) *bytes = s->totalbytes;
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
