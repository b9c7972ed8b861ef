// The decoder operations, dispatched to the CDXL decoder or the platform's FFmpeg decoder. Both
// read through the runtime's file layer.
#include "media/video/videodecoder.h"

#include "core/files/filestream.h"
#include "gfx/bitmap.h"
#include "media/video/cdxl.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_video.h"
#include "vm/vm_errcodes.h"

namespace {

// The FFmpeg decoder's file.
struct nativefile {
    // CloseVideoDriver closes this stream only after the movie, because the movie reads through it
    // up to its last moment.
    filestreaminfo *file;
    ksos_movie *movie;
};

// The three Io functions are the callbacks handed to ksos_OpenMovie; their handle is the stream
// stored in ksos_audiofileio.
int64_t ReadIo(void *handle, void *buffer, int64_t count) {
    return ReadFileStream(static_cast<filestreaminfo *>(handle), buffer, count);
}
// Moves to the absolute offset, then asks for the position with a relative step of 0. The offset
// is returned only when the stream really stands there, so a request for 5000 that ends at 4096
// gives -1.
int64_t SeekIo(void *handle, int64_t offset) {
    auto *file = static_cast<filestreaminfo *>(handle);
    SeekFileStream(file, offset, 1);
    return SeekFileStream(file, 0, 0) == offset ? offset : -1;
}
int64_t SizeIo(void *handle) { return GetFileStreamSize(static_cast<filestreaminfo *>(handle)); }

// The casts turn a negative side into a huge one (-1 becomes 4294967295), which leaves a single
// upper limit for CheckBitmapSize to test.
int CheckSize(int32_t width, int32_t height) { return CheckBitmapSize(uint32_t(width), uint32_t(height), 4); }

// Holds only for kind VIDEODRIVER_INBUILT. Each of these casts trusts the kind, so callers test it
// first.
cdxlinfo *Cdxl(const videodriverinfo *d) { return static_cast<cdxlinfo *>(d->handle); }

// A decoder given as operations, with its handle.
struct opsdecoder {
    const videodecoderops *ops;
    void *handle;
};
const opsdecoder *Ops(const videodriverinfo *d) { return static_cast<const opsdecoder *>(d->handle); }
ksos_movie *Movie(const videodriverinfo *d) { return static_cast<nativefile *>(d->handle)->movie; }

} // namespace

// Both results are cleared before anything can fail. After a failed open the driver's handle is
// null, and CloseVideoDriver on it does nothing.
int OpenVideoDriver(uint32_t kind, const char *file, const char *adapter, videodriverinfo *driver,
                    videoopeninfo *info) {
    *driver = {};
    *info = {};
    filestreaminfo *stream = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS | FSMODE_SEEKREAD, adapter);
    if (!stream) return -1;
    if (kind == VIDEODRIVER_INBUILT) {
        cdxlinfo *s = OpenCdxl(stream, info);
        if (!s) return -1;
        *driver = {s, kind};
        return 0;
    }
    // The wrapper keeps the stream next to the movie, since ksos_OpenMovie knows it just as an
    // opaque handle and CloseVideoDriver has to close it itself.
    auto *n = static_cast<nativefile *>(ksos_AllocMem(sizeof(nativefile), 1));
    if (!n) {
        CloseFileStream(stream);
        return ERR_MEM;
    }
    n->file = stream;
    const ksos_audiofileio io{stream, ReadIo, SeekIo, SizeIo};
    ksos_movieinfo m{};
    // The decoder's own error code goes back unchanged, after the stream and the wrapper are
    // released. CheckSize goes along as a callback for the picture's sizes.
    if (int err = ksos_OpenMovie(&io, CheckSize, &n->movie, &m)) {
        CloseFileStream(stream);
        ksos_FreeMem(n);
        return err;
    }
    info->width = m.width, info->height = m.height, info->duration = m.duration;
    info->audiorate = m.audiorate, info->audiochannels = m.audiochannels;
    info->seekable = m.seekable, info->frameduration = m.frameduration;
    *driver = {n, kind};
    return 0;
}

// No close is needed here on failure: a null handle has nothing to close, and AdoptVideoDecoder
// closes a handle that it refuses.
int OpenVideoDriverWith(const videodecoderops *ops, const char *file, videodriverinfo *driver,
                        videoopeninfo *info) {
    *driver = {};
    *info = {};
    void *handle = ops->open(file, info);
    return handle ? AdoptVideoDecoder(ops, handle, info, driver) : -1;
}

// Takes over the handle in every case: on failure it is closed here, on success CloseVideoDriver
// closes it. The operations are kept by pointer, so the table must outlive the driver.
int AdoptVideoDecoder(const videodecoderops *ops, void *handle, const videoopeninfo *info,
                      videodriverinfo *driver) {
    *driver = {};
    if (CheckSize(int32_t(info->width), int32_t(info->height)) != 0) {
        ops->close(handle);
        return -1;
    }
    auto *o = static_cast<opsdecoder *>(ksos_AllocMem(sizeof(opsdecoder), 1));
    if (!o) {
        ops->close(handle);
        return ERR_MEM;
    }
    o->ops = ops;
    o->handle = handle;
    *driver = {o, VIDEODRIVER_PLUGIN};
    return 0;
}

// Clearing the record at the end makes a second call return at the null test.
void CloseVideoDriver(videodriverinfo *d) {
    if (!d->handle) return;
    if (d->kind == VIDEODRIVER_PLUGIN) {
        // The decoder closes first, because both the operation and its handle are read from the
        // wrapper freed next.
        Ops(d)->ops->close(Ops(d)->handle);
        ksos_FreeMem(d->handle);
    } else if (d->kind == VIDEODRIVER_INBUILT) {
        CloseCdxl(Cdxl(d));
    } else {
        auto *n = static_cast<nativefile *>(d->handle);
        ksos_CloseMovie(n->movie);
        CloseFileStream(n->file);
        ksos_FreeMem(n);
    }
    *d = {};
}

// The time is preset to -1, meaning no time stamp, for decoders that leave it alone. Whatever data
// arrives must go back through FreeVideoPacket with the same driver, whose kind selects the
// matching release.
int NextVideoPacket(videodriverinfo *d, videopacketinfo *p) {
    *p = {};
    p->time = -1.0;
    if (d->kind == VIDEODRIVER_PLUGIN) return Ops(d)->ops->next(Ops(d)->handle, p);
    if (d->kind == VIDEODRIVER_INBUILT) return NextCdxlPacket(Cdxl(d), p);
    // Starts as null, so a call that delivers no packet leaves data null, which FreeVideoPacket
    // accepts.
    ksos_moviepacket *packet = nullptr;
    const int got = ksos_NextMoviePacket(Movie(d), &packet, &p->stream, &p->size, &p->time);
    p->data = packet;
    return got;
}

void FreeVideoPacket(videodriverinfo *d, void *data) {
    if (!data) return;
    if (d->kind == VIDEODRIVER_PLUGIN)
        Ops(d)->ops->freepacket(Ops(d)->handle, data);
    else if (d->kind == VIDEODRIVER_INBUILT)
        FreeCdxlPacket(data);
    else
        ksos_FreeMoviePacket(static_cast<ksos_moviepacket *>(data));
}

// The pitch counts bytes, not pixels: DumpVideoFrames passes w * 4, so a picture 320 wide has a
// pitch of 1280.
int DecodeVideoPicture(videodriverinfo *d, void *data, uint32_t *pixels, int32_t pitch, double *time) {
    if (d->kind == VIDEODRIVER_PLUGIN) return Ops(d)->ops->picture(Ops(d)->handle, data, pixels, pitch, time);
    if (d->kind == VIDEODRIVER_INBUILT) return DecodeCdxlVideo(Cdxl(d), data, pixels, pitch, time);
    return ksos_DecodeMoviePicture(Movie(d), static_cast<ksos_moviepacket *>(data), pixels, pitch, time);
}

// One packet may need several calls. The caller repeats with the same data until *finished is set,
// taking *produced bytes each time, and frees the packet afterwards.
void DecodeVideoSound(videodriverinfo *d, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced,
                      uint32_t *finished) {
    if (d->kind == VIDEODRIVER_PLUGIN)
        Ops(d)->ops->sound(Ops(d)->handle, data, buffer, capacity, produced, finished);
    else if (d->kind == VIDEODRIVER_INBUILT)
        DecodeCdxlAudio(Cdxl(d), data, buffer, capacity, produced, finished);
    else
        ksos_DecodeMovieSound(Movie(d), static_cast<ksos_moviepacket *>(data), buffer, capacity, produced,
                              finished);
}

int SeekVideoDriver(videodriverinfo *d, uint32_t ms) {
    if (d->kind == VIDEODRIVER_PLUGIN) return Ops(d)->ops->seek(Ops(d)->handle, ms);
    return d->kind == VIDEODRIVER_INBUILT ? SeekCdxl(Cdxl(d), ms) : ksos_SeekMovie(Movie(d), ms);
}

// Plugin and native decoders are flushed; for the inbuilt kind neither test matches and the call
// does nothing. FlushVideoDriverSound follows the same pattern.
void FlushVideoDriverPictures(videodriverinfo *d) {
    if (d->kind == VIDEODRIVER_PLUGIN) Ops(d)->ops->flushpictures(Ops(d)->handle);
    if (d->kind == VIDEODRIVER_NATIVE) ksos_FlushMovieVideo(Movie(d));
}

void FlushVideoDriverSound(videodriverinfo *d) {
    if (d->kind == VIDEODRIVER_PLUGIN) Ops(d)->ops->flushsound(Ops(d)->handle);
    if (d->kind == VIDEODRIVER_NATIVE) ksos_FlushMovieAudio(Movie(d));
}

uint32_t GetVideoDriverFrames(const videodriverinfo *d) {
    if (d->kind == VIDEODRIVER_PLUGIN) return Ops(d)->ops->frames(Ops(d)->handle);
    return d->kind == VIDEODRIVER_INBUILT ? GetCdxlFrameCount(Cdxl(d)) : ksos_MovieFrameCount(Movie(d));
}

const char *GetVideoDriverFormat(const videodriverinfo *d) {
    if (d->kind == VIDEODRIVER_PLUGIN) {
        const videodecoderops *ops = Ops(d)->ops;
        // Both formatname and format may be null, unlike the other operations, which are called
        // untested. The handle's own name wins, then the table's format, then "", so a plugin's
        // result is not null.
        const char *name = ops->formatname ? ops->formatname(Ops(d)->handle) : nullptr;
        return name ? name : ops->format ? ops->format : "";
    }
    return d->kind == VIDEODRIVER_INBUILT ? "CDXL" : ksos_MovieFormatName(Movie(d));
}
