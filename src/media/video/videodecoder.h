// The decoder behind a decoder-driven video player: the inbuilt CDXL decoder or the platform's
// FFmpeg decoder, reached through one set of operations (open, close, next packet, free packet,
// decode a picture, decode sound, seek, flush either side, frame count, format name).
//
// Pictures are delivered as 32-bit words of the platform's pixel format (0xAARRGGBB) into the
// caller's buffer of width x height; sound as signed 16-bit interleaved PCM (mono or stereo).
//
// Threads: the player's demultiplexer calls next packet and seek, its video thread decode picture
// and flush video, its audio side decode sound and flush audio; each side by one thread at a time.
#pragma once

#include "media/video/videorecords.h"

#include <cstdint>

struct plugindescinfo;

// Opens file through the loader kind (VIDEODRIVER_INBUILT or VIDEODRIVER_NATIVE) with the file
// adapter (NULL any). 0 with *driver, -1 when the decoder does not take the file, or ERR_MEM.
int OpenVideoDriver(uint32_t kind, const char *file, const char *adapter, videodriverinfo *driver,
                    videoopeninfo *info);
void CloseVideoDriver(videodriverinfo *driver);
// 0 with a packet; -1 at the end; other negative values: nothing this time.
int NextVideoPacket(videodriverinfo *driver, videopacketinfo *packet);
void FreeVideoPacket(videodriverinfo *driver, void *data);
// 0 when a picture is complete in pixels (pitch in bytes), *time its time stamp (-1 none).
int DecodeVideoPicture(videodriverinfo *driver, void *data, uint32_t *pixels, int32_t pitch, double *time);
// Decodes into buffer: *produced bytes, *finished 1 when the packet is used up.
void DecodeVideoSound(videodriverinfo *driver, void *data, uint8_t *buffer, uint32_t capacity,
                      uint32_t *produced, uint32_t *finished);
int SeekVideoDriver(videodriverinfo *driver, uint32_t ms);
void FlushVideoDriverPictures(videodriverinfo *driver);
void FlushVideoDriverSound(videodriverinfo *driver);
uint32_t GetVideoDriverFrames(const videodriverinfo *driver);
const char *GetVideoDriverFormat(const videodriverinfo *driver);

// A decoder given as operations (kind VIDEODRIVER_PLUGIN): the same calls on the decoder's own
// handle, on the same threads. Video plugins arrive through it; the engine's tests drive the
// player with scripted decoders through it.
struct videodecoderops {
    // The decoder's handle for file, or NULL when it does not take the file.
    void *(*open)(const char *file, videoopeninfo *info);
    void (*close)(void *handle);
    int (*next)(void *handle, videopacketinfo *packet);
    void (*freepacket)(void *handle, void *data);
    int (*picture)(void *handle, void *data, uint32_t *pixels, int32_t pitch, double *time);
    void (*sound)(void *handle, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced,
                  uint32_t *finished);
    int (*seek)(void *handle, uint32_t ms);
    void (*flushpictures)(void *handle);
    void (*flushsound)(void *handle);
    uint32_t (*frames)(void *handle);
    const char *format;
    // The format name of one handle, when it is the decoder's to tell (else format).
    const char *(*formatname)(void *handle);
};
// Opens file with the operations: 0 with *driver, -1 when the decoder does not take the file (or
// its sizes are no bitmap's), or ERR_MEM.
int OpenVideoDriverWith(const videodecoderops *ops, const char *file, videodriverinfo *driver,
                        videoopeninfo *info);
// The same for a handle the operations' decoder opened already (closed when it cannot be taken).
int AdoptVideoDecoder(const videodecoderops *ops, void *handle, const videoopeninfo *info,
                      videodriverinfo *driver);

// Opens file through a video plugin (its eleven entry points, PLUGINCAPS_VIDEO), as
// OpenVideoDriverWith does.
int OpenPluginVideoDriver(plugindescinfo *plugin, const char *file, const char *adapter,
                          videodriverinfo *driver, videoopeninfo *info);
