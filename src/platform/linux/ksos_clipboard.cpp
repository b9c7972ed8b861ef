// The clipboard: text over SDL's clipboard, pictures as PNG through the desktop's clipboard program
// (xclip on X11, wl-copy and wl-paste on Wayland, each started with an argument vector and read
// with a cap), the change notification, and the message ports that this desktop does not have.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <png.h>
#include <time.h>

#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_piped.h"
#include "platform/linux/ksos_sdl.h"
#include "vm/vm_errcodes.h"

namespace {

constexpr size_t kMaxPng = size_t{256} << 20; // the largest picture read from the clipboard
constexpr size_t kMaxTypes = 64 * 1024;       // the list of types the clipboard offers
constexpr double kProgramSeconds = 10;
const char *const kPngType = "image/png";

// Main thread. SDL's window owns the clipboard since our last text write: SDL answers the
// requests for it from its own event handling, so no clipboard program is asked meanwhile (it would
// wait for an answer that the blocked main thread cannot give), and only text is on it.
bool g_sdlOwns = false;
// Main thread. Notices of a change that SDL will still report for a write of ours (SDL losing the
// clipboard to our own picture), to be absorbed: the write itself has been posted already.
int g_ownChanges = 0;

// ---- The owner of the X11 clipboard ----

constexpr double kWatchInterval = 0.25;

// Main thread: the clipboard's owner (an X window) when last seen or after our own write, and when
// it was last looked at.
unsigned long g_knownOwner = 0;
bool g_ownerKnown = false;
double g_lastWatch = 0;

// The two Xlib calls the watch needs, from the Xlib that SDL's X11 driver has loaded.
struct selectionapi {
    decltype(&::XInternAtom) XInternAtom = nullptr;
    decltype(&::XGetSelectionOwner) XGetSelectionOwner = nullptr;
};

const selectionapi *Xlib() {
    static selectionapi api;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (void *handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) {
            api.XInternAtom = reinterpret_cast<decltype(api.XInternAtom)>(dlsym(handle, "XInternAtom"));
            api.XGetSelectionOwner =
                reinterpret_cast<decltype(api.XGetSelectionOwner)>(dlsym(handle, "XGetSelectionOwner"));
        }
    }
    return api.XInternAtom && api.XGetSelectionOwner ? &api : nullptr;
}

double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The clipboard's owner through SDL's own connection to the X server (a round trip, which also sends
// what SDL has not sent yet). False without an open window on the X11 driver.
bool ReadOwner(unsigned long *owner) {
    const std::vector<displaywindowinfo *> &windows = kslinux::OpenWindows();
    if (windows.empty() || !windows.front()->sys->window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Called through the table by its full name: the test programs include SDL_syswm.h after the
    // table's redirections, which would rename its declaration.
    if (!kslinux::sdl.SDL_GetWindowWMInfo(windows.front()->sys->window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return false;
    const selectionapi *x = Xlib();
    if (!x) return false;
    ::Display *display = info.info.x11.display;
    *owner = x->XGetSelectionOwner(display, x->XInternAtom(display, "CLIPBOARD", False));
    return true;
}

// After a write of ours: its owner is the one the watch knows, so it is not posted again.
void RememberOwner() {
    unsigned long owner = 0;
    if (ReadOwner(&owner)) g_knownOwner = owner, g_ownerKnown = true;
}

struct SdlText {
    char *text = nullptr;
    ~SdlText() { SDL_free(text); }
};

// Every CR LF pair and every lone CR become one LF.
std::string UnifyLineEnds(const char *text) {
    std::string out;
    out.reserve(std::strlen(text));
    for (const char *c = text; *c; c++) {
        if (*c != '\r') {
            out += *c;
            continue;
        }
        out += '\n';
        if (c[1] == '\n') c++;
    }
    return out;
}

bool OnWayland() {
    const char *driver = kslinux::ApplicationUp() ? SDL_GetCurrentVideoDriver() : nullptr;
    return driver && std::strcmp(driver, "wayland") == 0;
}

// The clipboard program's argument vectors: writing a PNG, reading one, listing the types offered.
std::vector<std::string> WriteCommand() {
    if (OnWayland()) return {"wl-copy", "--type", kPngType};
    return {"xclip", "-selection", "clipboard", "-t", kPngType, "-i"};
}
std::vector<std::string> ReadCommand() {
    if (OnWayland()) return {"wl-paste", "--no-newline", "--type", kPngType};
    return {"xclip", "-selection", "clipboard", "-t", kPngType, "-o"};
}
std::vector<std::string> TypesCommand() {
    if (OnWayland()) return {"wl-paste", "--list-types"};
    return {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
}

// Whether the clipboard offers a PNG picture (one type per line in the program's answer).
bool OffersPng() {
    if (g_sdlOwns) return false;
    std::string types;
    kslinux::pipedrun run;
    run.output = &types, run.cap = kMaxTypes, run.seconds = kProgramSeconds;
    if (kslinux::RunPiped(TypesCommand(), run) != 0) return false;
    size_t start = 0;
    while (start < types.size()) {
        size_t end = types.find('\n', start);
        if (end == std::string::npos) end = types.size();
        std::string line = types.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == kPngType) return true;
        start = end + 1;
    }
    return false;
}

// The ARGB words as PNG bytes (libpng's simplified writer).
bool EncodePng(const ksos_clipboardinfo *record, std::string *png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = record->width, image.height = record->height;
    image.format = PNG_FORMAT_BGRA; // the bytes of little-endian 0xAARRGGBB words
    std::vector<uint32_t> pixels(record->argb, record->argb + size_t(record->width) * record->height);
    if (!record->hasalpha)
        for (uint32_t &p : pixels) p |= 0xFF000000u;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return false;
    png->resize(size);
    return png_image_write_to_memory(&image, png->data(), &size, 0, pixels.data(), 0, nullptr) != 0;
}

int WritePicture(const ksos_clipboardinfo *record) {
    if (!record->argb || record->width < 1 || record->height < 1 || record->width > 32767 ||
        record->height > 32767)
        return ERR_CLIPWRITE;
    std::string png;
    if (!EncodePng(record, &png)) return ERR_MEM;
    kslinux::pipedrun run;
    run.input = &png, run.seconds = kProgramSeconds;
    if (kslinux::RunPiped(WriteCommand(), run) != 0) return ERR_CLIPWRITE;
    // SDL held the clipboard until now and may report losing it: that notice is this write's.
    if (g_sdlOwns) g_ownChanges++;
    g_sdlOwns = false;
    RememberOwner();
    return 0;
}

int ReadPicture(ksos_clipboardinfo *record) {
    std::string png;
    kslinux::pipedrun run;
    run.output = &png, run.cap = kMaxPng, run.seconds = kProgramSeconds;
    if (kslinux::RunPiped(ReadCommand(), run) != 0 || png.empty()) return ERR_CLIPREAD;
    ksos_decodedimage decoded{};
    const int error =
        ksos_DecodeImage(reinterpret_cast<const uint8_t *>(png.data()), png.size(), 0, &decoded);
    if (error) return error == ERR_MEM ? ERR_MEM : ERR_CLIPREAD;
    record->argb = decoded.pixels;
    record->width = decoded.width, record->height = decoded.height;
    record->hasalpha = decoded.alpha;
    return 0;
}

} // namespace

int ksos_SetClipboard(int kind, const ksos_clipboardinfo *record) {
    if (!record || !kslinux::EnsureApplication()) return ERR_CLIPWRITE;
    if (kind == KSOS_CLIP_IMAGE) {
        if (int error = WritePicture(record)) return error;
    } else {
        if (kind != KSOS_CLIP_TEXT || !record->text) return ERR_CLIPWRITE;
        std::string text = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8
                               ? std::string(record->text)
                               : kslinux::Latin1ToUtf8(record->text);
        if (SDL_SetClipboardText(text.c_str()) != 0) return ERR_CLIPWRITE;
        g_sdlOwns = true;
        RememberOwner();
    }
    ksos_BroadcastClipboardChange();
    return 0;
}

int ksos_GetClipboard(vmstateinfo *, ksos_clipboardinfo *record, int *kind) {
    *kind = KSOS_CLIP_NONE;
    if (!kslinux::EnsureApplication()) return 0;
    if (OffersPng()) {
        if (int error = ReadPicture(record)) return error;
        *kind = KSOS_CLIP_IMAGE;
        return 0;
    }
    if (!SDL_HasClipboardText()) return 0;
    SdlText utf8{SDL_GetClipboardText()};
    if (!utf8.text) return ERR_CLIPREAD;
    std::string text = UnifyLineEnds(utf8.text);
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) text = kslinux::Utf8ToLatin1(text.c_str());
    auto *copy = static_cast<char *>(ksos_AllocMem(text.size() + 1, 0));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    record->text = copy;
    *kind = KSOS_CLIP_TEXT;
    return 0;
}

int ksos_PeekClipboard(vmstateinfo *, int *kind) {
    *kind = KSOS_CLIP_NONE;
    if (!kslinux::EnsureApplication()) return 0;
    if (OffersPng())
        *kind = KSOS_CLIP_IMAGE;
    else if (SDL_HasClipboardText())
        *kind = KSOS_CLIP_TEXT;
    return 0;
}

int ksos_ClearClipboard(void) {
    if (kslinux::EnsureApplication() && SDL_SetClipboardText("") == 0) {
        g_sdlOwns = true;
        RememberOwner();
    }
    return 0;
}

int ksos_WatchClipboard(displaywindowinfo *) { return 0; }

void ksos_BroadcastClipboardChange(void) {
    for (displaywindowinfo *record : kslinux::OpenWindows()) kslinux::PostWindowEvent(record, 15, 0, 0, 0);
    ksos_WakeMainLoop();
}

namespace kslinux {

void ClipboardChangedOutside() {
    // Another program has the clipboard now (or this is the notice of our own picture write).
    g_sdlOwns = false;
    if (g_ownChanges > 0) {
        g_ownChanges--;
        return;
    }
    // Where the watch follows the owner, it has posted the change (or will).
    if (!g_ownerKnown) ksos_BroadcastClipboardChange();
}

bool WatchClipboardOwner() {
    const double now = Seconds();
    if (now - g_lastWatch < kWatchInterval) return false;
    g_lastWatch = now;
    unsigned long owner = 0;
    if (!ReadOwner(&owner)) return false;
    const bool changed = g_ownerKnown && owner != g_knownOwner;
    g_knownOwner = owner, g_ownerKnown = true;
    if (!changed) return false;
    g_sdlOwns = false;
    g_ownChanges = 0;
    ksos_BroadcastClipboardChange();
    return true;
}

} // namespace kslinux

int ksos_CreatePort(const char *) { return ERR_CREATEPORT; }

int ksos_SendPortMessage(const char *, const char *) { return ERR_FINDPORT; }
