// The platform's sound-file decoder: every sound format the inbuilt readers do not know (AIFF, MP3,
// AAC, FLAC, Ogg, Opus, AC-3, ...) decoded to signed 16-bit interleaved PCM at the file's own rate,
// mono or stereo (more channels are mixed down to two). The decoder reads the file through the
// caller's callbacks, so files of the runtime's file layer (linked, in memory, served by adapters)
// need no copy.
//
// Threads: a decoder is used by one thread at a time (the main thread, or a stream's feeder).
#pragma once

#include <cstdint>

extern "C" {

// How the decoder reaches the file: read up to count bytes (the bytes read, 0 at the end, < 0 on
// failure), seek to an absolute offset (the new offset or < 0) and the size (< 0 when unknown).
struct ksos_audiofileio {
    void *handle;
    int64_t (*read)(void *handle, void *buffer, int64_t count);
    int64_t (*seek)(void *handle, int64_t offset);
    int64_t (*size)(void *handle);
};

// What an open file delivers.
struct ksos_audiofileformat {
    uint32_t channels;    // 1 or 2
    uint32_t rate;        // Hz
    uint32_t bits;        // 16: signed native-endian
    uint32_t totalframes; // from the stream's duration: a hint, the real count is known at the end
    uint32_t bitrate;     // kbit/s, 0 when unknown
};

struct ksos_audiofile;

// Opens the file through io (which must stay valid until the close). 0 with *file and *format,
// ERR_OPENSOUND2 (no decoder takes it, or it holds no audio), ERR_AUDIOCONVERTER (FFmpeg missing)
// or ERR_MEM.
int ksos_OpenAudioFile(const ksos_audiofileio *io, ksos_audiofile **file, ksos_audiofileformat *format);
// Decodes up to frames frames into buffer (frames x channels x 2 bytes): the frames delivered; *end
// is 1 when the file ended (or failed) before frames frames were delivered.
uint32_t ksos_ReadAudioFile(ksos_audiofile *file, void *buffer, uint32_t frames, int *end);
// Positions the next read at frame, sample-exact. 0, or -1 when the file cannot be sought.
int ksos_SeekAudioFile(ksos_audiofile *file, uint32_t frame);
void ksos_CloseAudioFile(ksos_audiofile *file);
// The container's name: "AIFF", "AIFC", "MPEG Audio", "NeXT", "RIFF WAVE", "AC-3", "AAC ADTS",
// "Core Audio", else FFmpeg's long name of the container.
const char *ksos_AudioFileFormatName(const ksos_audiofile *file);
}
