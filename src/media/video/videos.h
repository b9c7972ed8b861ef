// Video objects: the record and the video list, look-ups, freeing, and the display side (frames
// delivered to displays, the rectangle under the display's scaling, what the display code asks of
// the videos that play on it).
//
// Threads: the list is changed on the main thread under the video list mutex; the playback threads
// reach a video only through its player's target (frame delivery, the end of the stream), which
// touches the state word (an atomic) and the display's frame queue under its lock.
#pragma once

#include "core/objects.h"
#include "core/shownobjects.h"
#include "display/display.h"
#include "media/video/videoplayer.h"
#include "vm/vm.h"

#include <atomic>
#include <cstdint>

// Video states.
enum : uint32_t {
    VIDSTATE_STOPPED = 0,
    VIDSTATE_PLAYING = 1,
    VIDSTATE_PAUSED = 2,
    VIDSTATE_SUSPENDED = 3,
    VIDSTATE_ENDED = 4,
};

struct videoarrayinfo {
    objectheaderinfo header;
    videoarrayinfo *next;
    videoplayerinfo *player;
    int32_t x, y;             // as the script set them
    int32_t scaledx, scaledy; // after the display's scaling
    uint32_t naturalwidth, naturalheight;
    uint32_t width, height; // output size
    uint32_t scaledwidth, scaledheight;
    uint32_t smooth;
    uint32_t duration; // ms
    std::atomic<uint32_t> state;
    uint32_t savedstate;
    std::atomic<displayarrayinfo *> display; // while on a display (read by the refresh thread)
    uint32_t volume;
    uint32_t seekable;
    uint32_t layer;
    uint32_t locked;
    char file[1024];
    char adapter[256];
    uint32_t loaderkind;             // VIDEOLOADER_
    std::atomic<uint32_t> endposted; // the end message was posted for this play
    shownobjectinfo shown;           // a private copy for a layer is free pending from its birth
};

// FindVideo flags.
enum : uint32_t {
    FINDVIDEO_MODIFY = 1,  // locked videos fail
    FINDVIDEO_PENDING = 2, // closed videos that layers still show are found too
};

videoarrayinfo **VideoListHead();
// 0, ERR_FINDARRAY (a handle) or ERR_FINDVIDEO (a number, the error argument). Free-pending videos
// (closed while layers show them, and the layers' private copies) answer only to FINDVIDEO_PENDING.
int FindVideo(const ksidinfo &id, videoarrayinfo **out, uint32_t flags);
// Creates the object (a video with that number is closed first, as CloseVideo closes it). 0 or the
// open's error.
int OpenVideoObject(vmstateinfo *L, ksidinfo *id, int automatic, const char *file, const char *loaders,
                    const char *adapter);
// CloseVideo: a video that layers show is kept for them, free pending under the anonymous identity
// {0, record} (its number is free at once, it plays on in its layer) until the purge finds no layer
// showing it; any other video is stopped and freed now.
int FreeVideoObject(vmstateinfo *L, const ksidinfo &id);
// A private copy of the video for another layer: the same file through the same loader, under an
// automatic identifier, free pending (it goes once no layer shows it), with the video's output
// size, smooth flag and volume. 0 with *copy, or the open's error.
int OpenPrivateVideoCopy(vmstateinfo *L, const videoarrayinfo *video, videoarrayinfo **copy);
// The videos' part of the shown-objects protocol: the purge frees the copies no layer shows.
extern const shownkindinfo kVideoShownKind;
void FreeAllVideos(vmstateinfo *L);

// What decides whether soundtracks play (the sound library's OpenAudioForPlayback, which the video
// library installs): 0 they play, -1 the video plays silent, timed by its pictures (NOSOUND, or no
// output), else the error PlayVideo returns (FORCESOUND). NULL: soundtracks play when an output
// opens.
void SetVideoSoundCheck(int (*check)(vmstateinfo *L));
// Starts the video on the display at its rectangle, or (aslayer) into the layer that shows it: its
// frames become the layer's images on the main thread. 0 or the start's error.
int PlayVideoOnDisplay(vmstateinfo *L, videoarrayinfo *video, displayarrayinfo *display, int32_t channel,
                       int aslayer);
// Stops a video in state 1, 2 or 4 (else ERR_VIDSTOPPED); with redraw the display is presented again.
int StopVideoPlayback(videoarrayinfo *video, int redraw);
// A sound took the channel of the video's soundtrack: the video stops as StopVideo stops it (the
// link of videosound.h).
void StopVideoOfChannel(ksidinfo id);
// The script's pause, resume, seek (ms) and volume (clamped to 0..64) of a video, with their errors.
int PauseVideoObject(videoarrayinfo *video);
int ResumeVideoObject(videoarrayinfo *video);
int SeekVideoObject(videoarrayinfo *video, uint32_t position);
void SetVideoObjectVolume(videoarrayinfo *video, double volume);
// The scaled rectangle from the script's one under the display's layer scaling.
void ScaleVideoRect(displayarrayinfo *display, videoarrayinfo *video);

// ---- What the display code asks ----
// Every video in state 1, 2 or 4 on the display (NULL: every display) stops, without presenting.
void StopDisplayVideos(displayarrayinfo *display);
int IsVideoOnDisplay(displayarrayinfo *display);
int IsPointOnVideo(displayarrayinfo *display, int32_t x, int32_t y);
// 1 while a video plays on the display outside the layers (state 1, 2 or 4).
int IsVideoPlayingOutsideLayers(const displayarrayinfo *display);
// The display's size or scaling changed: the rectangles of its videos (not layers) follow.
void RelayoutDisplayVideos(displayarrayinfo *display);
void SuspendDisplayVideos(displayarrayinfo *display);
void ResumeDisplayVideos(displayarrayinfo *display);
// Held frames (paused and ended videos) drawn again after the display was redrawn.
void RefreshDisplayVideos(displayarrayinfo *display);
// A 1-bit mask of the bitmap's size, set everywhere but over the display's playing videos; NULL
// when no video plays there (or the mask cannot be made).
bitmapinfo *BuildVideoAreaMask(bitmapinfo *bitmap, displayarrayinfo *display);
// The part of a rectangle inside width x height: false when nothing is.
bool ClipVideoRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t areawidth, int32_t areaheight,
                   int32_t *sourcex, int32_t *sourcey, int32_t *destx, int32_t *desty, int32_t *outw,
                   int32_t *outh);
