// The window of a display: mode resolution, placement on its monitor, the platform window record
// and presenting the display's picture into it.
#include "display/displaywindow.h"

#include "core/errors/errors.h"
#include "display/displayoptions.h"
#include "gfx/kernels.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A position value resolved against the free space on the monitor.
int32_t ResolvePosition(int32_t v, int32_t space, int32_t origin, bool relative) {
    if (v == KS_CENTER) return origin + space / 2;
    return relative ? origin + v : v;
}

int FillWindowRecord(displayarrayinfo *d) {
    displaywindowinfo *w = d->window;
    w->width = d->width, w->height = d->height;
    w->flags = d->style & (KSOS_WF_BORDERLESS | KSOS_WF_SIZEABLE | KSOS_WF_FIXED | KSOS_WF_NOMODESWITCH |
                           KSOS_WF_NOHIDE | KSOS_WF_NOCLOSE | KSOS_WF_KEEPPROPORTIONS);
    w->title = d->title;
    w->bitmap = d->windowbitmap;
    w->fullscreen = d->fullscreen;
    w->monitor = static_cast<uint32_t>(d->monitor);
    w->smoothscale = d->smoothscale;
    ksos_DetermineBorderSizes(w);
    ksos_monitorinfo m{};
    if (int err = GetMonitorRect(d->monitor, &m)) return err;
    const int32_t outerw = d->width + w->borderwidth, outerh = d->height + w->borderheight;
    d->x = ResolvePosition(d->x, m.width - outerw, m.x, d->xrelative && d->x != KS_CENTER);
    d->y = ResolvePosition(d->y, m.height - outerh, m.y, d->yrelative && d->y != KS_CENTER);
    d->xrelative = d->yrelative = 0;
    w->x = d->x, w->y = d->y;
    // Regions: the display's own, clamped, or the defaults.
    ksreginfo defdrag, defsize;
    DefaultRegions(d->width, d->height, &defdrag, &defsize);
    const int32_t count = d->draggiven ? d->dragcount : 1;
    w->numdragregions = static_cast<uint32_t>(count);
    for (int32_t i = 0; i < count; i++) {
        ksreginfo r = d->draggiven ? ClampRegion(d->dragregions[i], d->width, d->height) : defdrag;
        w->dragregions[i] = {r.type, r.x, r.y, r.width, r.height};
    }
    return 0;
}

// Another display that is full screen on the same monitor.
bool MonitorTaken(const displayarrayinfo *self) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d != self && !d->backdrop && d->fullscreen && d->monitor == self->monitor) return true;
    return false;
}

int CreateDisplayWindow(vmstateinfo *L, displayarrayinfo *d) {
    if (!d->window) {
        if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
    }
    if (int err = FillWindowRecord(d)) return err;
    if (!ksos_CheckDisplaySize(d->window)) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", d->width, d->height);
        SetErrorString(size);
        return ERR_DISPLAYSIZE;
    }
    if (int err = ksos_OpenDisplay(d->window, static_cast<int>(d->reopen), nullptr, nullptr)) return err;
    d->state = DISPSTATE_OPEN;
    if (d->style & DSTYLE_HIDEPOINTER && d->fullscreen) ksos_HidePointer(d->window);
    PresentDisplay(d);
    return 0;
}

// Keys and buttons released; the handlers stay.
void ClearInputState(displayinputinfo *input) {
    input->leftbutton = input->rightbutton = input->middlebutton = 0;
    for (auto &key : input->keys) key = 0;
    for (auto &key : input->rawkeys) key = 0;
}

} // namespace

void DefaultRegions(int32_t width, int32_t height, ksreginfo *drag, ksreginfo *size) {
    *drag = {14, 0, 0, width, std::min(15, height)};
    *size = {14, std::max(0, width - 10), std::max(0, height - 10), std::min(10, width),
             std::min(10, height)};
}

ksreginfo ClampRegion(ksreginfo r, int32_t width, int32_t height) {
    if (r.x >= width) r.x = width - 1;
    if (r.y >= height) r.y = height - 1;
    if (int64_t(r.x) + r.width > width) r.width = width - r.x;
    if (int64_t(r.y) + r.height > height) r.height = height - r.y;
    r.width = std::max(1, r.width);
    r.height = std::max(1, r.height);
    return r;
}

int OpenDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    (void)flags;
    if (int err = ksos_OpenApplication(L)) return err;
    switch (d->mode.mode) {
    case DISPMODE_WINDOWED: d->fullscreen = 0; break;
    case DISPMODE_FAKEFULLSCREEN:
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fakefullscreen = 1;
        break;
    case DISPMODE_FULLSCREEN:
        if (MonitorTaken(d)) {
            SetErrorNumber(d->monitor + 1);
            return ERR_MONITORFULLSCREEN;
        }
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fullscreen = 1;
        break;
    default: return ERR_WRONGUSAGE; // requesters and scaled full screens come with their own work
    }
    if (d->fullscreen) {
        if (!d->window) {
            if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
        }
        d->window->fullscreen = 1;
        const int32_t sw = d->mode.scrwidth > 0 ? d->mode.scrwidth : d->width;
        const int32_t sh = d->mode.scrheight > 0 ? d->mode.scrheight : d->height;
        if (int err = ksos_SetScreenMode(d->window, sw, sh)) return err;
    }
    return CreateDisplayWindow(L, d);
}

int CloseDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    (void)L;
    if (d->window) {
        ksos_CloseDisplay(d->window);
        if (d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE) && !d->backdrop)
            ksos_RestoreScreenMode(d->window);
    }
    ClearInputState(&d->input);
    ksos_ResetInputState(d);
    d->state = DISPSTATE_CLOSED;
    d->reopen = 0;
    d->fullscreen = 0;
    return 0;
}
