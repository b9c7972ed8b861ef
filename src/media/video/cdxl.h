// The inbuilt CDXL decoder: fixed-size chunks, each one picture of line-interleaved bit-planes
// (palette or HAM6/HAM8) with its palette and optionally a block of signed 8-bit mono sound.
#pragma once

#include "media/video/videorecords.h"

#include <cstdint>

struct cdxlinfo;
struct filestreaminfo;

// The first chunk's header fields (tests and the fuzz target read it too).
struct cdxlheader {
    uint8_t type, info;
    uint32_t size, previous, frame;
    uint32_t width, height, planes, palettesize, soundsize;
};
void ParseCdxlHeader(const uint8_t *bytes, cdxlheader *out);
// 1 when a first chunk's header describes a chunk the decoder can play.
int IsPlayableCdxlHeader(const cdxlheader &h);
// Data rate (bytes per second) of a chunk size.
uint32_t CdxlDataRate(uint32_t chunksize);

// Takes over file (closed by CloseCdxl, also when the open fails). NULL when the file is no CDXL.
cdxlinfo *OpenCdxl(filestreaminfo *file, videoopeninfo *info);
void CloseCdxl(cdxlinfo *state);
int NextCdxlPacket(cdxlinfo *state, videopacketinfo *packet);
void FreeCdxlPacket(void *data);
int DecodeCdxlVideo(cdxlinfo *state, void *data, uint32_t *pixels, int32_t pitch, double *time);
void DecodeCdxlAudio(cdxlinfo *state, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced,
                     uint32_t *finished);
int SeekCdxl(cdxlinfo *state, uint32_t ms);
uint32_t GetCdxlFrameCount(const cdxlinfo *state);
double GetCdxlFrameRate(const cdxlinfo *state);
