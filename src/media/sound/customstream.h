// Custom streams: sound streams that the script fills itself ("FillMusicBuffer"). Blocks of PCM are
// queued by the main thread and read by the streamed channel's feeder; an empty queue reads as
// silence (an underrun, never the end), and an end marker ends the stream after the blocks queued
// before it.
//
// Threads: the main thread queues, flushes and counts; the feeder thread reads. The queue is
// shared under the stream's own mutex.
#pragma once

#include "media/sound/soundstream.h"

#include <cstdint>

// A custom stream of rate Hz in the layout of a format constant (0 MONO8, 1 MONO16, 2 STEREO8,
// 3 STEREO16; signed samples). 0 with *stream, or ERR_MEM.
int CreateCustomStream(uint32_t rate, uint32_t format, soundstreaminfo **stream);
// Appends a block of frames (copied from data; NULL data: that many frames of silence) or, with end,
// the end marker. Blocks already played are freed first. 0 or ERR_MEM.
int QueueCustomStreamBlock(soundstreaminfo *stream, const void *data, uint32_t frames, bool end);
// Drops every queued block (a stop: the next start asks for data afresh).
void FlushCustomStream(soundstreaminfo *stream);
// Frames queued and not yet read.
uint32_t QueuedCustomFrames(soundstreaminfo *stream);
// Its reader and cleanup are declared in soundstream.h (ReadSoundStream and CloseSoundStream call
// them).
