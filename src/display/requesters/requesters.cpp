// The requester front ends over the platform's requesters.
#include "display/requesters/requesters.h"

#include "core/errors/errors.h"
#include "display/display.h"
#include "text/fonts/fontlist.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr requesterplatforminfo kPlatform = {ksos_SystemRequest, ksos_FileRequest, ksos_PathRequest,
                                             ksos_StringRequest, ksos_ListRequest, ksos_FontRequest,
                                             ksos_ColorRequest};
// The requesters in use. Main thread only.
requesterplatforminfo g_platform = kPlatform;

displaywindowinfo *WindowOf(displayarrayinfo *display) { return display ? display->window : nullptr; }

// The font families of the font list, sorted and without repeats, as zero-terminated texts ended by
// an empty one.
std::string FontFamilies() {
    ScanFontFolders(0);
    std::vector<std::string> names;
    for (fontlistinfo *f = GetFontList(); f; f = f->next)
        if (f->family && f->family[0] && !f->bitmap) names.push_back(f->family);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const std::string &n : names) out += n + '\0';
    return out;
}

} // namespace

void SetRequesterPlatform(const requesterplatforminfo *table) { g_platform = table ? *table : kPlatform; }

int IsMatchAllPattern(const char *pattern) {
    return !pattern || !pattern[0] || pattern[0] == '*' || std::strcmp(pattern, "#?") == 0;
}

int ShowSystemRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *buttons, int icon, int, int *result) {
    int kind = 3;
    const char *custom = buttons && buttons[0] ? buttons : "OK";
    ksos_MapRequesterButtons(&custom, &kind);
    const char *const texts[4] = {CatalogText(94), CatalogText(307), CatalogText(338), CatalogText(339)};
    return g_platform.SystemRequest(L, WindowOf(display), title, body, custom, kind, icon, texts, result);
}

int ShowFileRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *pattern,
                      int mode, const char *path, const char *file, int, filerequestinfo *result) {
    return g_platform.FileRequest(L, WindowOf(display), title, IsMatchAllPattern(pattern) ? nullptr : pattern,
                                  mode, path, file, result);
}

int ShowPathRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int, const char *path,
                      int, char **out) {
    return g_platform.PathRequest(L, WindowOf(display), title, path, out);
}

int ShowStringRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *text, int type, int maxlength, int password, int, char **out) {
    return g_platform.StringRequest(L, WindowOf(display), title, body, text, type, maxlength, password, out);
}

int ShowListRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                      const char *choices, int initial, int, int *result) {
    return g_platform.ListRequest(L, WindowOf(display), title, body, choices, initial, result);
}

int ShowFontRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *name,
                      int size, int, fontrequestinfo *result) {
    ksos_fontrequestinfo record{};
    std::memcpy(record.name, result->name, sizeof record.name);
    record.size = result->size;
    record.weight = result->weight;
    record.slant = result->slant;
    record.color = result->color;
    const std::string families = FontFamilies();
    if (int err = g_platform.FontRequest(L, WindowOf(display), title, name, size, families.c_str(), &record))
        return err;
    std::memcpy(result->name, record.name, sizeof result->name);
    result->name[sizeof result->name - 1] = 0;
    result->size = record.size;
    result->weight = record.weight;
    result->slant = record.slant;
    result->bold = record.bold ? 1 : 0;
    result->italic = record.italic ? 1 : 0;
    result->color = record.color;
    return 0;
}

int ShowColorRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int32_t colour, int,
                       int32_t *out) {
    return g_platform.ColorRequest(L, WindowOf(display), title, colour, out);
}
