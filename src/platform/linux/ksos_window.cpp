// Display windows on SDL: the window records, opening and closing a window with its style, placing
// it and reading its geometry back, the scale factors of high-resolution screens, and the small
// queries of the display code (mouse position, qualifiers, panel height, attributes).
//
// SDL places a window by its content area with the origin at the top left of the desktop; the
// display's x and y are the top-left corner of the outer frame, so the frame's left and top borders
// are added on the way in and taken off on the way out. Points are SDL's window units; the backing
// scale is the drawable size over the window size.
#include <SDL.h>
#include <SDL_shape.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_sdl.h"
#include "vm/vm_errcodes.h"

namespace {

ksos_inputlinks g_inputLinks;
ksos_displaylinks g_displayLinks;
std::vector<displaywindowinfo *> g_open;
double g_scaleOverride = 0;
int g_presentationMode = 0;

// Shapes are binary here: a pixel of an alpha plane is inside the shape from this value on.
constexpr uint8_t kShapeCutoff = 128;

double SystemBackingScale(const displaywindowinfo *record) {
    if (g_scaleOverride > 0) return g_scaleOverride;
    if (!record || !record->sys->renderer) return 1.0;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(record->sys->window, &ww, &wh);
    if (SDL_GetRendererOutputSize(record->sys->renderer, &dw, &dh) != 0 || ww <= 0 || dw <= 0) return 1.0;
    return static_cast<double>(dw) / ww;
}

std::string TitleUtf8(const char *title) {
    if (!title) return "";
    return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? std::string(title) : kslinux::Latin1ToUtf8(title);
}

bool AnyBlankerWindow(const displaywindowinfo *except) {
    for (displaywindowinfo *w : g_open)
        if (w != except && (w->flags & KSOS_WF_DISABLEBLANKER)) return true;
    return false;
}

// A full screen is a full-screen window unless a backfill surrounds it in a larger mode.
bool FillsScreen(const displaywindowinfo *record) {
    if (!record->fullscreen) return false;
    const SDL_DisplayMode &mode = record->sys->mode;
    return !record->sys->backfilled || (mode.w == record->width && mode.h == record->height);
}

uint32_t WindowFlags(const displaywindowinfo *record) {
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (record->flags & KSOS_WF_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
    if (record->flags & KSOS_WF_SIZEABLE) flags |= SDL_WINDOW_RESIZABLE;
    if (record->flags & KSOS_WF_ALWAYSONTOP) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (FillsScreen(record))
        flags |= record->sys->mode.w > 0 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    return flags;
}

// The shape of a shaped window as an ARGB surface whose alpha says what is visible.
SDL_Surface *ShapeSurface(const displaywindowinfo *record, const uint8_t *mask, const uint8_t *alpha) {
    int w = record->width, h = record->height;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    size_t maskrow = ((static_cast<size_t>(w) + 15) / 16) * 2;
    size_t alpharow = (static_cast<size_t>(w) + 3) & ~size_t{3};
    for (int y = 0; y < h; y++) {
        auto *row =
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < w; x++) {
            bool on = mask ? (mask[y * maskrow + x / 8] & (0x80 >> (x % 8))) != 0
                           : alpha[y * alpharow + x] >= kShapeCutoff;
            row[x] = on ? 0xFFFFFFFFu : 0x00FFFFFFu;
        }
    }
    return surface;
}

SDL_Window *CreateWindow(displaywindowinfo *record, bool shaped, int x, int y, int w, int h) {
    std::string title = TitleUtf8(record->title);
    if (!shaped) return SDL_CreateWindow(title.c_str(), x, y, w, h, WindowFlags(record));
    // Only the X11 driver has shaped windows; elsewhere the shape cannot be honoured.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
    return SDL_CreateShapedWindow(title.c_str(), x, y, w, h, WindowFlags(record));
}

// The software renderer over the window system's own framebuffer (shared memory on X11).
SDL_Renderer *SoftwareRenderer(SDL_Window *window) {
    const char *saved = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    std::string restore = saved ? saved : "";
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Renderer *renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, saved ? restore.c_str() : nullptr);
    return renderer;
}

// A shaped window gets the software renderer over the framebuffer, since a renderer (or a
// framebuffer) that needs another kind of window would make a new one without the shape. On X11
// every window does, unless SDL_RENDER_DRIVER names a renderer: a display is mostly shown one to
// one, where the shared-memory framebuffer is the cheapest road to the screen, and a GL context
// costs a large part of a second and tens of megabytes at start-up (and most of a frame's CPU on a
// machine without a GPU, where GL is rasterised in software).
SDL_Renderer *CreateRenderer(SDL_Window *window, bool shaped) {
    const char *driver = SDL_GetCurrentVideoDriver();
    const bool x11 = driver && std::strcmp(driver, "x11") == 0;
    if (shaped || (x11 && !SDL_GetHint(SDL_HINT_RENDER_DRIVER))) {
        if (SDL_Renderer *renderer = SoftwareRenderer(window)) return renderer;
        if (shaped) return nullptr;
    }
    return SDL_CreateRenderer(window, -1, 0);
}

bool ApplyShape(displaywindowinfo *record, const uint8_t *mask, const uint8_t *alpha) {
    SDL_Surface *shape = ShapeSurface(record, mask, alpha);
    SDL_WindowShapeMode mode{};
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = kShapeCutoff;
    bool ok = shape && SDL_SetWindowShape(record->sys->window, shape, &mode) == 0;
    SDL_FreeSurface(shape);
    return ok;
}

void ReadBorders(displaywindowinfo *record) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (record->sys->window && !(record->flags & KSOS_WF_BORDERLESS) &&
        SDL_GetWindowBordersSize(record->sys->window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    double s = record->coordscale;
    record->borderleft = kslinux::ToUnits(left, s);
    record->bordertop = kslinux::ToUnits(top, s);
    record->borderwidth = kslinux::ToUnits(left + right, s);
    record->borderheight = kslinux::ToUnits(top + bottom, s);
}

void Forget(displaywindowinfo *record) {
    g_open.erase(std::remove(g_open.begin(), g_open.end(), record), g_open.end());
}

} // namespace

namespace kslinux {

const ksos_inputlinks &InputLinks() { return g_inputLinks; }
const ksos_displaylinks &DisplayLinks() { return g_displayLinks; }
const std::vector<displaywindowinfo *> &OpenWindows() { return g_open; }

displaywindowinfo *FindWindow(uint32_t windowid) {
    for (displaywindowinfo *w : g_open)
        if (w->sys->windowid == windowid) return w;
    return nullptr;
}

bool PostWindowEvent(displaywindowinfo *record, uint32_t type, uint32_t v1, uint32_t v2, uint32_t v3,
                     void *payload) {
    if (!g_inputLinks.postevent) return false;
    return g_inputLinks.postevent(record->display, type, v1, v2, v3, payload) > 0;
}

int ToPoints(double units, double scale) { return static_cast<int>(std::trunc(units / scale)); }
int32_t ToUnits(double points, double scale) { return static_cast<int32_t>(std::trunc(points * scale)); }

void SetBackingScaleOverride(double scale) { g_scaleOverride = scale; }

} // namespace kslinux

void ksos_SetInputLinks(const ksos_inputlinks *links) { g_inputLinks = links ? *links : ksos_inputlinks{}; }
void ksos_SetDisplayLinks(const ksos_displaylinks *links) {
    g_displayLinks = links ? *links : ksos_displaylinks{};
}

int ksos_OpenApplication(vmstateinfo *L) {
    if (int result = ksos_InitApplication(L)) return result;
    ksos_CreateDefaultPointers();
    return 0;
}

bool kslinux::EnsureApplication() { return ksos_OpenApplication(nullptr) == 0; }

int ksos_AllocWindowRecord(vmstateinfo *L, displayarrayinfo *display, displaywindowinfo **record) {
    *record = nullptr;
    auto *r = static_cast<displaywindowinfo *>(ksos_AllocMem(sizeof(displaywindowinfo), 1));
    if (!r) return ERR_MEM;
    r->sys = new (std::nothrow) oswindowinfo;
    if (!r->sys) {
        ksos_FreeMem(r);
        return ERR_MEM;
    }
    r->display = display;
    r->L = L;
    r->fullscreenrequest = -1;
    r->backingscale = r->coordscale = 1.0;
    *record = r;
    return 0;
}

void ksos_FreeWindowRecord(displaywindowinfo *record) {
    if (!record) return;
    ksos_CloseDisplay(record);
    delete record->sys;
    ksos_FreeMem(record);
}

int ksos_PrepareDisplays(vmstateinfo *) { return 0; }
int ksos_CheckDisplaySize(displaywindowinfo *) { return 1; }
void ksos_DisplayResizedHook(displaywindowinfo *) {}

int ksos_DetermineBorderSizes(displaywindowinfo *record) {
    ksos_UpdateScaleFactor(record);
    ReadBorders(record);
    return 0;
}

int ksos_OpenDisplay(displaywindowinfo *record, int activate, const uint8_t *mask, const uint8_t *alpha) {
    if (record->sys->window) return 0;
    if (record->width <= 0 || record->height <= 0) return ERR_WINDOW;
    if (ksos_OpenApplication(record->L)) return ERR_SCREEN;
    oswindowinfo *sys = record->sys;
    ksos_UpdateScaleFactor(record);
    double s = record->coordscale;
    int x = kslinux::ToPoints(record->x + record->borderleft, s);
    int y = kslinux::ToPoints(record->y + record->bordertop, s);
    int w = std::max(1, kslinux::ToPoints(record->width, s));
    int h = std::max(1, kslinux::ToPoints(record->height + record->menuband, s));

    bool shaped = mask || alpha;
    SDL_Window *window = CreateWindow(record, shaped, x, y, w, h);
    if (!window) return ERR_WINDOW;
    SDL_Renderer *renderer = CreateRenderer(window, shaped);
    sys->window = window;
    sys->renderer = renderer;
    if (!renderer || (shaped && !ApplyShape(record, mask, alpha))) {
        if (renderer) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        sys->window = nullptr;
        sys->renderer = nullptr;
        return ERR_WINDOW;
    }
    sys->shapedwindow = shaped;
    sys->windowid = SDL_GetWindowID(window);
    sys->placedx = x, sys->placedy = y, sys->placedw = w, sys->placedh = h;
    record->shaped = shaped ? 1 : 0;
    if (FillsScreen(record) && sys->mode.w > 0) SDL_SetWindowDisplayMode(window, &sys->mode);
    g_open.push_back(record);
    kslinux::ApplyWindowIcon(window);

    SDL_ShowWindow(window);
    if (activate) SDL_RaiseWindow(window);
    record->state = KSOS_DISPSTATE_OPEN;
    if (record->flags & KSOS_WF_DISABLEBLANKER) SDL_DisableScreenSaver();

    ksos_UpdateScaleFactor(record);
    ReadBorders(record);
    kslinux::LayoutWindow(record);
    // A window shows its whole picture at once when it opens.
    kslinux::ResetWindowChanges(record);
    kslinux::PresentWindowNow(record);
    return 0;
}

void ksos_CloseDisplay(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->window) return;
    if ((record->flags & KSOS_WF_DISABLEBLANKER) && !AnyBlankerWindow(record)) SDL_EnableScreenSaver();
    Forget(record);
    // The bitmap keeps what the window showed when its pixels were the framebuffer's.
    kslinux::ReturnFramebuffer(record, true);
    kslinux::ResetWindowChanges(record);
    kslinux::FreeWindowTexture(record);
    SDL_DestroyRenderer(sys->renderer);
    SDL_DestroyWindow(sys->window);
    sys->renderer = nullptr;
    sys->window = nullptr;
    sys->windowid = 0;
    sys->shapedwindow = false;
    sys->dragging = false;
    sys->dropping = false;
    sys->dropped.clear();
    record->state = KSOS_DISPSTATE_CLOSED;
    record->active = 0;
    record->buttons = 0;
}

void ksos_SizeMoveDisplay(displaywindowinfo *record) { ksos_PlaceDisplayWindow(record); }

void ksos_PlaceDisplayWindow(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->window) return;
    double s = record->coordscale;
    int x = kslinux::ToPoints(record->x + record->borderleft, s);
    int y = kslinux::ToPoints(record->y + record->bordertop, s);
    int w = std::max(1, kslinux::ToPoints(record->width, s));
    int h = std::max(1, kslinux::ToPoints(record->height + record->menuband, s));
    sys->placedx = x, sys->placedy = y, sys->placedw = w, sys->placedh = h;
    SDL_SetWindowSize(sys->window, w, h);
    SDL_SetWindowPosition(sys->window, x, y);
    kslinux::LayoutWindow(record);
}

void ksos_ReadWindowGeometry(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    if (!sys->window) return;
    ReadBorders(record);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(sys->window, &x, &y);
    SDL_GetWindowSize(sys->window, &w, &h);
    double s = record->coordscale;
    record->x = kslinux::ToUnits(x, s) - record->borderleft;
    record->y = kslinux::ToUnits(y, s) - record->bordertop;
    record->width = kslinux::ToUnits(w, s);
    record->height = std::max(1, kslinux::ToUnits(h, s) - record->menuband);
}

void ksos_SetDisplayTitle(displaywindowinfo *record) {
    if (record->sys->window) SDL_SetWindowTitle(record->sys->window, TitleUtf8(record->title).c_str());
}

int ksos_ShowHideDisplay(displaywindowinfo *record, int hide) {
    SDL_Window *window = record->sys->window;
    if (!window || record->fullscreen) return 0;
    if (hide)
        SDL_MinimizeWindow(window);
    else
        SDL_RestoreWindow(window);
    record->hiddenbyapp = 0;
    return 0;
}

void ksos_ActivateDisplay(displaywindowinfo *record, int) {
    if (record->sys->window) SDL_RaiseWindow(record->sys->window);
}

void ksos_RelayoutDisplay(displaywindowinfo *record) {
    if (!record->sys->window || record->sys->shapedwindow) return;
    kslinux::LayoutWindow(record);
    kslinux::RepaintWindow(record);
}

void ksos_SetPresentationMode(int mode) {
    if (mode == 0 && g_presentationMode == 0) return;
    g_presentationMode = mode;
}

void ksos_UpdateScaleFactor(displaywindowinfo *record) {
    record->backingscale = SystemBackingScale(record);
    record->coordscale = (record->flags & KSOS_WF_NATIVEUNITS) ? 1.0 : record->backingscale;
}

void ksos_GetBackingScale(double *scale) {
    *scale = SystemBackingScale(g_open.empty() ? nullptr : g_open.front());
}

void ksos_GetScreenDPI(int32_t *x, int32_t *y) {
    double scale;
    ksos_GetBackingScale(&scale);
    *x = *y = static_cast<int32_t>(72 * scale);
}

int32_t ksos_GetMouseCoord(int which, displaywindowinfo *record) {
    int mx = 0, my = 0, cx = 0, cy = 0;
    if (kslinux::EnsureApplication()) SDL_GetGlobalMouseState(&mx, &my);
    if (record->sys->window) SDL_GetWindowPosition(record->sys->window, &cx, &cy);
    double s = record->coordscale;
    return which == 2 ? kslinux::ToUnits(mx - cx, s) : kslinux::ToUnits(my - cy, s) - record->menuband;
}

int32_t ksos_GetMenuBarHeight(displaywindowinfo *record) {
    ksos_UpdateScaleFactor(record);
    SDL_Rect full{}, usable{};
    if (!kslinux::EnsureApplication() || SDL_GetDisplayBounds(0, &full) != 0 ||
        SDL_GetDisplayUsableBounds(0, &usable) != 0)
        return 0;
    return kslinux::ToUnits(usable.y - full.y, record->coordscale);
}

int ksos_IsMainWindow(displaywindowinfo *record) {
    return record->sys->window && kslinux::ApplicationUp() && SDL_GetKeyboardFocus() == record->sys->window;
}

uint32_t ksos_GetQualifiers(displaywindowinfo *record) { return 0x80000000u | record->qualifiers; }

void *ksos_GetAppIconImages(void) { return nullptr; }

int32_t ksos_GetDisplayAttr(displaywindowinfo *record, int attribute) {
    switch (attribute) {
    case 1: return 32;
    case 2:
    case 3: return record ? ksos_GetMouseCoord(attribute, record) : 0;
    case 4: return ksos_GetQuitFlag(KSOS_QUIT_CTRLC);
    case 5: return ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE);
    case 6: return ksos_GetQuitFlag(KSOS_QUIT_ESCAPE);
    case 7:
    case 8: return 16;
    case 12: return record ? ksos_GetMenuBarHeight(record) : 0;
    default: return 0;
    }
}

int ksos_UpdateDropTarget(displaywindowinfo *record, int hashandler) {
    record->acceptsdrops = hashandler ? 1 : 0;
    return 0;
}
