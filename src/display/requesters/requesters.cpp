// The requester front ends over the platform's requesters.
#include "display/requesters/requesters.h"

#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "display/display.h"
#include "display/displayrequest.h"
#include "display/requesters/requesteradapter.h"
#include "text/fonts/fontlist.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Sends every requester call one of two ways: to the plugin adapter when RequesterAdapterTakes
// accepts its kind, or else to the matching entry of g_platform. The plugins' api_ functions and
// the AskSystem and AskList links call the same Show functions, so an installed adapter or a
// replaced table serves them too. InstallRequesterPluginFunctions connects both groups and sets
// g_pluginState, which the api_ functions pass on and which must therefore be set before a plugin
// calls them.
constexpr requesterplatforminfo kPlatform = {ksos_SystemRequest, ksos_FileRequest, ksos_PathRequest,
                                             ksos_StringRequest, ksos_ListRequest, ksos_FontRequest,
                                             ksos_ColorRequest};
// The requesters in use. Main thread only.
requesterplatforminfo g_platform = kPlatform;

displaywindowinfo *WindowOf(displayarrayinfo *display) { return display ? display->window : nullptr; }

// The font families of the font list, sorted and without repeats, as zero-terminated texts ended by
// an empty one.
std::string FontFamilies() {
    // The scan has to run before the list is read, so that fonts it finds can be among the names.
    ScanFontFolders(0);
    std::vector<std::string> names;
    // Bitmap fonts are left out. An empty family must be skipped as well, because its lone
    // terminator would read as the end of the list.
    for (fontlistinfo *f = GetFontList(); f; f = f->next)
        if (f->family && f->family[0] && !f->bitmap) names.push_back(f->family);
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring repeats, so it depends on the sort above.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    // Each name brings its own terminator; the empty text that ends the list is the terminator
    // c_str() adds. Families A and B give A, 0, B, 0 and that last 0.
    for (const std::string &n : names) out += n + '\0';
    return out;
}

// The script state the plugins' requesters run on: set at the display library's init (main thread).
vmstateinfo *g_pluginState;

// The joined path of a file or folder answer copied into a plugin's buffer: 1, or 0 when there is
// none or it does not fit.
int CopyToBuffer(const std::string &path, char *buffer, int32_t size) {
    // The terminator is copied too, so a path of 9 characters needs a size of 10. The size is
    // tested before the cast, which would turn a negative one into a huge value. On a refusal the
    // buffer is not written.
    if (!buffer || size < 1 || path.empty() || path.size() >= size_t(size)) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

// The plugins' requesters: default options, the caller flag 0.
int32_t api_SystemRequest(const char *title, const char *body, const char *buttons) {
    int result = 0;
    // An error code of the requester does not reach the plugin; it becomes 0.
    return ShowSystemRequester(g_pluginState, nullptr, title, body, buttons, 0, 0, &result) ? 0 : result;
}

int32_t api_FileRequest(const char *title, char *buffer, int32_t size) {
    // Zeroed so that the two pointers freed below are null, not stray, if the requester fails
    // before it writes them.
    filerequestinfo result{};
    int ok = 0;
    // A return of 0 is not enough, since chosen is 0 after a cancel. The directory ends in '/', so
    // "/a/" and "b.txt" simply join to "/a/b.txt"; of several names only the first is taken, as
    // the text stops at its terminator.
    if (ShowFileRequester(g_pluginState, nullptr, title, "#?", 0, nullptr, nullptr, 0, &result) == 0 &&
        result.chosen && result.names)
        ok = CopyToBuffer(std::string(result.directory ? result.directory : "") + result.names, buffer, size);
    // Reached after a cancel or an error as well, because the answer belongs to this function in
    // each case.
    ksos_FreeMem(result.directory);
    ksos_FreeMem(result.names);
    return ok;
}

int32_t api_PathRequest(const char *title, char *buffer, int32_t size) {
    char *out = nullptr;
    int ok = 0;
    // A return of 0 with no path counts as no folder: the plugin gets 0 and its buffer stays as it
    // was.
    if (ShowPathRequester(g_pluginState, nullptr, title, 0, nullptr, 0, &out) == 0 && out)
        ok = CopyToBuffer(out, buffer, size);
    ksos_FreeMem(out);
    return ok;
}

// The display modes that ask the user do it through the requesters; a requester that cannot be
// shown counts as cancelled.
int AskSystem(vmstateinfo *L, const char *title, const char *body, const char *buttons) {
    int result = 0;
    return ShowSystemRequester(L, nullptr, title, body, buttons, 4, 0, &result) ? 0 : result;
}

int AskList(vmstateinfo *L, const char *title, const char *body, const char *const *entries, int count,
            int preselected) {
    std::string choices;
    // A null or empty entry becomes one space, because an empty text would end the list early:
    // "a", "" and "b" would otherwise show only "a". The space also keeps the positions of later
    // entries.
    for (int i = 0; i < count; i++) (choices += entries[i] && entries[i][0] ? entries[i] : " ") += '\0';
    // -1 stands for no choice, both after an error and when the requester leaves the result alone.
    int result = -1;
    return ShowListRequester(L, nullptr, title, body, choices.c_str(), preselected, 0, &result) ? -1 : result;
}

// Needs static storage, since SetDisplayRequesterLinks is given its address.
constexpr displayrequesterlinks kAskLinks = {AskSystem, AskList};

} // namespace

void InstallRequesterPluginFunctions(vmstateinfo *L, int install) {
    pluginrequesterbase *table = GetPluginRequesterBase();
    const pluginrequesterbase *stubs = GetPluginApiDefaults()->requesterbase;
    g_pluginState = install ? L : nullptr;
    // The position in this array is the slot number in the plugins' table. The pointers are
    // untyped, so the compiler cannot catch a changed order or signature.
    void *const functions[4] = {
        reinterpret_cast<void *>(api_SystemRequest), reinterpret_cast<void *>(api_FileRequest),
        reinterpret_cast<void *>(api_PathRequest), reinterpret_cast<void *>(SetRequesterAdapter)};
    for (int i = 0; i < 4; i++) table->slot[i] = install ? functions[i] : stubs->slot[i];
    SetDisplayRequesterLinks(install ? &kAskLinks : nullptr);
    // Removal goes through the variant without the start-up check, because SetRequesterAdapter
    // would refuse it later on.
    if (!install) InstallRequesterAdapter(nullptr, 0);
}

// The table is copied, so the caller's may go away afterwards. All seven entries must be set, as
// the front ends call them untested.
void SetRequesterPlatform(const requesterplatforminfo *table) { g_platform = table ? *table : kPlatform; }

int ShowSystemRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *buttons, int icon, int caller, int *result) {
    // Asked before the button text is touched, so the adapter gets the caller's own string,
    // without the "OK" default.
    if (RequesterAdapterTakes(REQADAPTER_SYSTEM))
        return AdapterSystemRequest(display, title, body, buttons, icon, caller, result);
    int kind = 3;
    const char *custom = buttons && buttons[0] ? buttons : "OK";
    // Both values are passed by address and may be changed here, so the platform call has to come
    // after it.
    ksos_MapRequesterButtons(&custom, &kind);
    const char *const texts[4] = {CatalogText(94), CatalogText(307), CatalogText(338), CatalogText(339)};
    return g_platform.SystemRequest(L, WindowOf(display), title, body, custom, kind, icon, texts, result);
}

int ShowFileRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *pattern,
                      int mode, const char *path, const char *file, int caller, filerequestinfo *result) {
    if (RequesterAdapterTakes(REQADAPTER_FILE))
        return AdapterFileRequest(display, title, pattern, mode, path, file, caller, result);
    // A match-all pattern reaches the platform as null, while the adapter gets it as written. The
    // caller flag goes to the adapter alone.
    return g_platform.FileRequest(L, WindowOf(display), title, IsMatchAllPattern(pattern) ? nullptr : pattern,
                                  mode, path, file, result);
}

int ShowPathRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int mode,
                      const char *path, int caller, char **out) {
    if (RequesterAdapterTakes(REQADAPTER_PATH))
        return AdapterPathRequest(display, title, mode, path, caller, out);
    return g_platform.PathRequest(L, WindowOf(display), title, path, out);
}

int ShowStringRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *text, int type, int maxlength, int password, int caller, char **out) {
    if (RequesterAdapterTakes(REQADAPTER_STRING))
        return AdapterStringRequest(display, title, body, text, type, maxlength, password, caller, out);
    return g_platform.StringRequest(L, WindowOf(display), title, body, text, type, maxlength, password, out);
}

int ShowListRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                      const char *choices, int initial, int caller, int *result) {
    if (RequesterAdapterTakes(REQADAPTER_LIST))
        return AdapterListRequest(display, title, body, choices, initial, caller, result);
    return g_platform.ListRequest(L, WindowOf(display), title, body, choices, initial, result);
}

int ShowFontRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *name,
                      int size, int caller, fontrequestinfo *result) {
    if (RequesterAdapterTakes(REQADAPTER_FONT))
        return AdapterFontRequest(display, title, name, size, caller, result);
    ksos_fontrequestinfo record{};
    // The result is also input: its values preset the requester. Both name arrays must have the
    // same length, since this copy goes by the record's size and the one back by the result's.
    std::memcpy(record.name, result->name, sizeof record.name);
    record.size = result->size;
    record.weight = result->weight;
    record.slant = result->slant;
    record.color = result->color;
    // Built only once the adapter has declined, so that an adapter's requester does not cost a
    // font scan.
    const std::string families = FontFamilies();
    // An error returns before the result is written, so the caller's record keeps its values.
    if (int err = g_platform.FontRequest(L, WindowOf(display), title, name, size, families.c_str(), &record))
        return err;
    std::memcpy(result->name, record.name, sizeof result->name);
    // Ends the name even if the platform filled all 256 bytes, leaving at most 255 characters.
    result->name[sizeof result->name - 1] = 0;
    result->size = record.size;
    result->weight = record.weight;
    result->slant = record.slant;
    result->bold = record.bold ? 1 : 0;
    result->italic = record.italic ? 1 : 0;
    result->color = record.color;
    return 0;
}

int ShowColorRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int32_t colour,
                       int caller, int32_t *out) {
    if (RequesterAdapterTakes(REQADAPTER_COLOR))
        return AdapterColorRequest(display, title, colour, caller, out);
    return g_platform.ColorRequest(L, WindowOf(display), title, colour, out);
}
