// The video list and records, and the videos' side of the displays: frames go to the display's
// frame queue (one per video at most: a newer frame replaces the older one), held frames are drawn
// again after a redraw, and the display code learns where videos play.
#include "media/video/videos.h"

#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "display/displaywindow.h"
#include "display/videoframes.h"
#include "gfx/picture/argb.h"
#include "media/sound/channels.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace {

videoarrayinfo *g_videos = nullptr; // the video list (changed on the main thread under g_listLock)
std::recursive_mutex g_listLock;    // the video list mutex

constexpr uint32_t kMsgLoadingVideo = 604;

// Whether a soundtrack may play (main thread: set by the video library at its init).
int (*g_soundCheck)(vmstateinfo *L) = nullptr;

// A handle is reported by the error code alone; a numbered identifier also leaves its number as
// the error argument for the message.
int NotFound(const ksidinfo &id) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDVIDEO;
}

// A handle decides the match by itself. A number matches only records without a handle, so looking
// up {0, null} does not hit an automatic video, whose identifier is {0, record}.
bool HasId(const videoarrayinfo *v, const ksidinfo &id) {
    return id.handle ? v->header.id.handle == id.handle
                     : v->header.id.handle == nullptr && v->header.id.number == id.number;
}

// The playback side can change the atomic state at any moment, so it is read once and the three
// comparisons judge the same value. A suspended video does not count, which makes the display
// walks below pass over it.
bool OnDisplay(const videoarrayinfo *v) {
    const uint32_t s = v->state;
    return s == VIDSTATE_PLAYING || s == VIDSTATE_PAUSED || s == VIDSTATE_ENDED;
}

// Removes the video's queued frames from the display; with replacement, queues it instead.
void ReplaceQueuedFrame(displayarrayinfo *d, const void *key, videoframeinfo *replacement) {
    // A display without a frame lock takes no queued frames. The replacement was handed over to
    // this function, so it is freed here instead of leaking.
    if (!d->framelock) {
        if (replacement) {
            DeleteRGBBitmap(replacement->bitmap);
            delete replacement;
        }
        return;
    }
    // Removed frames are collected on a local list and freed after the lock is released, which
    // keeps bitmap deletion out of the locked section.
    videoframeinfo *dropped = nullptr;
    {
        std::lock_guard<std::mutex> hold(*d->framelock);
        // The walk holds the address of the link rather than of the frame, so removing the head
        // and removing a middle entry are the same assignment.
        videoframeinfo **link = &d->videoframes;
        while (*link) {
            if ((*link)->video == key) {
                videoframeinfo *f = *link;
                *link = f->next;
                f->next = dropped;
                dropped = f;
            } else {
                link = &(*link)->next;
            }
        }
        // The loop has ended on the null link at the tail, and the new frame goes there. With A
        // (video 1) and B (video 2) queued, a new A' for video 1 leaves B, A': the replacement
        // moves to the end.
        if (replacement) {
            replacement->next = nullptr;
            *link = replacement;
        }
    }
    while (dropped) {
        videoframeinfo *next = dropped->next;
        DeleteRGBBitmap(dropped->bitmap);
        delete dropped;
        dropped = next;
    }
}

// The display is still in the display list (a closed display's record is gone). The caller holds
// the list's lock.
bool DisplayListed(const displayarrayinfo *d) {
    for (displayarrayinfo *e = FirstDisplay(); e; e = e->next)
        if (e == d) return true;
    return false;
}

// The pointer may belong to a display that has been freed, so it is compared with the listed ones
// and not dereferenced. Null gives false.
bool DisplayAlive(const displayarrayinfo *d) {
    std::lock_guard<std::mutex> hold(DisplayListLock());
    return d && DisplayListed(d);
}

// Queues the bitmap (taken over) as the video's frame on its display: a frame of the video queued
// before and not yet drawn is replaced. layer: the frame is the video's layer's new image.
void QueueFrame(videoarrayinfo *v, displayarrayinfo *d, bitmapinfo *bitmap, int32_t dx, int32_t dy, int32_t w,
                int32_t h, bool layer) {
    // The bitmap belongs to this function from the call on, so each path that fails to queue it
    // has to delete it. Running out of memory costs one frame and reports no error.
    auto *frame = new (std::nothrow) videoframeinfo{};
    if (!frame) {
        DeleteRGBBitmap(bitmap);
        return;
    }
    // The record's address is the key by which ReplaceQueuedFrame later finds this frame, both for
    // a newer frame and for a stop.
    frame->video = v;
    frame->bitmap = bitmap;
    frame->x = dx, frame->y = dy, frame->width = w, frame->height = h;
    frame->layer = layer ? v : nullptr;
    {
        // The check and the queueing share one hold of the display list lock; releasing it between
        // them would let the display leave the list before the frame is in. The display's frame
        // lock is taken inside this one, so code needing both must keep that order.
        std::lock_guard<std::mutex> hold(DisplayListLock());
        if (!DisplayListed(d)) {
            DeleteRGBBitmap(frame->bitmap);
            delete frame;
            return;
        }
        ReplaceQueuedFrame(d, v, frame);
    }
    ksos_WakeMainLoop();
}

// The player's target: frames onto the video's display.
void DeliverToDisplay(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t x, int32_t y,
                      int32_t width, int32_t height, int32_t stride, int queued) {
    auto *v = static_cast<videoarrayinfo *>(record);
    // The display is read once into a local, because StopVideoPlayback clears the field on another
    // thread. Null means the video has left its display, and the frame is dropped.
    displayarrayinfo *d = v->display;
    if (!d) return;
    int32_t sx, sy, dx, dy, w, h;
    if (!ClipVideoRect(x, y, width, height, d->width, d->height, &sx, &sy, &dx, &dy, &w, &h)) return;
    bitmapinfo *bitmap = nullptr;
    // The stride counts pixels, not bytes. For a video at x = -10, y = -5 with a stride of 320,
    // clipping gives sx = 10 and sy = 5, so copying starts 5 * 320 + 10 = 1610 pixels in.
    if (CreateBitmapFromPixels(pixels + size_t(sy) * stride + sx, -1, w, h, stride, 0, &bitmap, nullptr,
                               nullptr) != 0)
        return;
    // An unqueued frame is drawn on the calling thread and its bitmap stays ours to delete; a
    // queued one passes its bitmap to QueueFrame.
    if (!queued) {
        DrawVideoFrameToDisplay(bitmap, 0, 0, d, dx, dy, w, h);
        DeleteRGBBitmap(bitmap);
        return;
    }
    QueueFrame(v, d, bitmap, dx, dy, w, h, false);
}

// The player's target for a video shown as a layer: every frame, whole, goes through the queue to
// the main thread, which makes it the layer's image.
void DeliverToLayer(void *record, videoplayerinfo *, const uint32_t *pixels, int32_t, int32_t, int32_t width,
                    int32_t height, int32_t stride, int) {
    auto *v = static_cast<videoarrayinfo *>(record);
    displayarrayinfo *d = v->display;
    bitmapinfo *bitmap = nullptr;
    if (!d || CreateBitmapFromPixels(pixels, -1, width, height, stride, 0, &bitmap, nullptr, nullptr) != 0)
        return;
    QueueFrame(v, d, bitmap, 0, 0, width, height, true);
}

// The refresh thread found the end of the stream.
// The identifier is read under the list mutex: CloseVideo may make it anonymous meanwhile.
void EndedOnDisplay(void *record, videoplayerinfo *) {
    auto *v = static_cast<videoarrayinfo *>(record);
    v->state = VIDSTATE_ENDED;
    // The exchange returns the old value, so one end message at most is posted per play, until
    // PlayVideoOnDisplay resets the flag. The flag is set even when the event switch is off, so
    // switching it on later does not report an end already passed.
    if (!v->endposted.exchange(1) && AudioEventSwitches().videoend) {
        std::lock_guard<std::recursive_mutex> hold(g_listLock);
        ksos_PostMessage(KSOS_MSG_VIDEOEND, v->header.id, 0, 0, 0, 1);
    }
}

void Unlink(videoarrayinfo *v) {
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    for (videoarrayinfo **p = &g_videos; *p; p = &(*p)->next)
        if (*p == v) {
            *p = v->next;
            return;
        }
}

void FreeRecord(vmstateinfo *L, videoarrayinfo *v, int redraw) {
    // Without redraw the display pointer is dropped before the stop, so StopVideoPlayback finds no
    // display and neither touches a frame queue nor presents.
    if (!redraw) v->display = nullptr;
    if (OnDisplay(v)) StopVideoPlayback(v, redraw);
    // The order matters: playback is stopped first, then the record leaves the list, and its
    // memory goes last, after the player that holds the record as its target has been closed.
    Unlink(v);
    CloseVideoPlayer(v->player);
    FreeObjectDataList(L, v->header.data);
    // The record was built by placement new in ksos memory, so its destructor is called by hand
    // before the memory is returned.
    v->~videoarrayinfo();
    ksos_FreeMem(v);
}

// CloseVideo's step: a video that layers show stays for them, else it goes now.
void CloseRecord(vmstateinfo *L, videoarrayinfo *v) {
    {
        // Keeping the video can change its identifier, which EndedOnDisplay reads under this same
        // mutex. The scope ends before FreeRecord, so the mutex is not held here while the player
        // is being stopped.
        std::lock_guard<std::recursive_mutex> hold(g_listLock);
        if (KeepShownObject(&kVideoShownKind, &v->header, &v->shown, v)) {
            // The player gets the new identifier as well, so that a later StopVideoOfChannel with
            // the player's identifier still matches the record.
            SetVideoPlayerId(v->player, v->header.id);
            return;
        }
    }
    FreeRecord(L, v, 1);
}

} // namespace

videoarrayinfo **VideoListHead() { return &g_videos; }

int FindVideo(const ksidinfo &id, videoarrayinfo **out, uint32_t flags) {
    *out = nullptr;
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        // A pending video is skipped rather than ending the search, so a live one further on can
        // still be found.
        if (!HasId(v, id) || (v->shown.freepending && !(flags & FINDVIDEO_PENDING))) continue;
        // A locked match ends the search with *out still null; the caller gets the error and no
        // record.
        if ((flags & FINDVIDEO_MODIFY) && v->locked) return ERR_LOCKEDOBJ;
        *out = v;
        return 0;
    }
    return NotFound(id);
}

int OpenVideoObject(vmstateinfo *L, ksidinfo *id, int automatic, const char *file, const char *loaders,
                    const char *adapter) {
    if (!automatic) {
        videoarrayinfo *old = nullptr;
        // The old video is closed before the new file is opened, so a failed open leaves the
        // number without a video. No modify flag is passed, so a locked video is replaced too.
        if (FindVideo(*id, &old, 0) == 0) CloseRecord(L, old);
    }
    PrintStatus(CatalogText(kMsgLoadingVideo), file, 1);
    videoplayerinfo *player = nullptr;
    videoopeninfo info{};
    uint32_t loaderkind = 0;
    if (int err = OpenVideoPlayer(file, loaders, adapter, &player, &info, &loaderkind)) {
        PrintStatusFailed();
        return err;
    }
    // From here on the player belongs to this function until the record takes it, so a failed
    // allocation has to close it.
    void *memory = ksos_AllocMem(sizeof(videoarrayinfo), 1);
    if (!memory) {
        CloseVideoPlayer(player);
        return ERR_MEM;
    }
    // The empty parentheses zero the record first. The null next link, the terminated file and
    // adapter names, and the fields not set below depend on that.
    auto *v = new (memory) videoarrayinfo();
    v->header.type = KS_TYPE_VIDEO;
    // An automatic identifier is the record's own address, so it can be made only now. It is
    // written back to the caller before being copied into the header.
    if (automatic) id->number = 0, id->handle = v;
    v->header.id = *id;
    v->player = player;
    v->naturalwidth = v->width = v->scaledwidth = info.width;
    v->naturalheight = v->height = v->scaledheight = info.height;
    v->duration = info.duration;
    v->state = VIDSTATE_STOPPED;
    v->volume = 64;
    v->seekable = info.seekable;
    v->loaderkind = loaderkind;
    std::strncpy(v->file, file, sizeof(v->file) - 1);
    if (adapter) std::strncpy(v->adapter, adapter, sizeof(v->adapter) - 1);
    // The mutex covers the linking alone, not the slow opening of the file. The record is complete
    // by then and goes to the end, which keeps the list in order of creation.
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    videoarrayinfo **tail = &g_videos;
    while (*tail) tail = &(*tail)->next;
    *tail = v;
    PrintStatusDone();
    return 0;
}

int OpenPrivateVideoCopy(vmstateinfo *L, const videoarrayinfo *v, videoarrayinfo **copy) {
    *copy = nullptr;
    ksidinfo id{0, nullptr};
    // An empty loader or adapter name is passed as null, the same as when none was asked for.
    const char *loader = GetVideoLoaderName(v->player);
    if (int err = OpenVideoObject(L, &id, 1, v->file, *loader ? loader : nullptr,
                                  v->adapter[0] ? v->adapter : nullptr))
        return err;
    auto *c = static_cast<videoarrayinfo *>(id.handle);
    // The mark hides the copy from ordinary look-ups and lets PurgeFreedVideos free it once no
    // layer shows it.
    c->shown.freepending = 1;
    c->width = v->width, c->height = v->height;
    c->scaledwidth = v->scaledwidth, c->scaledheight = v->scaledheight;
    c->smooth = v->smooth;
    c->volume = v->volume;
    *copy = c;
    return 0;
}

namespace {

void PurgeFreedVideos(vmstateinfo *L) {
    for (videoarrayinfo *v = g_videos; v;) {
        // FreeRecord releases the record, so the next link is read beforehand.
        videoarrayinfo *next = v->next;
        if (IsPurgeableObject(&kVideoShownKind, v->header.id, &v->shown)) FreeRecord(L, v, 0);
        v = next;
    }
}

} // namespace

const shownkindinfo kVideoShownKind = {SHOWN_VIDEO, KS_TYPE_VIDEO, 0, PurgeFreedVideos};

int FreeVideoObject(vmstateinfo *L, const ksidinfo &id) {
    videoarrayinfo *v = nullptr;
    if (int err = FindVideo(id, &v, 0)) return err;
    CloseRecord(L, v);
    return 0;
}

// At shutdown the displays are gone: the players stop without drawing.
void FreeAllVideos(vmstateinfo *L) {
    while (g_videos) FreeRecord(L, g_videos, 0);
}

// The unscaled rectangle is the default, used when the display does not scale its layers. Scaled
// values are truncated and sizes kept at 1 or more: at scale 0.5, x = 15 and width = 1 give
// scaledx = 7 and scaledwidth = 1 instead of 0.
void ScaleVideoRect(displayarrayinfo *d, videoarrayinfo *v) {
    v->scaledx = v->x, v->scaledy = v->y;
    v->scaledwidth = v->width, v->scaledheight = v->height;
    if (d && d->layerscale && d->scalewidth > 0 && d->scaleheight > 0) {
        v->scaledx = int32_t(v->x * d->scalex), v->scaledy = int32_t(v->y * d->scaley);
        v->scaledwidth = uint32_t(std::max(1.0, v->width * d->scalex));
        v->scaledheight = uint32_t(std::max(1.0, v->height * d->scaley));
    }
}

void SetVideoSoundCheck(int (*check)(vmstateinfo *L)) { g_soundCheck = check; }

int PlayVideoOnDisplay(vmstateinfo *L, videoarrayinfo *v, displayarrayinfo *d, int32_t channel, int aslayer) {
    if (g_soundCheck && GetVideoPlayerInfo(v->player)->audiochannels) {
        const int audio = g_soundCheck(L);
        // A positive result is an error and returns before the record is changed. 0 turns the
        // soundtrack on and a negative result turns it off; a video without audio channels skips
        // the question.
        if (audio > 0) return audio;
        SetVideoPlayerSound(v->player, audio == 0);
    }
    // These fields must be set before the player starts, since its threads may use them at once. A
    // frame delivered with a null display would be dropped, and setting the playing state
    // afterwards could overwrite an end already reported.
    v->display = d;
    v->endposted = 0;
    v->state = VIDSTATE_PLAYING;
    v->layer = aslayer ? 1 : 0;
    int err;
    if (aslayer) {
        // A layer shows the whole picture at its natural size; the layer engine transforms it.
        const videotargetinfo target{DeliverToLayer, EndedOnDisplay, v};
        err = StartVideoPlayer(v->player, target, 0, 0, int32_t(v->naturalwidth), int32_t(v->naturalheight),
                               v->volume, channel, v->header.id);
    } else {
        ScaleVideoRect(d, v);
        const videotargetinfo target{DeliverToDisplay, EndedOnDisplay, v};
        err = StartVideoPlayer(v->player, target, v->scaledx, v->scaledy, int32_t(v->scaledwidth),
                               int32_t(v->scaledheight), v->volume, channel, v->header.id);
    }
    // A failed start puts the record back off the display, so the walks over the list do not take
    // it for a playing video.
    if (err) {
        v->state = VIDSTATE_STOPPED;
        v->display = nullptr;
        v->layer = 0;
    }
    return err;
}

int StopVideoPlayback(videoarrayinfo *v, int redraw) {
    if (!OnDisplay(v)) return ERR_VIDSTOPPED;
    // The player is stopped before the queue is cleared; in the other order it could queue another
    // frame after the clearing.
    StopVideoPlayer(v->player);
    v->state = VIDSTATE_STOPPED;
    displayarrayinfo *d = v->display;
    v->display = nullptr;
    if (DisplayAlive(d)) {
        ReplaceQueuedFrame(d, v, nullptr);
        // A layer keeps showing the last frame; the display has nothing to take back.
        if (redraw && !v->layer) PresentDisplay(d);
    }
    return 0;
}

// Identifiers are compared as in FindVideo, but free-pending videos are included, as they may
// still be playing in a layer.
void StopVideoOfChannel(ksidinfo id) {
    for (videoarrayinfo *v = g_videos; v; v = v->next)
        if (HasId(v, id)) {
            if (OnDisplay(v)) StopVideoPlayback(v, 1);
            return;
        }
}

int PauseVideoObject(videoarrayinfo *v) {
    if (v->state != VIDSTATE_PLAYING) return ERR_VIDNOTPLAYING;
    PauseVideoPlayer(v->player);
    v->state = VIDSTATE_PAUSED;
    return 0;
}

int ResumeVideoObject(videoarrayinfo *v) {
    if (v->state != VIDSTATE_PAUSED) return ERR_VIDNOTPAUSED;
    ResumeVideoPlayer(v->player);
    v->state = VIDSTATE_PLAYING;
    return 0;
}

// Valid positions run from 0 to duration - 1: a duration of 5000 accepts 4999 and refuses 5000.
// Zero is tested first because 0 - 1 wraps to the largest unsigned value and would let every
// position through.
int SeekVideoObject(videoarrayinfo *v, uint32_t position) {
    if (!v->seekable) return ERR_SEEKFORMAT;
    // Unsigned: negative positions are out of range too.
    if (v->duration == 0 || position > v->duration - 1) return ERR_SEEKRANGE;
    return SeekVideoPlayer(v->player, position);
}

void SetVideoObjectVolume(videoarrayinfo *v, double volume) {
    // Fractions are cut off, so 0.9 becomes 0 and 63.9 becomes 63. Off a display the value just
    // stays in the record, and the next PlayVideoOnDisplay hands it to the player.
    v->volume = volume < 1 ? 0 : volume > 64 ? 64 : uint32_t(volume);
    if (v->display) SetVideoPlayerVolume(v->player, v->volume);
}

void StopDisplayVideos(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        // Videos shown by layers play on, even when a null display asks for all. Stopping leaves
        // the list links alone, so the walk can go on.
        if (!OnDisplay(v) || (d && v->display != d) || v->layer) continue;
        StopVideoPlayback(v, 0);
    }
}

// Videos playing into layers count here, unlike in IsVideoPlayingOutsideLayers.
int IsVideoOnDisplay(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next)
        if (OnDisplay(v) && v->display == d) return 1;
    return 0;
}

int IsPointOnVideo(displayarrayinfo *d, int32_t x, int32_t y) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (!OnDisplay(v) || v->display != d || v->layer) continue;
        // The right and bottom edges are outside: x = 10 with width 20 covers 10 to 29. The sums
        // are 64-bit because position plus size can exceed 32 bits.
        if (x >= v->scaledx && int64_t(x) < int64_t(v->scaledx) + v->scaledwidth && y >= v->scaledy &&
            int64_t(y) < int64_t(v->scaledy) + v->scaledheight)
            return 1;
    }
    return 0;
}

int IsVideoPlayingOutsideLayers(const displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next)
        if (OnDisplay(v) && v->display == d && !v->layer) return 1;
    return 0;
}

void RelayoutDisplayVideos(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (!OnDisplay(v) || v->display != d || v->layer) continue;
        // The rectangle is computed from the script's values each time, so repeated resizing does
        // not pile up rounding errors.
        ScaleVideoRect(d, v);
        SetVideoPlayerRect(v->player, v->scaledx, v->scaledy, int32_t(v->scaledwidth),
                           int32_t(v->scaledheight));
    }
}

void SuspendDisplayVideos(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (!OnDisplay(v) || v->display != d || v->layer) continue;
        SetVideoPlayerSuspended(v->player, 1);
        ReplaceQueuedFrame(d, v, nullptr);
        // The state is saved so that a paused or ended video comes back as such. A second suspend
        // skips the video, since it no longer counts as on the display, and so cannot overwrite
        // the saved state.
        v->savedstate = v->state;
        v->state = VIDSTATE_SUSPENDED;
    }
}

void ResumeDisplayVideos(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (v->state != VIDSTATE_SUSPENDED || v->display != d) continue;
        SetVideoPlayerSuspended(v->player, 0);
        v->state = v->savedstate;
        // Suspending removed the queued frame, so the player is asked for its picture again. The
        // state is restored before that request.
        RedeliverVideoFrame(v->player);
    }
}

void RefreshDisplayVideos(displayarrayinfo *d) {
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (v->display != d || v->layer) continue;
        // A playing video is left out because its next frame repaints the area anyway.
        if (v->state == VIDSTATE_PAUSED || v->state == VIDSTATE_ENDED) RedeliverVideoFrame(v->player);
    }
}

bitmapinfo *BuildVideoAreaMask(bitmapinfo *bitmap, displayarrayinfo *d) {
    // The mutex keeps records from being unlinked while the mask is built from the list.
    std::lock_guard<std::recursive_mutex> hold(g_listLock);
    if (!IsVideoPlayingOutsideLayers(d)) return nullptr;
    const int32_t w = int32_t(bitmap->width), h = int32_t(bitmap->height);
    bitmapinfo *mask = CreateMaskBitmap(nullptr, uint32_t(w), uint32_t(h), 0, nullptr, 0);
    if (!mask) return nullptr;
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(mask, &pixels, &bpr, 1);
    if (!lock) {
        DeleteMaskBitmap(mask);
        return nullptr;
    }
    // The mask starts with all bits set; each video then clears its own rectangle, so overlapping
    // videos need no special care.
    std::memset(pixels, 0xFF, size_t(bpr) * h);
    for (videoarrayinfo *v = g_videos; v; v = v->next) {
        if (!OnDisplay(v) || v->display != d || v->layer) continue;
        int32_t sx, sy, dx, dy, cw, ch;
        // The rectangle is clipped to the bitmap, which keeps the writes below inside the mask's
        // rows.
        if (!ClipVideoRect(v->scaledx, v->scaledy, int32_t(v->scaledwidth), int32_t(v->scaledheight), w, h,
                           &sx, &sy, &dx, &dy, &cw, &ch))
            continue;
        for (int32_t y = dy; y < dy + ch; y++) {
            uint8_t *row = pixels + size_t(y) * bpr;
            // The highest bit of a byte is its leftmost pixel. For x = 10 the byte is 1 and the
            // bit 0x80 >> 2 = 0x20, so the byte is combined with 0xDF and its neighbours keep
            // their values.
            for (int32_t x = dx; x < dx + cw; x++) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
    }
    UnlockPlanePixels(lock);
    return mask;
}

bool ClipVideoRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t areawidth, int32_t areaheight,
                   int32_t *sourcex, int32_t *sourcey, int32_t *destx, int32_t *desty, int32_t *outw,
                   int32_t *outh) {
    // The edges are 64-bit so that x + w cannot overflow. With x = -10, w = 100 and an area 64
    // wide, left is 0 and right is min(90, 64) = 64, giving sourcex 10, destx 0 and outw 64.
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t(x) + w, areawidth);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + h, areaheight);
    // This also catches empty and negative sizes. The outputs are left unwritten, so callers may
    // use them only after true.
    if (right <= left || bottom <= top) return false;
    *sourcex = int32_t(left - x), *sourcey = int32_t(top - y);
    *destx = int32_t(left), *desty = int32_t(top);
    *outw = int32_t(right - left), *outh = int32_t(bottom - top);
    return true;
}
