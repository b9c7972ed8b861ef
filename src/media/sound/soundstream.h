// Sound streams: every sound file is opened by name through the sound loader list, read frame by
// frame, sought and closed through this one interface. Behind it sit the inbuilt readers (IFF 8SVX
// and 16SV, RIFF WAVE), the Protracker detector (a module is only recognised here; it cannot be
// read as PCM), the platform decoder (every other format FFmpeg knows, as 16-bit PCM) and sound
// plugins.
#pragma once

#include "media/sound/pcm.h"
#include "platform/os/ksos_audiofile.h"

#include <cstddef>
#include <cstdint>

struct filestreaminfo;
struct plugindescinfo;
struct customstreaminfo;

// Stream kinds.
enum : uint32_t {
    STREAM_8SVX = 1,
    STREAM_16SV = 2,
    STREAM_WAVE = 3,
    STREAM_NATIVE = 4,
    STREAM_PLUGIN = 5,
    STREAM_CUSTOM = 6, // filled by the script (customstream.h)
    STREAM_PROTRACKER = 8,
};

struct soundstreaminfo {
    filestreaminfo *handle; // the file
    uint32_t bits, framesize, channels, flags;
    uint32_t rate;
    uint32_t totalbytes; // bytes of the data; while a reader parses chunks, the last chunk length
    uint32_t totalframes;
    uint32_t totalpackets;
    uint32_t position; // next frame to read
    uint32_t datastart;
    uint32_t bytesperpacket, framesperpacket;
    uint32_t lastbytes, lastframes;
    uint32_t kind;
    int32_t format; // PCM format code of what reads deliver; -1 for bit depths other than 8 and 16
    uint32_t seekable;
    uint32_t subsongs;
    uint32_t shortread;   // a read found fewer bytes in the file than its header promised
    uint32_t compression; // IFF: the voice header's compression byte
    uint32_t bitrate;     // kbit/s when the decoder knows it, else 0
    uint8_t *split;       // IFF stereo: one channel's samples of a read (owned)
    size_t splitsize;
    ksos_audiofile *decoder;  // the platform decoder's file (kind STREAM_NATIVE)
    ksos_audiofileio io;      // how the decoder reads handle
    plugindescinfo *driver;   // the sound plugin (kind STREAM_PLUGIN)
    void *pluginhandle;       // its stream
    customstreaminfo *custom; // kind STREAM_CUSTOM: the queue (owned)
};

// Opens a sound file through the loader list (NULL or "": every loader) and the file adapters
// (NULL: any). 0 with *stream, or ERR_OPENSOUND2 (a file no loader recognises; the error string
// is its name), ERR_READFILE (a file that cannot be opened), ERR_SEEKFILE (a forward-only stream
// that only the platform decoder could read) or ERR_MEM. *loader: the loader that recognised it
// (NULL for the inbuilt readers, LOADER_NATIVE for the platform decoder). subsong: the 0-based
// subsong a sound plugin opens (the other readers have one).
int OpenSoundStream(const char *file, const char *loaders, const char *adapter, soundstreaminfo **stream,
                    plugindescinfo **loader, uint32_t subsong = 0);
// Reads up to frames frames into destination from the position: the frames delivered. *end is 1
// when fewer frames remained than asked.
uint32_t ReadSoundStream(soundstreaminfo *stream, void *destination, uint32_t frames, int *end);
void SeekSoundStream(soundstreaminfo *stream, uint32_t frame);
void CloseSoundStream(soundstreaminfo *stream);
const char *GetSoundFormatName(const soundstreaminfo *stream);
// The stream's duration in milliseconds: total frames / rate x 1000, or -1 without a length (an
// open-ended plugin stream, a module).
int64_t GetSoundStreamDuration(const soundstreaminfo *stream);

// The custom stream's reader and cleanup (customstream.cpp; ReadSoundStream and CloseSoundStream
// call them).
uint32_t ReadCustomStream(soundstreaminfo *stream, void *destination, uint32_t frames, int *end);
void FreeCustomStream(soundstreaminfo *stream);

// A whole sound file into a new PCM buffer. 0, an error of OpenSoundStream, ERR_STREAMASSAMPLE (a
// stream without a length, such as a module), ERR_8OR16BITONLY, ERR_READFILE (the data of an
// inbuilt reader are shorter than the header says) or ERR_MEM. Decoded files are read to their
// end and keep the real frame count; no header's claim sizes an allocation beyond what was read.
int LoadSoundStreamPcm(const char *file, const char *loaders, const char *adapter, pcmbufferinfo **pcm,
                       uint32_t *bytes, uint32_t *rate, int32_t *format, plugindescinfo **loader);
// 1 when the file opens as a sound of known length, else 0.
int IsSampleFile(const char *file, const char *loaders, const char *adapter);

// The RIFF WAVE reader (the stream's file is open): 1 when the header was accepted and the
// stream's fields are set, else 0.
int ReadWaveHeader(soundstreaminfo *stream);
uint32_t ReadWaveFrames(soundstreaminfo *stream, void *destination, uint32_t frames, int *end);

// The IFF 8SVX (sixteen 0) and 16SV (sixteen 1) reader: 1 when the header was accepted.
int ReadIffHeader(soundstreaminfo *stream, int sixteen);
uint32_t ReadIffFrames(soundstreaminfo *stream, void *destination, uint32_t frames, int *end);
void FreeIffStream(soundstreaminfo *stream);

// Writes the sample's data as a RIFF WAVE file: 8-bit unsigned or 16-bit little-endian PCM, the
// data padded with zero bytes to a multiple of 4. 0, ERR_WRITEFILE (the error string is the name),
// ERR_WRITE (a short write) or ERR_CLOSEFILE.
int WriteWaveFile(const pcmbufferinfo *pcm, uint32_t length, uint32_t rate, const char *name);
