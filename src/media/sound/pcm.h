// PCM buffers: the data of a sample held whole in memory, with its layout, and the PCM format codes
// that samples, streams and channels share.
#pragma once

#include <cstdint>

// PCM format codes.
enum : int32_t {
    PCM_U8MONO = 0,
    PCM_U8STEREO = 1,
    PCM_S8MONO = 2,
    PCM_S8STEREO = 3,
    PCM_S16MONO = 4,
    PCM_S16STEREO = 5,
};

// Flags of a layout (the same bits as the platform's KSOS_PCM_ flags).
constexpr uint32_t PCMF_BIGENDIAN = 1; // 16-bit samples stored big-endian
constexpr uint32_t PCMF_SIGNED = 2;

struct pcmbufferinfo {
    uint8_t *data; // owned
    uint32_t bits;
    uint32_t framesize;
    uint32_t channels;
    uint32_t flags;
    uint32_t frames;
    uint32_t format;
    uint32_t rate;
};

// Frame size of a format code; 0 for other codes.
uint32_t GetPcmFrameSize(int32_t code);
// The format code of a layout: -1 for bit depths other than 8 and 16.
int32_t PcmFormatCode(uint32_t bits, uint32_t channels, uint32_t flags);
// A new record for data (taken over) of frames frames in one of the signed codes 2..5; NULL when
// out of memory (the data are freed then) or for another code.
pcmbufferinfo *NewPcmBuffer(uint8_t *data, uint32_t frames, uint32_t rate, int32_t code);
void FreePcmBuffer(pcmbufferinfo *pcm);
// A copy of pcm with its own data; NULL when out of memory.
pcmbufferinfo *CopyPcmBuffer(const pcmbufferinfo *pcm);
// One 16-bit sample of a layout read as a signed 16-bit value (8-bit samples x 256).
int32_t PcmSample16(const pcmbufferinfo *pcm, const uint8_t *at);
