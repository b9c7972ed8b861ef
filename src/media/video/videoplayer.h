// The decoder-driven video player: opening through the loader list, frame grabs, and the threaded
// playback engine. Four threads play a video: the demultiplexer reads packets into two queues
// bounded by bytes, the video thread decodes pictures into a ring of two frame slots and gives each
// its due time, the refresh thread hands every frame to its target when it is due (dropping late
// ones by an adaptive skip factor, yet showing at least one a second), and the audio thread decodes
// the soundtrack and feeds it to an audio channel (videosound.h: the platform mixer or an audio
// adapter). Pictures are timed against the sound that the output has taken when there is a
// soundtrack, against their own time stamps (or the frame duration) otherwise.
//
// Threads: every function here runs on the main thread; the player's own threads share its record
// through atomics and its mutexes. Frames reach the target through its deliver function, called on
// the refresh thread (queued) or the main thread (direct).
#pragma once

#include "core/objects.h"
#include "media/video/videodecoder.h"

#include <cstdint>
#include <vector>

struct videoplayerinfo;

// Where a playing video's frames go.
struct videotargetinfo {
    // Called with the frame (ARGB words, stride in pixels) at the player's output size; queued is 1
    // on the refresh thread. The pixels are valid only during the call.
    // The frame's place is (x, y) of the target.
    void (*deliver)(void *record, videoplayerinfo *player, const uint32_t *pixels, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t stride, int queued);
    // The end of the stream was reached (refresh thread): the video's state becomes ended.
    void (*ended)(void *record, videoplayerinfo *player);
    void *record;
};

// Loader kinds the video object records.
enum : uint32_t {
    VIDEOLOADER_INBUILT = 0,
    VIDEOLOADER_PLUGIN = 1,
    VIDEOLOADER_NATIVE = 2,
};

// Opens file through the loader list (NULL or "": "plugin|inbuilt|native"). 0 with *player and
// *info, ERR_LOADVIDEO (error string: the file) when no loader takes a readable file, ERR_READFILE
// when the file cannot be read, or ERR_MEM. *loaderkind: the loader that opened it.
int OpenVideoPlayer(const char *file, const char *loaders, const char *adapter, videoplayerinfo **player,
                    videoopeninfo *info, uint32_t *loaderkind);
// The same with a decoder given as operations. 0, ERR_LOADVIDEO (the decoder does not take the
// file) or ERR_MEM.
int OpenVideoPlayerWith(const videodecoderops *ops, const char *file, videoplayerinfo **player,
                        videoopeninfo *info);
void CloseVideoPlayer(videoplayerinfo *player);

// Starts playback at the output rectangle with volume 0..64 on channel (-1: the first free; no
// soundtrack: ignored). 0, ERR_SEEKRANGE (a pending start position the decoder refuses), ERR_MEM
// or ERR_THREAD. Without an audio output the video plays silent, timed by its pictures.
int StartVideoPlayer(videoplayerinfo *player, const videotargetinfo &target, int32_t x, int32_t y,
                     int32_t width, int32_t height, uint32_t volume, int32_t channel, ksidinfo id);
// Joins the threads, frees the slots and rewinds; the next start plays from the beginning (or from
// a position sought while stopped).
void StopVideoPlayer(videoplayerinfo *player);
// Pausing waits until the threads have acknowledged it (or the stream has ended with nothing left
// to show); the frame on display stays.
void PauseVideoPlayer(videoplayerinfo *player);
// Continues where it paused, with the clocks moved on by the pause.
void ResumeVideoPlayer(videoplayerinfo *player);
// ms within the duration (the caller checks). Playing: the demultiplexer seeks; paused or ended: the
// picture at ms is also shown at once; stopped: the next start begins at ms. 0 or ERR_SEEKRANGE.
int SeekVideoPlayer(videoplayerinfo *player, uint32_t ms);
void SetVideoPlayerRect(videoplayerinfo *player, int32_t x, int32_t y, int32_t width, int32_t height);
void GetVideoPlayerRect(videoplayerinfo *player, int32_t *x, int32_t *y, int32_t *width, int32_t *height);
void SetVideoPlayerVolume(videoplayerinfo *player, uint32_t volume);
// Whether the next starts may play the soundtrack (on at first): off, the video plays silent,
// timed by its pictures.
void SetVideoPlayerSound(videoplayerinfo *player, int on);
// The video took another identifier while its player runs: its soundtrack's channel follows.
void SetVideoPlayerId(videoplayerinfo *player, ksidinfo id);
// Suspended players deliver no frames.
void SetVideoPlayerSuspended(videoplayerinfo *player, int suspended);
// Hands the frame shown last to the target again (direct); nothing when none was shown.
void RedeliverVideoFrame(videoplayerinfo *player);

// Stopped players only. mode 0: position is a 0-based frame index; mode 1: a time in ms (the
// first picture at or after it). The pixels (ARGB words, stride = width) stay the player's until
// the next grab. keep 0: the next start rewinds. 0, ERR_SEEKRANGE, ERR_VIDEOFRAME or ERR_MEM.
int GrabVideoFrame(videoplayerinfo *player, uint32_t position, int mode, int keep, const uint32_t **pixels,
                   int32_t *width, int32_t *height, int32_t *stride);

uint32_t GetVideoPositionMs(videoplayerinfo *player);
uint32_t GetVideoFrameCount(videoplayerinfo *player);
const char *GetVideoFormatName(videoplayerinfo *player);
// "inbuilt", "native" or the module name of the plugin that opened the video.
const char *GetVideoLoaderName(videoplayerinfo *player);
int IsVideoPlayerRunning(videoplayerinfo *player);
int IsVideoPlayerPaused(videoplayerinfo *player);
// Stopped players: the decoder goes back to the start (after a dump read it to its end).
void RewindVideoPlayer(videoplayerinfo *player);
// The decoder, for the dump (stopped players only).
videodriverinfo *GetVideoPlayerDriver(videoplayerinfo *player);
const videoopeninfo *GetVideoPlayerInfo(videoplayerinfo *player);

// ---- For tests ----
struct videoplayerstats {
    uint32_t decoded;   // pictures decoded (playback and grabs)
    uint32_t delivered; // frames handed to the target by the refresh thread
    uint32_t dropped;   // late frames dropped
    double skipfactor;
    int threads; // playback threads alive
};
void GetVideoPlayerStats(videoplayerinfo *player, videoplayerstats *stats);
// A copy of the frame delivered last (0xAARRGGBB words at the output size; empty when none).
std::vector<uint32_t> GetVideoPlayerShownFrame(videoplayerinfo *player, int32_t *width, int32_t *height);
