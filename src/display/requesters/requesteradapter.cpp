// The requester adapter: installing it, and each front end's adapter path (its button, mode and type
// codes, its tag lists, and its answers copied and handed back with FreeRequest).
#include "display/requesters/requesteradapter.h"

#include "core/applet/preprocessor.h"
#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/plugincall.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The installed adapter and its flags: set on the main thread at start-up (tests: any time).
plugindescinfo *g_requesterAdapter;
// Holds the kinds of request the adapter takes, and REQADAPTER_IRREPLACEABLE. It is 0 whenever no
// adapter is installed.
uint32_t g_requesterFlags;

using SystemFn = int (*)(void *, const char *, const char *, uint32_t, int32_t *, const plugintaginfo *);
using StringOutFn = int (*)(void *, const char *, uint32_t, char **, const plugintaginfo *);
using StringRequestFn = int (*)(void *, const char *, const char *, uint32_t, char **, const plugintaginfo *);
using ListFn = int (*)(void *, const char *, const char *, const char *, uint32_t, int32_t *,
                       const plugintaginfo *);
using FontFn = int (*)(void *, const char *, uint32_t, char **, uint32_t *, const plugintaginfo *);
using ColorFn = int (*)(void *, const char *, uint32_t, int32_t *, const plugintaginfo *);
using FreeFn = void (*)(uint32_t, void *);

// The kinds FreeRequest is told.
enum : uint32_t { FREEREQ_FILE = 0, FREEREQ_PATH = 1, FREEREQ_STRING = 2, FREEREQ_FONT = 3 };

// Fn is the signature the slot is cast to, so it must be the one that belongs to that slot. The
// Adapter functions read the slot through g_requesterAdapter before they get here, so an adapter
// must be installed by then.
template <typename Fn, typename... A>
int CallRequester(pluginslot slot, A... args) {
    // An adapter may leave out a requester: its empty slot becomes an error before the plugin is
    // entered.
    if (!slot) return ERR_UNIMPLCMD;
    return CallPluginEntry(g_requesterAdapter, SlotAs<Fn>(slot), args...);
}

// An answer is the adapter's own memory, so it goes back through the adapter's FreeRequest and not
// through ksos_FreeMem. The kind must match the requester that made it.
void FreeAnswer(uint32_t kind, void *answer) {
    if (answer && g_requesterAdapter->FreeRequest)
        CallPluginEntry(g_requesterAdapter, SlotAs<FreeFn>(g_requesterAdapter->FreeRequest), kind, answer);
}

// An adapter that fails may still have made an answer: it goes back, and the error stands.
int FailedAnswer(uint32_t kind, void *answer, int err) {
    FreeAnswer(kind, answer);
    return err;
}

// A tag list: tag 1 the caller flag, then what each front end adds; ended by tag 0.
struct taglist {
    // Add does not check for room. End needs one item for the terminator, which leaves seven for
    // tags; the longest list here, that of the file requester, uses four.
    plugintaginfo items[8] = {};
    int n = 0;
    explicit taglist(int caller) { Add(1, uint64_t(caller ? 1 : 0)); }
    void Add(uint32_t tag, uint64_t value) { items[n++] = plugintaginfo{tag, 0, value}; }
    // Only the address is stored, so the text must stay alive until the adapter's call returns.
    void Add(uint32_t tag, const void *pointer) { Add(tag, uint64_t(reinterpret_cast<uintptr_t>(pointer))); }
    // The result points into this object, so the taglist must outlive the call it is passed to.
    const plugintaginfo *End() {
        items[n] = plugintaginfo{};
        return items;
    }
};

void *Window(displayarrayinfo *display) { return display ? DisplayWindowHandle(display) : nullptr; }

// The text needs no terminator and may hold zero bytes, as the list of file names does. A length
// of 0 gives an empty string, so NULL means only that the allocation failed. The copy comes from
// ksos_AllocMem and is released with ksos_FreeMem.
char *CopyText(const char *text, size_t length) {
    auto *copy = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// "a|b" compared without case against the texts joined by "|".
bool SameButtons(const char *buttons, std::initializer_list<const char *> texts) {
    std::string joined;
    for (const char *t : texts) joined += (joined.empty() ? "" : "|") + std::string(t ? t : "");
    return strcasecmp(buttons, joined.c_str()) == 0;
}

// The button code of a button text: 1, 2, 4, 8, or 16 for any other text.
uint32_t ButtonCode(const char *buttons) {
    if (!buttons || !buttons[0] || strcasecmp(buttons, "OK") == 0) return 1;
    // Catalog text 217 is compared as one whole button text, while 338, 339 and 307 are single
    // buttons that SameButtons joins first.
    if (strcasecmp(buttons, "OK|Cancel") == 0 || strcasecmp(buttons, CatalogText(217)) == 0) return 2;
    if (SameButtons(buttons, {"Yes", "No"}) || SameButtons(buttons, {CatalogText(338), CatalogText(339)}))
        return 4;
    if (SameButtons(buttons, {"Yes", "No", "Cancel"}) ||
        SameButtons(buttons, {CatalogText(338), CatalogText(339), CatalogText(307)}))
        return 8;
    // For this code alone AdapterSystemRequest also sends the button text itself, as tag 2.
    return 16;
}

// The adapter's answer string of a file requester, with its directory part and names.
int TakeFileAnswer(const char *answer, int multi, filerequestinfo *result) {
    // Every path of the answer; a multi-selection ends with an empty one.
    std::string names;
    int count = 0;
    const char *first = answer;
    // With multi, "/a/x", "/a/y" and the closing empty path give the names "x" and "y", a count of
    // 2 and the directory "/a/".
    for (const char *p = answer; *p; p += std::strlen(p) + 1) {
        const char *slash = std::strrchr(p, '/');
        names.append(slash ? slash + 1 : p).push_back('\0');
        count++;
        // A single answer has no closing empty path, so the loop must stop before it steps past
        // the terminator.
        if (!multi) break;
    }
    // The directory comes from the first path alone and keeps its slash; a path without a slash
    // gives an empty directory.
    const char *slash = std::strrchr(first, '/');
    result->directory = CopyText(first, slash ? size_t(slash - first + 1) : 0);
    // Copied by size, since the names are separated by zero bytes. CopyText adds one more zero,
    // which ends the list with an empty name: "x" and "y" take 4 bytes, and the block has 5.
    result->names = CopyText(names.data(), names.size());
    if (!result->directory || !result->names) {
        // One of the two copies may have succeeded. Both are released and cleared, so the caller
        // never sees half an answer or a stale pointer.
        ksos_FreeMem(result->directory), ksos_FreeMem(result->names);
        result->directory = result->names = nullptr;
        return ERR_MEM;
    }
    result->count = count;
    // Set for any answer string, even an empty one, whose count is 0. Without an answer
    // AdapterFileRequest returns earlier and chosen stays 0.
    result->chosen = 1;
    return 0;
}

// An answer string copied into the caller's memory, and the adapter's handed back.
int TakeStringAnswer(uint32_t kind, char *answer, char **out) {
    *out = nullptr;
    // No error and no answer counts as success, with *out left NULL.
    if (!answer) return 0;
    *out = CopyText(answer, std::strlen(answer));
    // Only after the copy, which reads this memory, and also when the copy failed.
    FreeAnswer(kind, answer);
    return *out ? 0 : ERR_MEM;
}

// The style word's weight bits in order, and its slant bits.
constexpr int32_t kWeights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
constexpr int32_t kSlants[] = {0, 100, 110};

// Bits 0 to 10 choose the weight and bits 11 to 13 the slant; the lowest set bit of each group
// wins. For example 0x11020 gives weight 100 (bit 5), slant 100 (bit 12) and bold. With no bit set
// in a group, weight or slant keeps the value the caller put there.
void TakeFontStyle(uint32_t style, fontrequestinfo *result) {
    for (int i = 0; i < 11; i++)
        if (style & (1u << i)) {
            result->weight = kWeights[i];
            break;
        }
    for (int i = 0; i < 3; i++)
        if (style & (0x800u << i)) {
            result->slant = kSlants[i];
            break;
        }
    result->underline = (style & 0x4000) ? 1 : 0;
    result->strikeout = (style & 0x8000) ? 1 : 0;
    result->bold = (style & 0x10000) ? 1 : 0;
    result->italic = (style & 0x20000) ? 1 : 0;
}

} // namespace

int IsMatchAllPattern(const char *pattern) {
    return !pattern || !pattern[0] || pattern[0] == '*' || std::strcmp(pattern, "#?") == 0;
}

int SetRequesterAdapter(plugindescinfo *plugin, uint32_t flags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_REQUESTERADAPTER)) return ERR_WRONGUSAGE;
    // An installed adapter can be replaced unless it was installed with REQADAPTER_IRREPLACEABLE.
    if (!IsPreprocessorRunning() || (g_requesterAdapter && (g_requesterFlags & REQADAPTER_IRREPLACEABLE)))
        return ERR_SETADAPTER;
    InstallRequesterAdapter(plugin, flags);
    return 0;
}

// Makes none of the checks of SetRequesterAdapter, so it replaces even an irreplaceable adapter. A
// NULL plugin removes the adapter and clears the flags with it. Only the pointer is kept: the
// plugin must stay valid while it is installed.
void InstallRequesterAdapter(plugindescinfo *plugin, uint32_t flags) {
    g_requesterAdapter = plugin;
    g_requesterFlags = plugin ? flags : 0;
}

// Must hold before one of the Adapter functions is called, since they use g_requesterAdapter
// without testing it.
bool RequesterAdapterTakes(uint32_t kind) { return g_requesterAdapter && (g_requesterFlags & kind); }

int AdapterSystemRequest(displayarrayinfo *display, const char *title, const char *body, const char *buttons,
                         int icon, int caller, int *result) {
    uint32_t code = ButtonCode(buttons);
    // The icon bits run from 0x20 to 0x200, above the button codes 1 to 16, so the two never mix:
    // "Yes|No" with icon 2 gives 4 | 0x80 = 0x84. Any other icon adds no bit.
    if (icon >= 0 && icon <= 4) code |= 0x20u << icon; // REQICON_NONE .. REQICON_QUESTION
    taglist tags(caller);
    if (code & 16) tags.Add(2, buttons);
    int32_t pressed = 0;
    const int err = CallRequester<SystemFn>(g_requesterAdapter->SystemRequest, Window(display), title, body,
                                            code, &pressed, tags.End());
    *result = pressed;
    return err;
}

int AdapterFileRequest(displayarrayinfo *display, const char *title, const char *pattern, int mode,
                       const char *path, const char *file, int caller, filerequestinfo *result) {
    *result = {};
    const uint32_t modecode = mode == KSOS_REQ_MULTISELECT ? 1 : mode == KSOS_REQ_SAVEMODE ? 2 : 0;
    taglist tags(caller);
    if (!IsMatchAllPattern(pattern)) tags.Add(2, pattern);
    if (path && path[0]) tags.Add(3, path);
    if (file && file[0]) tags.Add(4, file);
    char *answer = nullptr;
    if (int err = CallRequester<StringOutFn>(g_requesterAdapter->FileRequest, Window(display), title,
                                             modecode, &answer, tags.End()))
        return FailedAnswer(FREEREQ_FILE, answer, err);
    // Success without an answer leaves the result cleared.
    if (!answer) return 0;
    // The names are read from the adapter's memory, so the answer goes back only afterwards,
    // whether or not the copies succeeded.
    const int err = TakeFileAnswer(answer, modecode == 1, result);
    FreeAnswer(FREEREQ_FILE, answer);
    return err;
}

int AdapterPathRequest(displayarrayinfo *display, const char *title, int mode, const char *path, int caller,
                       char **out) {
    taglist tags(caller);
    if (path && path[0]) tags.Add(2, path);
    char *answer = nullptr;
    *out = nullptr;
    if (int err = CallRequester<StringOutFn>(g_requesterAdapter->PathRequest, Window(display), title,
                                             uint32_t(mode == KSOS_REQ_SAVEMODE), &answer, tags.End()))
        return FailedAnswer(FREEREQ_PATH, answer, err);
    return TakeStringAnswer(FREEREQ_PATH, answer, out);
}

int AdapterStringRequest(displayarrayinfo *display, const char *title, const char *body, const char *text,
                         int type, int maxlength, int password, int caller, char **out) {
    static constexpr uint32_t kTypes[] = {0, 1, 2, 4, 8};
    // Type 3 gives 4, and with a password 0x14; a type outside 0 to 4 counts as type 0.
    uint32_t flags = type >= 0 && type <= 4 ? kTypes[type] : 0;
    if (password) flags |= 0x10;
    taglist tags(caller);
    if (text && text[0]) tags.Add(2, text);
    if (maxlength) tags.Add(3, uint64_t(uint32_t(maxlength)));
    char *answer = nullptr;
    *out = nullptr;
    if (int err = CallRequester<StringRequestFn>(g_requesterAdapter->StringRequest, Window(display), title,
                                                 body, flags, &answer, tags.End()))
        return FailedAnswer(FREEREQ_STRING, answer, err);
    return TakeStringAnswer(FREEREQ_STRING, answer, out);
}

int AdapterListRequest(displayarrayinfo *display, const char *title, const char *body, const char *choices,
                       int initial, int caller, int *result) {
    taglist tags(caller);
    // -1 means no initial choice and sends no tag. The cast through uint32_t keeps another
    // negative value from filling the upper half of the 64-bit tag value.
    if (initial != -1) tags.Add(2, uint64_t(uint32_t(initial)));
    // Stays -1 if the adapter writes nothing; the caller gets the value even when an error is
    // returned.
    int32_t chosen = -1;
    const int err = CallRequester<ListFn>(g_requesterAdapter->ListRequest, Window(display), title, body,
                                          choices, uint32_t(0), &chosen, tags.End());
    *result = chosen;
    return err;
}

// Takes "name|size|colour" with decimal numbers: "Sans|24|255" gives the name "Sans", size 24 and
// colour 255. Parts that are missing from the end are 0.
void ParseAdapterFontAnswer(const char *answer, fontrequestinfo *result) {
    const char *bar = std::strchr(answer, '|');
    const size_t length = bar ? size_t(bar - answer) : std::strlen(answer);
    // A name too long for the field is cut, leaving room for its terminator.
    const size_t kept = length < sizeof result->name - 1 ? length : sizeof result->name - 1;
    std::memcpy(result->name, answer, kept);
    result->name[kept] = 0;
    result->size = 0, result->color = 0;
    if (!bar) return;
    // strtol stops at the second bar by itself, so the size needs no copy of its own.
    result->size = int32_t(std::strtol(bar + 1, nullptr, 10));
    const char *second = std::strchr(bar + 1, '|');
    if (second) result->color = uint32_t(std::strtoul(second + 1, nullptr, 10));
}

int AdapterFontRequest(displayarrayinfo *display, const char *title, const char *name, int size, int caller,
                       fontrequestinfo *result) {
    taglist tags(caller);
    if (name && name[0]) tags.Add(2, name);
    if (size) tags.Add(3, uint64_t(uint32_t(size)));
    char *answer = nullptr;
    uint32_t style = 0;
    if (int err = CallRequester<FontFn>(g_requesterAdapter->FontRequest, Window(display), title, uint32_t(0),
                                        &answer, &style, tags.End()))
        return FailedAnswer(FREEREQ_FONT, answer, err);
    // Unlike the file requester, nothing has cleared the result here: without an answer it still
    // holds what the caller put in.
    if (!answer) return 0;
    TakeFontStyle(style, result);
    ParseAdapterFontAnswer(answer, result);
    FreeAnswer(FREEREQ_FONT, answer);
    return 0;
}

int AdapterColorRequest(displayarrayinfo *display, const char *title, int32_t colour, int caller,
                        int32_t *out) {
    taglist tags(caller);
    // -1 stands for no preset colour, so the tag is left out; 0 is sent like any other colour.
    if (colour != -1) tags.Add(2, uint64_t(uint32_t(colour)));
    int32_t chosen = -1;
    const int err = CallRequester<ColorFn>(g_requesterAdapter->ColorRequest, Window(display), title,
                                           uint32_t(0), &chosen, tags.End());
    *out = chosen;
    return err;
}
