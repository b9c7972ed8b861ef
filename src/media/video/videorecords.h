// The records a video decoder exchanges with the player: what an open reports, the decoder's
// handle and kind, and one packet of the stream.
#pragma once

#include <cstdint>

// Decoder kinds.
enum : uint32_t {
    VIDEODRIVER_PLUGIN = 1,
    VIDEODRIVER_INBUILT = 2, // CDXL
    VIDEODRIVER_NATIVE = 3,  // FFmpeg
};

// What an open reports.
struct videoopeninfo {
    uint32_t width, height;
    uint32_t duration;      // ms
    uint32_t audiorate;     // Hz
    uint32_t audiochannels; // 0 none, 1 mono, 2 stereo
    uint32_t seekable;
    double frameduration; // seconds, 0 unknown
};

struct videodriverinfo {
    void *handle;
    uint32_t kind;
};

// One packet of the stream.
struct videopacketinfo {
    void *data;      // the decoder's
    uint32_t stream; // 0 picture, else sound
    uint32_t size;   // bytes, counted against the queue limits
    double time;     // seconds, -1 none
};
