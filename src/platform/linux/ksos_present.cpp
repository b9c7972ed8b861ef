// Presenting the display bitmap: the bitmap's pixels go to a streaming texture of the same layout
// (format 10, SDL's ARGB8888, into an RGB888 texture; format 11, the bytes A R G B in memory, into a
// BGRX8888 one), which is drawn over the window's view. The view is the whole content area, or for a scaled display that
// keeps its proportions the letterboxed part of it with black borders.
//
// Drawing only marks the rectangles it changed; the window shows them at the next present of the
// pending windows, which uploads only those rectangles to the texture and presents once. A software
// renderer's window shown one to one has the bitmap's pixels in its framebuffer and only sends the
// rectangles to the screen (PresentIntoFramebuffer). Waits, VWait, the end of the run and reading
// the screen present every window; the back end's poll presents a window once its oldest change is
// a refresh period old.
#include <SDL.h>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_sdl.h"
#include "platform/os/ksos_present.h"

#include <algorithm>
#include <atomic>

namespace {

// Main thread only: some open window may have changes it has not shown yet.
bool g_anyPending = false;

constexpr int64_t kDefaultRefreshPeriod = 16667; // 60 Hz, where the screen does not tell its rate

int64_t Area(const SDL_Rect &r) { return int64_t{r.w} * r.h; }

SDL_Rect Union(const SDL_Rect &a, const SDL_Rect &b) {
    const int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
    const int x2 = std::max(a.x + a.w, b.x + b.w), y2 = std::max(a.y + a.h, b.y + b.h);
    return SDL_Rect{x1, y1, x2 - x1, y2 - y1};
}

// Overlapping or sharing an edge.
bool Touch(const SDL_Rect &a, const SDL_Rect &b) {
    return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

using dirtyrects = oswindowinfo::dirtyrects;

// Adds a rectangle (inside the bitmap) to a list: into a rectangle it touches, else a new entry,
// else, when all are taken, into the entry that grows least by it.
void AddRect(dirtyrects *list, const SDL_Rect &r, int bitmapwidth, int bitmapheight) {
    if (list->whole) return;
    int into = -1;
    for (int i = 0; i < list->count && into < 0; i++)
        if (Touch(list->rects[i], r)) into = i;
    if (into < 0 && list->count < dirtyrects::kMost) {
        list->rects[list->count++] = r;
        return;
    }
    if (into < 0) {
        int64_t least = INT64_MAX;
        for (int i = 0; i < list->count; i++) {
            const int64_t growth = Area(Union(list->rects[i], r)) - Area(list->rects[i]);
            if (growth < least) least = growth, into = i;
        }
    }
    list->rects[into] = Union(list->rects[into], r);
    if (list->rects[into].w >= bitmapwidth && list->rects[into].h >= bitmapheight) list->whole = true;
}

void ForgetChanges(oswindowinfo *sys) {
    sys->changed = dirtyrects{};
    sys->picture = dirtyrects{};
    sys->pendingsince = 0;
}

// Main thread only: the display layer's copy of picture rectangles into window bitmaps.
ksos_picturecopylink g_pictureCopy = nullptr;

// Marks a rectangle of the record's bitmap in the list (cut to the bitmap; the whole bitmap for a
// scaled window, whose rectangles are in the window's units).
void Mark(displaywindowinfo *record, dirtyrects *list, int32_t x, int32_t y, int32_t width, int32_t height) {
    oswindowinfo *sys = record->sys;
    const osbitmapinfo *bitmap = record->bitmap;
    if (!sys->window || !bitmap || !bitmap->pixels) return;
    const int64_t bw = bitmap->width, bh = bitmap->height;
    if (record->scaling) x = 0, y = 0, width = int32_t(bw), height = int32_t(bh);
    const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{x} + width, bw),
                  y2 = std::min<int64_t>(int64_t{y} + height, bh);
    if (x2 <= x1 || y2 <= y1) return;
    if (!sys->pendingsince) {
        sys->pendingsince = std::max<int64_t>(1, ksos_GetMonotonicTime());
        g_anyPending = true;
    }
    AddRect(list, SDL_Rect{int(x1), int(y1), int(x2 - x1), int(y2 - y1)}, int(bw), int(bh));
}

// The picture's changed rectangles go into the bitmap, and join its changes.
void TakePictureRects(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    dirtyrects &picture = sys->picture;
    if (!picture.count && !picture.whole) return;
    const osbitmapinfo *bitmap = record->bitmap;
    if (picture.whole) picture.count = 1, picture.rects[0] = {0, 0, int(bitmap->width), int(bitmap->height)};
    int32_t rects[dirtyrects::kMost * 4];
    for (int i = 0; i < picture.count; i++) {
        const SDL_Rect &r = picture.rects[i];
        rects[4 * i] = r.x, rects[4 * i + 1] = r.y, rects[4 * i + 2] = r.w, rects[4 * i + 3] = r.h;
    }
    if (g_pictureCopy) g_pictureCopy(record, rects, picture.count);
    for (int i = 0; i < picture.count; i++)
        AddRect(&sys->changed, picture.rects[i], int(bitmap->width), int(bitmap->height));
    picture = dirtyrects{};
}

// The pixels' alpha is not part of the picture: the texture's format ignores that byte, which makes
// its copy onto a window surface of the same layout a plain copy.
uint32_t TextureFormat(uint32_t pixelformat) {
    switch (pixelformat) {
    case 10: return SDL_PIXELFORMAT_RGB888;
    case 11: return SDL_PIXELFORMAT_BGRX8888;
    default: return SDL_PIXELFORMAT_UNKNOWN;
    }
}

// A texture that matches the bitmap's size and format; *fresh tells a new one (nothing uploaded).
SDL_Texture *BitmapTexture(displaywindowinfo *record, bool *fresh) {
    *fresh = false;
    oswindowinfo *sys = record->sys;
    const osbitmapinfo *bitmap = record->bitmap;
    uint32_t format = TextureFormat(bitmap->pixelformat);
    if (format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
    int w = static_cast<int>(bitmap->width), h = static_cast<int>(bitmap->height);
    if (sys->texture && sys->texturewidth == w && sys->textureheight == h && sys->textureformat == format)
        return sys->texture;
    kslinux::FreeWindowTexture(record);
    sys->texture = SDL_CreateTexture(sys->renderer, format, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!sys->texture) return nullptr;
    // The pixels' alpha is not part of the picture.
    SDL_SetTextureBlendMode(sys->texture, SDL_BLENDMODE_NONE);
    *fresh = true;
    sys->texturewidth = w;
    sys->textureheight = h;
    sys->textureformat = format;
    return sys->texture;
}

// The view in renderer pixels: the content area without the letterbox borders.
SDL_Rect ViewRect(const displaywindowinfo *record) {
    const oswindowinfo *sys = record->sys;
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(sys->window, &ww, &wh);
    if (SDL_GetRendererOutputSize(sys->renderer, &ow, &oh) != 0 || ww <= 0 || wh <= 0) ow = ww, oh = wh;
    double s = record->coordscale;
    // The menu strip's band lies above the view.
    const int32_t band = record->menuband;
    int32_t units_w = kslinux::ToUnits(ww, s), units_h = kslinux::ToUnits(wh, s) - band;
    const int32_t *b = record->letterbox;
    // Display units -> points -> renderer pixels.
    auto px = [&](int32_t units, int out, int win) {
        return static_cast<int>(static_cast<int64_t>(kslinux::ToPoints(units, s)) * out / win);
    };
    SDL_Rect rect;
    rect.x = px(b[0], ow, ww);
    rect.y = px(b[1] + band, oh, wh);
    rect.w = px(units_w - b[0] - b[2], ow, ww);
    rect.h = px(units_h - b[1] - b[3], oh, wh);
    return rect;
}

// The menu strip's layer over the whole content area, uploaded again when it changed.
void DrawMenuLayer(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!record->menupixels || record->menuwidth < 1 || record->menuheight < 1) return;
    const int w = record->menuwidth, h = record->menuheight;
    if (!sys->menutexture || sys->menutexturewidth != w || sys->menutextureheight != h) {
        if (sys->menutexture) SDL_DestroyTexture(sys->menutexture);
        sys->menutexture =
            SDL_CreateTexture(sys->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!sys->menutexture) return;
        SDL_SetTextureBlendMode(sys->menutexture, SDL_BLENDMODE_BLEND);
        sys->menutexturewidth = w, sys->menutextureheight = h;
        record->menuchanged = 1;
    }
    if (record->menuchanged) SDL_UpdateTexture(sys->menutexture, nullptr, record->menupixels, w * 4);
    record->menuchanged = 0;
    SDL_RenderCopy(sys->renderer, sys->menutexture, nullptr, nullptr);
}

// Whether the window shows its bitmap one to one in a software renderer's framebuffer, with nothing
// over it: the framebuffer can then take the bitmap's changed rectangles directly.
bool ShowsOneToOne(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    const osbitmapinfo *bitmap = record->bitmap;
    if (!sys->window || !sys->softwarerenderer || record->menupixels || !bitmap ||
        TextureFormat(bitmap->pixelformat) == SDL_PIXELFORMAT_UNKNOWN)
        return false;
    const SDL_Rect view = ViewRect(record);
    return view.x == 0 && view.y == 0 && view.w == int(bitmap->width) && view.h == int(bitmap->height);
}

// The framebuffer a bitmap took is given back before anything could make SDL replace or free it:
// when the window's size is no longer the one it had then (SDL makes a new framebuffer at the next
// request), when the bitmap is no longer the window's, or when the window no longer shows it one to
// one (the renderer would draw over the bitmap's pixels).
void CheckFramebuffer(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->adopted) return;
    int w = 0, h = 0;
    if (sys->window) SDL_GetWindowSize(sys->window, &w, &h);
    if (sys->adopted != record->bitmap || w != sys->adoptedw || h != sys->adoptedh || !ShowsOneToOne(record))
        kslinux::ReturnFramebuffer(record, true);
}

// A software renderer draws into the window's framebuffer, and a bitmap shown one to one needs no
// texture between them. The bitmap's pixels become the framebuffer's own memory: what is drawn into
// the bitmap is then in the framebuffer already, and a present only sends the changed rectangles to
// the screen. The framebuffer must have the bitmap's size, layout and format (rows of the same
// pitch, no lock); one that does not takes the changed rectangles by copy. The texture is behind the
// framebuffer and takes the whole bitmap before it is drawn again (a repaint of the whole window).
// False when the framebuffer cannot show the bitmap so (the caller goes through the texture).
bool PresentIntoFramebuffer(displaywindowinfo *record, const SDL_Rect *rects, int count, bool whole) {
    oswindowinfo *sys = record->sys;
    osbitmapinfo *bitmap = record->bitmap;
    CheckFramebuffer(record);
    if (!ShowsOneToOne(record)) return false;
    const uint32_t format = TextureFormat(bitmap->pixelformat);
    const int bw = int(bitmap->width), bh = int(bitmap->height);
    // What the renderer still holds goes to the framebuffer before the bitmap's pixels do.
    SDL_RenderFlush(sys->renderer);
    SDL_Surface *framebuffer = SDL_GetWindowSurface(sys->window);
    if (sys->adopted && (framebuffer != sys->adoptedsurface || framebuffer->pixels != bitmap->pixels)) {
        // SDL replaced the framebuffer without a size change that said so: its memory may be gone,
        // and the bitmap keeps the pixels it had before it took the framebuffer.
        kslinux::ReturnFramebuffer(record, false);
        whole = true;
    }
    if (!framebuffer || framebuffer->w != bw || framebuffer->h != bh) return false;
    whole = whole || !sys->painted;
    const SDL_Rect all{0, 0, bw, bh};
    if (whole) rects = &all, count = 1;
    const bool samelayout = framebuffer->format->format == format && !SDL_MUSTLOCK(framebuffer);
    if (!sys->adopted && samelayout && size_t(framebuffer->pitch) == bitmap->bytesperrow &&
        !bitmap->foreign && !bitmap->bandmapping) {
        // The framebuffer takes the whole picture once and is the bitmap's pixels from then on.
        const auto *from = ksos_BitMapPixels(bitmap);
        ksos_StreamRows(framebuffer->pixels, bitmap->bytesperrow, from, bitmap->bytesperrow, size_t(bw) * 4,
                        size_t(bh));
        bitmap->ownpixels = bitmap->pixels;
        bitmap->pixels = static_cast<uint8_t *>(framebuffer->pixels);
        sys->adopted = bitmap, sys->adoptedsurface = framebuffer;
        SDL_GetWindowSize(sys->window, &sys->adoptedw, &sys->adoptedh);
        rects = &all, count = 1, whole = true;
    } else if (sys->adopted) {
        // A fill of the bitmap that is still deferred is written now, into the framebuffer.
        ksos_BitMapPixels(bitmap);
    } else if (samelayout) {
        // The same format: the rows go straight in, past the cache (the screen reads them next).
        const auto *from = ksos_BitMapPixels(bitmap);
        auto *to = static_cast<uint8_t *>(framebuffer->pixels);
        const auto pitch = size_t(framebuffer->pitch);
        for (int i = 0; i < count; i++) {
            const SDL_Rect &r = rects[i];
            const size_t offset = size_t(r.x) * 4;
            ksos_StreamRows(to + size_t(r.y) * pitch + offset, pitch,
                            from + size_t(r.y) * bitmap->bytesperrow + offset, bitmap->bytesperrow,
                            size_t(r.w) * 4, size_t(r.h));
        }
    } else {
        const auto *from = ksos_BitMapPixels(bitmap);
        SDL_Surface *pixels = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(from), bw, bh, 32,
                                                                 int(bitmap->bytesperrow), format);
        if (!pixels) return false;
        SDL_SetSurfaceBlendMode(pixels, SDL_BLENDMODE_NONE);
        for (int i = 0; i < count; i++) {
            SDL_Rect to = rects[i];
            SDL_BlitSurface(pixels, &rects[i], framebuffer, &to);
        }
        SDL_FreeSurface(pixels);
    }
    if (whole)
        SDL_UpdateWindowSurface(sys->window);
    else if (count > 0)
        SDL_UpdateWindowSurfaceRects(sys->window, rects, count);
    sys->texturestale = true;
    sys->painted = true;
    return true;
}

// SDL event watch: a window whose size changes gives its framebuffer back (see WatchFramebuffers).
int WatchSizeChanges(void *, SDL_Event *event) {
    if (event->type != SDL_WINDOWEVENT || (event->window.event != SDL_WINDOWEVENT_SIZE_CHANGED &&
                                           event->window.event != SDL_WINDOWEVENT_RESIZED))
        return 0;
    if (displaywindowinfo *record = kslinux::FindWindow(event->window.windowID))
        kslinux::ReturnFramebuffer(record, true);
    return 0;
}

} // namespace

void ksos_LayoutLetterbox(int32_t width, int32_t height, int32_t bitmapwidth, int32_t bitmapheight,
                          int32_t borders[4]) {
    borders[0] = borders[1] = borders[2] = borders[3] = 0;
    if (width <= 0 || height <= 0 || bitmapwidth <= 0 || bitmapheight <= 0) return;
    int64_t fw = width, fh = static_cast<int64_t>(width) * bitmapheight / bitmapwidth;
    if (fh > height) {
        fw = static_cast<int64_t>(height) * bitmapwidth / bitmapheight;
        fh = height;
    }
    borders[0] = static_cast<int32_t>((width - fw) / 2);
    borders[1] = static_cast<int32_t>((height - fh) / 2);
    borders[2] = static_cast<int32_t>(width - fw - borders[0]);
    borders[3] = static_cast<int32_t>(height - fh - borders[1]);
}

void ksos_PresentDisplayRect(displaywindowinfo *record, int32_t x, int32_t y, int32_t width, int32_t height) {
    Mark(record, &record->sys->changed, x, y, width, height);
}

void ksos_MarkPictureRect(displaywindowinfo *record, int32_t x, int32_t y, int32_t width, int32_t height) {
    Mark(record, &record->sys->picture, x, y, width, height);
}

void ksos_SetPictureCopyLink(ksos_picturecopylink link) { g_pictureCopy = link; }

void ksos_PresentPendingDisplays(int dueonly) {
    if (!g_anyPending) return;
    const int64_t now = dueonly ? ksos_GetMonotonicTime() : 0;
    bool left = false;
    for (displaywindowinfo *record : kslinux::OpenWindows()) {
        oswindowinfo *sys = record->sys;
        if (!sys->pendingsince) continue;
        if (dueonly && now - sys->pendingsince < sys->refreshperiod) {
            left = true;
            continue;
        }
        kslinux::PresentWindowNow(record);
    }
    g_anyPending = left;
}

namespace kslinux {

void PresentWindowNow(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    osbitmapinfo *bitmap = record->bitmap;
    if (!sys->window || !bitmap || !bitmap->pixels) return ForgetChanges(sys);
    TakePictureRects(record);
    // A bitmap that is one solid colour whose fill is still deferred (a window just opened, a
    // cleared display) is shown as that colour: its megabytes are neither written nor uploaded.
    // (A bitmap whose pixels are the framebuffer is written and shown there.)
    CheckFramebuffer(record);
    if (!sys->adopted && std::atomic_ref<uint32_t>(bitmap->fillpending).load(std::memory_order_acquire) &&
        TextureFormat(bitmap->pixelformat) != SDL_PIXELFORMAT_UNKNOWN) {
        ForgetChanges(sys);
        sys->texturestale = true;
        return RepaintWindow(record);
    }
    // The bitmap may have been replaced by a smaller one since a change was marked.
    const int bw = int(bitmap->width), bh = int(bitmap->height);
    const bool changedwhole = sys->changed.whole || !sys->pendingsince;
    int count = 0;
    SDL_Rect rects[dirtyrects::kMost];
    for (int i = 0; !changedwhole && i < sys->changed.count; i++) {
        SDL_Rect r = sys->changed.rects[i];
        r.w = std::min(r.w, bw - r.x), r.h = std::min(r.h, bh - r.y);
        if (r.w > 0 && r.h > 0) rects[count++] = r;
    }
    if (PresentIntoFramebuffer(record, rects, count, changedwhole)) return ForgetChanges(sys);
    bool fresh = false;
    SDL_Texture *texture = BitmapTexture(record, &fresh);
    if (!texture) return ForgetChanges(sys);
    fresh = fresh || sys->texturestale;
    sys->texturestale = false;
    // A fill of the bitmap that is still deferred is written now.
    const auto *pixels = static_cast<const uint8_t *>(ksos_BitMapPixels(record->bitmap));
    const int pitch = static_cast<int>(bitmap->bytesperrow);
    const bool whole = fresh || changedwhole;
    if (whole) {
        count = 0;
        SDL_UpdateTexture(texture, nullptr, pixels, pitch);
    }
    for (int i = 0; i < count; i++) {
        const SDL_Rect &r = rects[i];
        SDL_UpdateTexture(texture, &r, pixels + size_t(r.y) * bitmap->bytesperrow + size_t(r.x) * 4, pitch);
    }
    ForgetChanges(sys);
    // A software renderer keeps the window's pixels between presents: when the view shows the
    // bitmap one to one, only the changed rectangles are drawn again.
    const SDL_Rect view = ViewRect(record);
    if (whole || !sys->softwarerenderer || !sys->painted || view.x != 0 || view.y != 0 || view.w != bw ||
        view.h != bh || record->menupixels)
        return RepaintWindow(record);
    for (int i = 0; i < count; i++) SDL_RenderCopy(sys->renderer, texture, &rects[i], &rects[i]);
    SDL_RenderPresent(sys->renderer);
}

void ResetWindowChanges(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    ForgetChanges(sys);
    sys->refreshperiod = kDefaultRefreshPeriod;
    SDL_DisplayMode mode{};
    const int index = sys->window ? SDL_GetWindowDisplayIndex(sys->window) : -1;
    if (index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0)
        sys->refreshperiod = 1000000 / mode.refresh_rate;
    SDL_RendererInfo info{};
    sys->softwarerenderer = sys->renderer && SDL_GetRendererInfo(sys->renderer, &info) == 0 &&
                            (info.flags & SDL_RENDERER_SOFTWARE);
    sys->painted = false;
}

void FreeWindowTexture(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    sys->painted = false;
    if (sys->menutexture) SDL_DestroyTexture(sys->menutexture);
    sys->menutexture = nullptr;
    sys->menutexturewidth = sys->menutextureheight = 0;
    if (sys->texture) SDL_DestroyTexture(sys->texture);
    sys->texture = nullptr;
    sys->texturewidth = sys->textureheight = 0;
    sys->textureformat = 0;
}

void LayoutWindow(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->window) return;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(sys->window, &ww, &wh);
    double s = record->coordscale;
    int32_t w = ToUnits(ww, s), h = ToUnits(wh, s) - record->menuband;
    int32_t *b = record->letterbox;
    b[0] = b[1] = b[2] = b[3] = 0;
    if (record->scaling && (record->flags & KSOS_WF_KEEPPROPORTIONS) && record->bitmap)
        ksos_LayoutLetterbox(w, h, static_cast<int32_t>(record->bitmap->width),
                             static_cast<int32_t>(record->bitmap->height), b);
    const ksos_displaylinks &links = DisplayLinks();
    if (links.layoutvideos && !(record->flags & KSOS_WF_NOLIVERESIZE) && !record->applyingattrs)
        links.layoutvideos(record->display, w - b[0] - b[2], h - b[1] - b[3]);
}

void RepaintWindow(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->renderer) return;
    osbitmapinfo *bitmap = record->bitmap;
    CheckFramebuffer(record);
    if (sys->adopted) {
        // The framebuffer holds the bitmap itself.
        ksos_BitMapPixels(bitmap);
        SDL_UpdateWindowSurface(sys->window);
        sys->painted = true;
        return;
    }
    bool solid = false;
    if (sys->texturestale && bitmap) {
        solid = std::atomic_ref<uint32_t>(bitmap->fillpending).load(std::memory_order_acquire) != 0;
        // Drawn into since it was shown solid: the texture takes the whole bitmap first.
        bool fresh = false;
        if (!solid && BitmapTexture(record, &fresh)) {
            SDL_UpdateTexture(sys->texture, nullptr, ksos_BitMapPixels(bitmap), int(bitmap->bytesperrow));
            sys->texturestale = false;
        }
    }
    const bool content = sys->texture || solid;
    SDL_Rect view{};
    int ow = 0, oh = 0;
    if (content) view = ViewRect(record);
    // The black borders only where the view leaves some of the window uncovered.
    if (SDL_GetRendererOutputSize(sys->renderer, &ow, &oh) != 0 || !content || view.x > 0 || view.y > 0 ||
        view.x + view.w < ow || view.y + view.h < oh) {
        SDL_SetRenderDrawColor(sys->renderer, 0, 0, 0, 255);
        SDL_RenderClear(sys->renderer);
    }
    if (solid) {
        // The deferred fill's word: A R G B from the high byte down (format 10), or those bytes in
        // memory order (format 11).
        const uint32_t p = bitmap->fillpixel;
        const bool memoryorder = bitmap->pixelformat == 11;
        const auto channel = [&](int argbshift) {
            return uint8_t(memoryorder ? p >> (24 - argbshift) : p >> argbshift);
        };
        SDL_SetRenderDrawColor(sys->renderer, channel(16), channel(8), channel(0), 255);
        SDL_RenderFillRect(sys->renderer, &view);
    } else if (sys->texture) {
        SDL_SetTextureScaleMode(sys->texture,
                                record->smoothscale ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_RenderCopy(sys->renderer, sys->texture, nullptr, &view);
    }
    DrawMenuLayer(record);
    SDL_RenderPresent(sys->renderer);
    sys->painted = sys->texture != nullptr && !solid;
}

void ReturnFramebuffer(displaywindowinfo *record, bool keep) {
    oswindowinfo *sys = record->sys;
    osbitmapinfo *bitmap = sys->adopted;
    if (!bitmap) return;
    if (keep)
        ksos_StreamRows(bitmap->ownpixels, bitmap->bytesperrow, bitmap->pixels, bitmap->bytesperrow,
                        size_t(bitmap->width) * bitmap->bytesperpixel, bitmap->height);
    bitmap->pixels = bitmap->ownpixels;
    bitmap->ownpixels = nullptr;
    sys->adopted = nullptr, sys->adoptedsurface = nullptr;
    sys->adoptedw = sys->adoptedh = 0;
    // Whatever shows the bitmap next takes all of it.
    sys->texturestale = true;
    sys->painted = false;
}

void ForgetFramebufferBitmap(osbitmapinfo *bitmap) {
    for (displaywindowinfo *record : OpenWindows())
        if (record->sys->adopted == bitmap) ReturnFramebuffer(record, false);
}

void WatchFramebuffers(bool on) {
    if (on)
        SDL_AddEventWatch(WatchSizeChanges, nullptr);
    else
        SDL_DelEventWatch(WatchSizeChanges, nullptr);
}

} // namespace kslinux
