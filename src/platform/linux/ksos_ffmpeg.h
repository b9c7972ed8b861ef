// FFmpeg, opened on first use. Linking it into the player would load some hundred shared libraries
// (every codec's own) at each start, which costs more than many an applet's whole run; so the image
// decoders, the audio converters (and whatever else needs FFmpeg) reach it through this table, filled once by dlopen.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/os/ksos_audiofile.h"

// The FFmpeg functions the player calls, each under its own name.
struct ffmpegapi {
#define KS_FFMPEG_FUNCTION(name) decltype(&::name) name;
#include "platform/linux/ksos_ffmpeg.inc"
#undef KS_FFMPEG_FUNCTION
};

// The table, or NULL when FFmpeg's libraries (of the version the player was built against) cannot be
// opened or lack a function. Thread-safe; the libraries stay open until the process ends.
const ffmpegapi *ksos_OpenFfmpeg();

// A container read through the runtime's file layer: its calls and the position that FFmpeg's reads
// and seeks keep.
struct ffmpegfileinput {
    ksos_audiofileio io;
    int64_t position;
};

// Opens a container that FFmpeg reads through the callbacks, with stream information found: 0 with
// *io and *format (the caller closes *format and frees *io with its buffer, also on failure), ERR_MEM,
// or -1 when FFmpeg finds no container it knows.
int ksos_OpenFfmpegInput(const ffmpegapi &ff, void *opaque, int (*read)(void *, uint8_t *, int),
                         int64_t (*seek)(void *, int64_t, int), AVIOContext **io, AVFormatContext **format);
// The same for a container read through the runtime's file layer.
int ksos_OpenFfmpegFile(const ffmpegapi &ff, ffmpegfileinput *input, AVIOContext **io,
                        AVFormatContext **format);
