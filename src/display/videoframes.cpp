// Draining the displays' video frame queues.
#include "display/videoframes.h"

#include "display/displayflush.h"
#include "display/displayvideos.h"
#include "display/displaywindow.h"

#include <algorithm>

namespace {

void FreeFrame(videoframeinfo *frame) {
    if (frame->bitmap) DeleteRGBBitmap(frame->bitmap);
    delete frame;
}

// Detaches the whole list in one step, so the lock is held only briefly and the caller can draw
// and free without it. Frames queued meanwhile start a new list and wait for the next drain.
videoframeinfo *TakeQueue(displayarrayinfo *d) {
    std::lock_guard<std::mutex> hold(*d->framelock);
    videoframeinfo *first = d->videoframes;
    d->videoframes = nullptr;
    return first;
}

// The frame clipped to the window bitmap; false when nothing of it is inside.
bool ClipToWindow(const displayarrayinfo *d, const videoframeinfo *f, int32_t *sx, int32_t *sy, int32_t *dx,
                  int32_t *dy, int32_t *w, int32_t *h) {
    // The outputs are written only when the result is true, so callers must not read them
    // otherwise.
    if (!d->windowbitmap || !f->bitmap) return false;
    // The edges are computed in 64 bits so that x + width cannot overflow. With x = -10, width 100
    // and a window 50 wide, left is 0 and right is 50, giving sx = 10, dx = 0 and w = 50.
    const int64_t left = std::max<int64_t>(f->x, 0), top = std::max<int64_t>(f->y, 0);
    const int64_t right = std::min<int64_t>(int64_t(f->x) + f->width, d->windowbitmap->width);
    const int64_t bottom = std::min<int64_t>(int64_t(f->y) + f->height, d->windowbitmap->height);
    if (right <= left || bottom <= top) return false;
    *sx = int32_t(left - f->x), *sy = int32_t(top - f->y);
    *dx = int32_t(left), *dy = int32_t(top);
    *w = int32_t(right - left), *h = int32_t(bottom - top);
    return true;
}

} // namespace

void QueueVideoFrame(displayarrayinfo *d, videoframeinfo *frame) {
    frame->next = nullptr;
    std::lock_guard<std::mutex> hold(*d->framelock);
    // Walking by the address of the link makes an empty queue and a filled one the same case. The
    // lock has to cover the walk too, because TakeQueue may detach the list at any moment.
    videoframeinfo **link = &d->videoframes;
    while (*link) link = &(*link)->next;
    *link = frame;
}

void DrawVideoFrameToDisplay(bitmapinfo *frame, int32_t sx, int32_t sy, displayarrayinfo *d, int32_t dx,
                             int32_t dy, int32_t w, int32_t h) {
    SyncBlitRecord(d);
    displayblitrequest r{};
    r.source = frame, r.sourcex = sx, r.sourcey = sy, r.display = &d->blit;
    r.destx = dx, r.desty = dy, r.width = w, r.height = h;
    r.flags = 0x820; // no video-area mask for satellites; passed on to the window blit
    r.transparentpen = -1;
    BltToDisplay(nullptr, &r);
}

int DrawPendingVideoFrames(vmstateinfo *L) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next) {
        videoframeinfo *frame = TakeQueue(d);
        while (frame) {
            // Read before FreeFrame deletes the record that holds it.
            videoframeinfo *next = frame->next;
            int32_t sx, sy, dx, dy, w, h;
            // Frames of videos shown as layers become the layers' images.
            if (frame->layer && DisplayVideoLinks().layerframe)
                DisplayVideoLinks().layerframe(L, d, frame);
            else if (!frame->layer && ClipToWindow(d, frame, &sx, &sy, &dx, &dy, &w, &h))
                DrawVideoFrameToDisplay(frame->bitmap, sx, sy, d, dx, dy, w, h);
            // Every frame taken ends here, drawn or not: one outside the window, or one for a
            // layer while no layerframe handler is set, is just freed. The handler must therefore
            // not keep a pointer to the frame record.
            FreeFrame(frame);
            frame = next;
        }
    }
    return 0;
}

displayarrayinfo *FindDisplayOfVideo(void *) { return nullptr; }

void FreeVideoFrames(displayarrayinfo *d) {
    // TakeQueue dereferences the lock, so a display without one has to be left alone.
    if (!d->framelock) return;
    videoframeinfo *frame = TakeQueue(d);
    while (frame) {
        videoframeinfo *next = frame->next;
        FreeFrame(frame);
        frame = next;
    }
}
