// Video layers: the layer made for a video, its frames shown on the main thread, still frames, and
// the layers library's commands on video layers.
#include "media/video/videolayers.h"

#include "display/bgpic/bgpic.h"
#include "display/layers/layers.h"
#include "display/videoframes.h"
#include "draw/drawoptions.h"
#include "gfx/geometry.h"
#include "gfx/picture/argb.h"
#include "vm/vm_errcodes.h"

#include <vector>

namespace {

bool Listed(const videoarrayinfo *v) {
    for (videoarrayinfo *e = *VideoListHead(); e; e = e->next)
        if (e == v) return true;
    return false;
}

// A layer of type VIDEO showing the bitmap (taken over in every case) at x, y on the current drawing
// target, drawn unless hidden.
int InsertVideoLayer(vmstateinfo *L, videoarrayinfo *v, bitmapinfo *bitmap, int32_t x, int32_t y,
                     int optionsindex, ksLayer **out) {
    *out = nullptr;
    const int32_t w = int32_t(bitmap->width), h = int32_t(bitmap->height);
    drawtransforminfo tf{};
    drawattrinfo attrs{};
    const bool options =
        optionsindex > 0 && vm_GetTop(L) >= optionsindex && vm_GetType(L, optionsindex) == VMT_TABLE;
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    int err = bgpic ? 0 : ERR_NOLAYERS;
    if (!err && options) err = ParseDrawTags(L, optionsindex, w, h, w, h, 0, &tf, &attrs, DRAWTAGS_DEFAULTS);
    if (err) {
        DeleteRGBBitmap(bitmap);
        return err;
    }
    x = ResolveXPosition(x, w, bgpic->width, options ? tf.anchorx : 0);
    y = ResolveYPosition(y, h, bgpic->height, options ? tf.anchory : 0);
    newlayerinfo r{};
    r.type = KS_TYPE_VIDEO;
    r.source = &v->header.id;
    r.x = r.imagex = x, r.y = r.imagey = y;
    r.width = w, r.height = h;
    r.transform = options ? &tf : nullptr;
    r.attrs = options ? &attrs : nullptr;
    r.bitmaps.rgb = bitmap;
    r.insertpos = -1;
    r.flags = LAYERF_DRAWNSTATE | LAYERF_QUIET;
    r.key = -1;
    ksLayer *layer = nullptr;
    if ((err = CreateLayerItem(L, &r, &layer))) return err;
    if (!layer->hidden) RedrawLayer(L, layer, 0);
    *out = layer;
    return 0;
}

} // namespace

ksLayer *FindVideoLayer(videoarrayinfo *v) {
    bgpicarrayinfo *bgpic = nullptr;
    ksLayer *layer = nullptr;
    return FindLayerUsingObject(KS_TYPE_VIDEO, &v->header.id, nullptr, &bgpic, &layer) ? layer : nullptr;
}

void ShowVideoLayerFrame(vmstateinfo *L, displayarrayinfo *d, videoframeinfo *frame) {
    auto *v = static_cast<videoarrayinfo *>(frame->video);
    if (!Listed(v)) return;
    ksLayer *layer = FindVideoLayer(v);
    if (!layer) return;
    bitmapinfo *bitmap = frame->bitmap;
    frame->bitmap = nullptr;
    RecreateLayerInPlace(L, d, &layer, bitmap);
}

namespace {

// The video itself when it is stopped and no layer shows it, else a new private copy (*copy set).
int VideoForNewLayer(vmstateinfo *L, videoarrayinfo *v, videoarrayinfo **use, videoarrayinfo **copy) {
    *copy = nullptr;
    *use = v;
    if (v->state == VIDSTATE_STOPPED && !FindVideoLayer(v)) return 0;
    if (int err = OpenPrivateVideoCopy(L, v, copy)) return err;
    *use = *copy;
    return 0;
}

// A copy whose layer could not be made (or started) goes at once: no layer shows it.
int DropCopy(vmstateinfo *L, videoarrayinfo *copy, int err) {
    if (copy) PurgePendingObjects(L, SHOWN_VIDEO);
    return err;
}

} // namespace

int PlayVideoAsLayer(vmstateinfo *L, videoarrayinfo *original, displayarrayinfo *d, int32_t x, int32_t y,
                     int optionsindex, int32_t channel) {
    videoarrayinfo *v = nullptr, *copy = nullptr;
    if (int err = VideoForNewLayer(L, original, &v, &copy)) return err;
    // The layer starts black at the natural size until the first frame arrives.
    const int32_t w = int32_t(v->naturalwidth), h = int32_t(v->naturalheight);
    std::vector<uint32_t> black(size_t(w) * h, 0);
    bitmapinfo *bitmap = nullptr;
    if (int err = CreateBitmapFromPixels(black.data(), -1, w, h, w, 0, &bitmap, nullptr, nullptr))
        return DropCopy(L, copy, err);
    ksLayer *layer = nullptr;
    if (int err = InsertVideoLayer(L, v, bitmap, x, y, optionsindex, &layer)) return DropCopy(L, copy, err);
    if (int err = PlayVideoOnDisplay(L, v, d, channel, 1)) {
        DeleteLayer(L, layer, 0, nullptr, nullptr, 0);
        return DropCopy(L, copy, err);
    }
    return 0;
}

int ShowVideoFrameAsLayer(vmstateinfo *L, videoarrayinfo *original, int32_t x, int32_t y, uint32_t time,
                          int optionsindex) {
    videoarrayinfo *v = nullptr, *copy = nullptr;
    if (int err = VideoForNewLayer(L, original, &v, &copy)) return err;
    const uint32_t *pixels = nullptr;
    int32_t w = 0, h = 0, stride = 0;
    if (int err = GrabVideoFrame(v->player, time, 1, 1, &pixels, &w, &h, &stride))
        return DropCopy(L, copy, err);
    bitmapinfo *bitmap = nullptr;
    if (int err = CreateBitmapFromPixels(pixels, -1, w, h, stride, 0, &bitmap, nullptr, nullptr))
        return DropCopy(L, copy, err);
    ksLayer *layer = nullptr;
    if (int err = InsertVideoLayer(L, v, bitmap, x, y, optionsindex, &layer)) return DropCopy(L, copy, err);
    return 0;
}

namespace {

videoarrayinfo *VideoOfLayer(vmstateinfo *, ksLayer *layer) {
    videoarrayinfo *v = nullptr;
    // A layer may show a video that the script closed, or a private copy: both are free pending.
    FindVideo(layer->source, &v, FINDVIDEO_PENDING);
    return v;
}

} // namespace

// The layer plays its video itself when the video's frames go to this layer (the first layer that
// shows it) and it plays nowhere else; otherwise (it plays on the display or into another layer, or
// another layer shows it) the layer gets a private copy, which takes the layer's identifier.
int PlayLayerVideo(vmstateinfo *L, ksLayer *layer) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    if (!v) return ERR_FINDVIDEO;
    if (v->state == VIDSTATE_ENDED) StopVideoPlayback(v, !v->layer);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    const bool served = FindVideoLayer(v) == layer;
    if (served && v->layer && v->state == VIDSTATE_PAUSED) return ERR_VIDPAUSED;
    if (served && v->layer && v->state != VIDSTATE_STOPPED) return ERR_VIDPLAYING;
    if (served && v->state == VIDSTATE_STOPPED) return PlayVideoOnDisplay(L, v, d, -1, 1);
    videoarrayinfo *copy = nullptr;
    if (int err = OpenPrivateVideoCopy(L, v, &copy)) return err;
    const ksidinfo shown = layer->source;
    layer->source = copy->header.id;
    if (int err = PlayVideoOnDisplay(L, copy, d, -1, 1)) {
        layer->source = shown;
        return DropCopy(L, copy, err);
    }
    // The layer left the video: a closed one that no other layer shows goes now.
    PurgePendingObjects(L, SHOWN_VIDEO);
    return 0;
}

int StopLayerVideoObject(vmstateinfo *L, ksLayer *layer) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    if (!v) return ERR_FINDVIDEO;
    return StopVideoPlayback(v, 0);
}

int PauseLayerVideo(vmstateinfo *L, ksLayer *layer) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    return v ? PauseVideoObject(v) : ERR_FINDVIDEO;
}

int ResumeLayerVideo(vmstateinfo *L, ksLayer *layer) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    return v ? ResumeVideoObject(v) : ERR_FINDVIDEO;
}

int SeekLayerVideo(vmstateinfo *L, ksLayer *layer, int32_t position) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    return v ? SeekVideoObject(v, uint32_t(position)) : ERR_FINDVIDEO;
}

int SetLayerVideoVolume(vmstateinfo *L, ksLayer *layer, int32_t volume) {
    videoarrayinfo *v = VideoOfLayer(L, layer);
    if (!v) return ERR_FINDVIDEO;
    SetVideoObjectVolume(v, volume);
    return 0;
}
