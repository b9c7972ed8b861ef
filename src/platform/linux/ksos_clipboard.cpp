// Clipboard text over SDL's clipboard, its change notification, and the message ports that this
// desktop does not have.
#include <SDL.h>

#include <cstring>
#include <string>

#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_sdl.h"
#include "vm/vm_errcodes.h"

namespace {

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

} // namespace

int ksos_SetClipboard(int kind, const ksos_clipboardinfo *record) {
    if (kind != KSOS_CLIP_TEXT || !record || !record->text || !kslinux::EnsureApplication())
        return ERR_CLIPWRITE;
    std::string text = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? std::string(record->text)
                                                                      : kslinux::Latin1ToUtf8(record->text);
    if (SDL_SetClipboardText(text.c_str()) != 0) return ERR_CLIPWRITE;
    ksos_BroadcastClipboardChange();
    return 0;
}

int ksos_GetClipboard(vmstateinfo *, ksos_clipboardinfo *record, int *kind) {
    *kind = KSOS_CLIP_NONE;
    if (!kslinux::EnsureApplication() || !SDL_HasClipboardText()) return 0;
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
    *kind = kslinux::EnsureApplication() && SDL_HasClipboardText() ? KSOS_CLIP_TEXT : KSOS_CLIP_NONE;
    return 0;
}

int ksos_ClearClipboard(void) {
    if (kslinux::EnsureApplication()) SDL_SetClipboardText("");
    return 0;
}

int ksos_WatchClipboard(displaywindowinfo *) { return 0; }

void ksos_BroadcastClipboardChange(void) {
    for (displaywindowinfo *record : kslinux::OpenWindows()) kslinux::PostWindowEvent(record, 15, 0, 0, 0);
    ksos_WakeMainLoop();
}

int ksos_CreatePort(const char *) { return ERR_CREATEPORT; }

int ksos_SendPortMessage(const char *, const char *) { return ERR_FINDPORT; }
