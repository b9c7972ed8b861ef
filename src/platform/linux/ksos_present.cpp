// Presenting the display bitmap: the bitmap's pixels go to a streaming texture of the same pixel
// format (format 10 is SDL's ARGB8888, format 11, the bytes A R G B in memory, its BGRA8888), which
// is drawn over the window's view. The view is the whole content area, or for a scaled display that
// keeps its proportions the letterboxed part of it with black borders.
#include <SDL.h>

#include "platform/linux/ksos_sdl.h"

namespace {

uint32_t TextureFormat(uint32_t pixelformat) {
    switch (pixelformat) {
    case 10: return SDL_PIXELFORMAT_ARGB8888;
    case 11: return SDL_PIXELFORMAT_BGRA8888;
    default: return SDL_PIXELFORMAT_UNKNOWN;
    }
}

// A texture that matches the bitmap's size and format.
SDL_Texture *BitmapTexture(displaywindowinfo *record) {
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
    int32_t units_w = kslinux::ToUnits(ww, s), units_h = kslinux::ToUnits(wh, s);
    const int32_t *b = record->letterbox;
    // Display units -> points -> renderer pixels.
    auto px = [&](int32_t units, int out, int win) {
        return static_cast<int>(static_cast<int64_t>(kslinux::ToPoints(units, s)) * out / win);
    };
    SDL_Rect rect;
    rect.x = px(b[0], ow, ww);
    rect.y = px(b[1], oh, wh);
    rect.w = px(units_w - b[0] - b[2], ow, ww);
    rect.h = px(units_h - b[1] - b[3], oh, wh);
    return rect;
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

void ksos_PresentDisplayRect(displaywindowinfo *record, int32_t, int32_t, int32_t, int32_t) {
    // The whole bitmap goes to the texture whatever the rectangle: the view always shows all of it.
    oswindowinfo *sys = record->sys;
    if (!sys->window || !record->bitmap || !record->bitmap->pixels) return;
    SDL_Texture *texture = BitmapTexture(record);
    if (!texture) return;
    SDL_UpdateTexture(texture, nullptr, record->bitmap->pixels,
                      static_cast<int>(record->bitmap->bytesperrow));
    kslinux::RepaintWindow(record);
}

namespace kslinux {

void FreeWindowTexture(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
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
    int32_t w = ToUnits(ww, s), h = ToUnits(wh, s);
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
    SDL_SetRenderDrawColor(sys->renderer, 0, 0, 0, 255);
    SDL_RenderClear(sys->renderer);
    if (sys->texture) {
        SDL_SetTextureScaleMode(sys->texture,
                                record->smoothscale ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        SDL_Rect view = ViewRect(record);
        SDL_RenderCopy(sys->renderer, sys->texture, nullptr, &view);
    }
    SDL_RenderPresent(sys->renderer);
}

} // namespace kslinux
