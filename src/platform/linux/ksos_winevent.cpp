// What the window manager does to a display window: close requests, moves and size changes by the
// user, minimising and restoring, focus, exposure. Each becomes a platform event and a flag of the
// window record that the pump acts on; closing is always the runtime's decision.
#include <SDL.h>

#include "platform/linux/ksos_sdl.h"

namespace {

enum : uint32_t {
    EV_MOVEWINDOW = 4,
    EV_SIZEWINDOW = 5,
    EV_INACTIVEWINDOW = 6,
    EV_CLOSEWINDOW = 7,
    EV_ACTIVEWINDOW = 8,
    EV_HIDEWINDOW = 9,
    EV_SHOWWINDOW = 10,
};

void Redraw(displaywindowinfo *record) {
    const ksos_displaylinks &links = kslinux::DisplayLinks();
    if (links.redraw)
        links.redraw(record->L, record->display);
    else
        kslinux::RepaintWindow(record);
}

void Moved(displaywindowinfo *record, int x, int y) {
    oswindowinfo *sys = record->sys;
    if (sys->dragging) return; // the release reports the drag once
    if (x == sys->placedx && y == sys->placedy) return;
    sys->placedx = x, sys->placedy = y;
    ksos_ReadWindowGeometry(record);
    kslinux::PostWindowEvent(record, EV_MOVEWINDOW, 0, 0, 0);
}

void Resized(displaywindowinfo *record, int w, int h) {
    oswindowinfo *sys = record->sys;
    kslinux::LayoutWindow(record);
    if (w == sys->placedw && h == sys->placedh) {
        kslinux::RepaintWindow(record);
        return;
    }
    sys->placedw = w, sys->placedh = h;
    ksos_UpdateScaleFactor(record);
    ksos_ReadWindowGeometry(record);
    kslinux::RepaintWindow(record); // stretched until the display takes the new size
    kslinux::PostWindowEvent(record, EV_SIZEWINDOW, 0, 0, 0);
    record->resizepending = 1;
}

void Focus(displaywindowinfo *record, bool active) {
    const ksos_inputlinks &links = kslinux::InputLinks();
    kslinux::PostWindowEvent(record, active ? EV_ACTIVEWINDOW : EV_INACTIVEWINDOW, 0, 0, 0);
    record->active = active ? 1 : 0;
    if (links.setactive) links.setactive(record->display, active);
    if (active) return;
    // No key counts as held while another window has the focus.
    for (oswindowinfo::heldkey &key : record->sys->held) key = {};
}

} // namespace

bool kslinux::TranslateWindowEvent(const SDL_Event &event) {
    if (event.type != SDL_WINDOWEVENT) return false;
    displaywindowinfo *record = FindWindow(event.window.windowID);
    if (!record) return true;
    const SDL_WindowEvent &w = event.window;
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
        PostWindowEvent(record, EV_CLOSEWINDOW, 0, 0, 0);
        record->closerequested = 1;
        break;
    case SDL_WINDOWEVENT_MOVED: Moved(record, w.data1, w.data2); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: Resized(record, w.data1, w.data2); break;
    case SDL_WINDOWEVENT_MINIMIZED:
        if (record->state != KSOS_DISPSTATE_OPEN) break;
        PostWindowEvent(record, EV_HIDEWINDOW, 0, 0, 0);
        record->state = KSOS_DISPSTATE_MINIMISED;
        record->hiddenbyapp = 0;
        break;
    case SDL_WINDOWEVENT_RESTORED:
        if (record->state != KSOS_DISPSTATE_MINIMISED) break;
        PostWindowEvent(record, EV_SHOWWINDOW, 0, 0, 0);
        record->state = KSOS_DISPSTATE_OPEN;
        record->hiddenbyapp = 0;
        Redraw(record);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: Focus(record, true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: Focus(record, false); break;
    case SDL_WINDOWEVENT_EXPOSED: RepaintWindow(record); break;
    case SDL_WINDOWEVENT_ENTER:
        // The display's own pointer state becomes current inside its window.
        if (record->pointerhidden)
            SDL_ShowCursor(SDL_DISABLE);
        else {
            SDL_ShowCursor(SDL_ENABLE);
            SDL_SetCursor(record->cursor ? static_cast<SDL_Cursor *>(record->cursor)
                                         : SDL_GetDefaultCursor());
        }
        break;
    default: break;
    }
    return true;
}
