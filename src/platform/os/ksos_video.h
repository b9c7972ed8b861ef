// The platform's video decoder: every container and codec FFmpeg knows, read through the caller's
// callbacks (so linked and adapter-served files need no copy). The operations are the eleven of a
// video decoder: open, close, next packet, free packet, decode a picture, decode sound, seek, flush
// either side, frame count and format name. Pictures come out as 32-bit words of the platform's
// pixel format (0xAARRGGBB); sound as signed 16-bit interleaved PCM, more than two channels mixed
// down to stereo.
//
// Threads: one thread reads packets (next packet, seek), another decodes pictures and a third
// sound; each side of the decoder is used by one thread at a time.
#pragma once

#include "platform/os/ksos_audiofile.h"

#include <cstdint>

extern "C" {

struct ksos_movieinfo {
    uint32_t width, height;
    uint32_t duration;      // ms
    uint32_t audiorate;     // Hz
    uint32_t audiochannels; // 0 no soundtrack, 1 mono, 2 stereo
    uint32_t seekable;
    double frameduration; // seconds, 0 when unknown
    uint32_t frames;      // the stream's frame count (counted when the container does not say)
};

struct ksos_movie;
struct ksos_moviepacket;

// Opens the file through io (valid until the close). 0 with *movie and *info, -1 when no decoder
// takes it (no video stream, no codec, a size CheckSize refuses, FFmpeg missing), or ERR_MEM.
// checksize(width, height) answers 0 for a picture size the runtime can hold.
int ksos_OpenMovie(const ksos_audiofileio *io, int (*checksize)(int32_t, int32_t), ksos_movie **movie,
                   ksos_movieinfo *info);
void ksos_CloseMovie(ksos_movie *movie);
// The next packet: 0 with *packet, *stream (0 picture, 1 sound), *size and *time (seconds, -1
// none); -1 at the end (after the decoders were drained); -2 when nothing came this time.
int ksos_NextMoviePacket(ksos_movie *movie, ksos_moviepacket **packet, uint32_t *stream, uint32_t *size,
                         double *time);
void ksos_FreeMoviePacket(ksos_moviepacket *packet);
// Decodes a picture packet: 0 when a picture is complete, written to pixels (pitch bytes a row;
// width x height of the open), *time its time stamp in seconds (-1 none); non-zero otherwise.
int ksos_DecodeMoviePicture(ksos_movie *movie, ksos_moviepacket *packet, uint32_t *pixels, int32_t pitch,
                            double *time);
// Decodes (part of) a sound packet into buffer: *produced bytes; *finished 1 when the packet is
// used up. Call again with the same packet until it is finished.
void ksos_DecodeMovieSound(ksos_movie *movie, ksos_moviepacket *packet, uint8_t *buffer, uint32_t capacity,
                           uint32_t *produced, uint32_t *finished);
// Goes to the key frame before ms; what precedes ms is decoded and dropped. 0 or -1.
int ksos_SeekMovie(ksos_movie *movie, uint32_t ms);
void ksos_FlushMovieVideo(ksos_movie *movie);
void ksos_FlushMovieAudio(ksos_movie *movie);
uint32_t ksos_MovieFrameCount(const ksos_movie *movie);
// FFmpeg's long name of the container.
const char *ksos_MovieFormatName(const ksos_movie *movie);
}
