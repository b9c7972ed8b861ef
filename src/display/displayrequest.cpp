// Asking the user for a display mode, through the installed requesters or the console.
#include "display/displayrequest.h"

#include "core/errors/console.h"
#include "display/displaymonitors.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Returning 0 is the Cancel button, which AskForMode turns into ERR_USERABORT.
int ConsoleSystemRequest(vmstateinfo *, const char *title, const char *body, const char *buttons) {
    ConsoleWrite(std::string(title) + ": " + body + " (" + buttons + ")\n");
    return 0;
}

// Prints the entries joined by bars, such as 640x480|800x600. The -1 makes ChooseScreenMode report
// ERR_USERABORT.
int ConsoleListRequest(vmstateinfo *, const char *title, const char *body, const char *const *entries,
                       int count, int) {
    std::string text = std::string(title) + ": " + body + " (";
    for (int i = 0; i < count; i++) {
        if (i) text += '|';
        text += entries[i];
    }
    ConsoleWrite(text + ")\n");
    return -1;
}

constexpr displayrequesterlinks kConsole = {ConsoleSystemRequest, ConsoleListRequest};
// The installed requesters. Main thread only.
displayrequesterlinks g_links = kConsole;

constexpr const char *kQuestion = "Please select desired display mode!";

// The cases follow the button order in the string below, counted from 1, with Cancel as 0; change
// both together. Button 3 only sets another asking mode, which ResolveRequestedMode handles next.
int AskForMode(vmstateinfo *L, displayarrayinfo *d) {
    switch (g_links.systemrequest(L, d->title, kQuestion,
                                  "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel")) {
    case 1: d->mode.mode = DISPMODE_FULLSCREEN; return 0;
    case 2: d->mode.mode = DISPMODE_WINDOWED; return 0;
    case 3: d->mode.mode = DISPMODE_MODEREQUESTER; return 0;
    default: return ERR_USERABORT;
    }
}

// The first mode at least as large as the display, else the first.
int Preselected(const std::vector<screenmodeinfo> &modes, const displayarrayinfo *d) {
    // The list order decides: for a 700x500 display and the modes 640x480, 800x600, 1024x768 the
    // result is 1. An empty list gives 0.
    for (size_t i = 0; i < modes.size(); i++)
        if (modes[i].width >= d->width && modes[i].height >= d->height) return int(i);
    return 0;
}

int ChooseScreenMode(vmstateinfo *L, displayarrayinfo *d) {
    std::vector<screenmodeinfo> modes;
    if (int err = GetMonitorDisplayModes(d, &modes)) return err;
    std::vector<std::string> texts;
    for (const screenmodeinfo &m : modes) {
        // Two ints of at most 11 characters, the x and the terminator need 24 bytes.
        char text[32];
        std::snprintf(text, sizeof text, "%dx%d", m.width, m.height);
        texts.emplace_back(text);
    }
    // These pointers refer into texts, so they are collected only once it is complete; a growing
    // vector could move its strings. It must stay unchanged until the requester returns.
    std::vector<const char *> entries;
    for (const std::string &t : texts) entries.push_back(t.c_str());
    const int chosen = g_links.listrequest(L, d->title, kQuestion, entries.data(), int(entries.size()),
                                           Preselected(modes, d));
    // An index outside the list counts as a cancel, and the display's mode is still untouched
    // here.
    if (chosen < 0 || chosen >= int(modes.size())) return ERR_USERABORT;
    d->mode.scrwidth = modes[size_t(chosen)].width;
    d->mode.scrheight = modes[size_t(chosen)].height;
    d->mode.mode = DISPMODE_FULLSCREEN;
    return 0;
}

} // namespace

// The links are copied, so the caller's structure need not outlive the call.
void SetDisplayRequesterLinks(const displayrequesterlinks *links) { g_links = links ? *links : kConsole; }

int ResolveRequestedMode(vmstateinfo *L, displayarrayinfo *d) {
    // Asking comes first because its third button yields DISPMODE_MODEREQUESTER, which the next
    // test must still see.
    if (d->mode.mode == DISPMODE_ASK) {
        if (int err = AskForMode(L, d)) return err;
    }
    if (d->mode.mode == DISPMODE_MODEREQUESTER) return ChooseScreenMode(L, d);
    return 0;
}
