// The soundtrack of a video on an audio channel. The video engine describes its soundtrack (signed
// 16-bit PCM in the machine's order, mono or stereo, at the video's rate) and a fill function that
// decodes it; the channel engine claims a channel for it and plays what the video's audio thread
// feeds, on the platform mixer (two blocks of buffer frames that the output hands back in turn) or
// on an audio adapter (a ring that the adapter's fill callback empties). A block that is late plays
// as silence; the channel never ends by itself: the video engine detaches and frees it.
//
// Use:
//   main thread:   AllocVideoAudioChannel(&track, &ring)  (claims, attaches, silent until fed)
//   audio thread:  while (FeedVideoSoundtrack(ring) >= 0) {}
//   any thread:    StopVideoSoundtrackFeed(ring)          (the next feed answers -1)
//   main thread:   DetachVideoAudioChannel(ring), join the audio thread, FreeVideoAudioRing(ring)
//
// Threads: allocation, detaching, volume and freeing on the main thread; FeedVideoSoundtrack on the
// video's audio thread only; the output's render side (or the adapter's fill thread) reads the
// blocks or the ring. The ring's mutex pairs the feed's hand-over with the detach and the
// adapter's fill, so a detached channel is never fed again.
#pragma once

#include "core/objects.h"

#include <cstdint>

// What the video engine gives for one soundtrack; copied at allocation.
struct videosoundtrackinfo {
    ksidinfo video;    // the video's identifier (the channel's status reports it, object type 50)
    int32_t channel;   // the channel to play on (from 0), or -1 for the first free one
    uint32_t rate;     // of the soundtrack's PCM, 1..384000 Hz
    uint32_t channels; // 1 or 2
    uint32_t volume;   // 0..64
    // Writes exactly length bytes of soundtrack PCM to destination (silence where nothing is
    // decoded yet) and answers 0; -1 when the soundtrack ended or the player stops; 1 (writing
    // nothing) when the track has nothing to give yet, as while its video is paused or before its
    // first picture: the block is not handed over, so the output plays silence of its own that
    // delays nothing once the track goes on. Called by FeedVideoSoundtrack on the video's audio
    // thread.
    int (*fill)(void *player, uint8_t *destination, uint32_t length);
    void *player;
};

struct videoaudioringinfo;

// The frames of one block: the adapter's buffer size, or 2048 on the platform mixer.
uint32_t VideoAudioBufferFrames();

// Main thread, once the output is open (the video library first asks OpenAudioForPlayback of
// soundlib.h, whose -1 means "play without the soundtrack"): claims the channel (a busy one is
// stopped first) and attaches it, silent until the first feed. 0 with *ring, or ERR_OPENAUDIO
// (the output is not open), ERR_NOCHANNEL, ERR_CHANNELRANGE, ERR_AUDIOCONVERTER (a rate or
// channel count no converter takes), ERR_ALLOCCHANNEL (the adapter gave no channel) or ERR_MEM.
int AllocVideoAudioChannel(const videosoundtrackinfo *track, videoaudioringinfo **ring);
// The channel the ring plays on.
int32_t VideoAudioChannel(const videoaudioringinfo *ring);
// The video's audio thread: one step. Fills the block the output handed back (or tops up the
// adapter's ring) with the track's fill function, else (or when the fill answered 1) waits a
// millisecond. -1 once a stop was asked or the fill answered -1; otherwise what the fill answered
// (0 when it was not called).
int FeedVideoSoundtrack(videoaudioringinfo *ring);
// Any thread: the frames of the track (as its fill wrote them) that the output has taken so far;
// the rate converter may still hold a few milliseconds of them. An audio clock may count from it.
uint64_t VideoSoundtrackFramesTaken(const videoaudioringinfo *ring);
// Any thread: every later FeedVideoSoundtrack answers -1 without filling.
void StopVideoSoundtrackFeed(videoaudioringinfo *ring);
// Main thread: stops the output reading the channel (the adapter's channel is freed, the bus
// detached); the feed keeps answering but hands nothing over.
void DetachVideoAudioChannel(videoaudioringinfo *ring);
// Main thread, once the audio thread no longer feeds: detaches when not yet detached, frees the
// channel for others and frees the ring. NULL is ignored.
void FreeVideoAudioRing(videoaudioringinfo *ring);
// Main thread: the channel's volume (0..64; -1 leaves it).
void SetVideoChannelVolume(videoaudioringinfo *ring, int32_t volume);
// Main thread: the video the channel plays for took another identifier (it was closed while a
// layer still shows it): the channel's status and the stop of a video whose channel is taken
// follow it. A detached ring has no channel.
void SetVideoChannelObject(videoaudioringinfo *ring, ksidinfo video);

// What stops a video whose channel is taken by another sound (StopChannelSound): set by the video
// library at its init (NULL at its cleanup: the channel is then only detached, and its feed hands
// nothing over until the video frees the ring).
typedef void (*videostopfunc)(ksidinfo video);
void SetVideoStopLink(videostopfunc stop);
