// The AVI writer: one Motion JPEG video stream and one silent 16-bit stereo PCM stream in the
// OpenDML layout. The first RIFF "AVI " carries the header and a legacy "idx1" index; past its size
// limit the file continues in RIFF "AVIX" extensions. Both streams have two-level indexes: super
// indexes in the header and standard index blocks ("ix00", "ix01") inside the data.
#pragma once

#include <cstdint>

struct aviwriterinfo;

// What the audio track runs at for a frame rate: the rate (44100 lowered until the integer frame
// rate divides it) and the samples of one frame. 0, or ERR_WRONGUSAGE for fps below 1, above 44100,
// or when no rate of at least one sample a frame exists.
int GetAviAudioFormat(int32_t fps, uint32_t *rate, uint32_t *samplesperframe);

// 0, ERR_WRONGUSAGE (fps, or a size outside 1..65535), ERR_MEM, or ERR_WRITEFILE with the name of
// the file that cannot be created (the AVI file or the temporary index file).
int OpenAviWriter(const char *file, int32_t fps, int32_t width, int32_t height, int32_t quality,
                  const char *displayname, aviwriterinfo **writer);
// Compresses a width x height frame of 0xAARRGGBB words and appends it with its audio chunk. 0,
// ERR_MEM (the encoder), ERR_WRITE (the first write error sticks), or ERR_SAVEANIM when the super
// indexes are full (the file written so far stays valid).
int WriteAviFrame(aviwriterinfo *writer, const uint32_t *argb, int32_t width, int32_t height);
// Completes indexes and sizes, rewrites the header and frees the writer (also after an error). 0, or
// ERR_WRITE when any write or the close failed.
int FinishAviWriter(aviwriterinfo *writer);
// Closes both files, deletes the temporary index file and frees the writer.
void FreeAviWriter(aviwriterinfo *writer);

// The RIFF size limits (bytes), lowered by tests to reach continuations with small files.
void SetAviWriterLimits(aviwriterinfo *writer, uint64_t first, uint64_t next);
// The index capacities: super index entries (at most 1022) and entries of a standard index block
// (at most 2044), lowered by tests to reach a full super index with few frames.
void SetAviWriterIndexLimits(aviwriterinfo *writer, uint32_t superentries, uint32_t stdentries);
