// The system library's requester commands: SystemRequest, StringRequest, FileRequest, PathRequest,
// FontRequest, ListRequest and ColorRequest. Each reads its plain arguments or its options table,
// calls the requester front end with the current display marked as having a requester open, and
// turns the answer into results. FileRequest and PathRequest remember the last place chosen.
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/eventinput.h"
#include "core/services.h"
#include "display/display.h"
#include "display/requesters/requesters.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxPath = 1023;
constexpr int kHideIcons = 65536;
constexpr int kNumerical = 3;

// The last file chosen (folder and first name) and the last folder. Main thread only.
std::string g_lastFile;
std::string g_lastFolder;

// The requester's geometry (x, y, width, height): read and checked, placement is left to the
// requester.
void ReadGeometry(vmstateinfo *L, int t) {
    int unused = 0;
    for (const char *field : {"x", "y", "width", "height"}) GetFieldInt(L, t, field, &unused, nullptr);
}

// The options-table form: a table at idx, after which nothing may follow.
bool TableForm(vmstateinfo *L, int idx) {
    if (vm_GetTop(L) < idx || vm_GetType(L, idx) != VMT_TABLE) return false;
    if (vm_GetTop(L) > idx) vm_RaiseError(L, ERR_TOOMANYARGS);
    ReadGeometry(L, idx);
    return true;
}

std::string FieldString(vmstateinfo *L, int t, const char *field, const std::string &def = "") {
    char *copy = nullptr;
    if (!GetFieldStringCopy(L, t, field, 0, nullptr, &copy, nullptr, nullptr) || !copy) return def;
    std::string out = copy;
    ksos_FreeMem(copy);
    return out;
}

std::string TitleOrApplet(vmstateinfo *L, const char *title) {
    if (title[0]) return title;
    const appletinfo *applet = GetAppletRecord(L);
    return applet ? applet->title : "";
}

// A path of at most 1023 bytes with its backslashes as slashes.
std::string SlashPath(std::string path) {
    if (!path.empty() && path.size() <= size_t(kMaxPath))
        for (char &c : path)
            if (c == '\\') c = '/';
    return path;
}

// Runs a requester call with the current display's requester flag set, then resets its input so
// that nothing held while the requester was open stays pressed.
template <class F>
int Frame(F call) {
    displayarrayinfo *d = CurrentDisplay();
    if (d && d->window) d->window->requesteropen = 1;
    const int err = call(d);
    if (d && d->window) d->window->requesteropen = 0;
    if (d) ResetDisplayInput(d);
    return err;
}

void PushOrEmpty(vmstateinfo *L, char *text) {
    vm_PushString(L, text ? text : "");
    ksos_FreeMem(text);
}

} // namespace

namespace syslib {

// SystemRequest(title, body, buttons[, icon]): the number of the chosen button.
int SystemRequest(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const std::string title = TitleOrApplet(L, ArgString(L, 1));
    const std::string body = ArgString(L, 2), buttons = ArgString(L, 3);
    const int icon = OptArgInt(L, 4, 0);
    int result = 0;
    const int err = Frame([&](displayarrayinfo *d) {
        return ShowSystemRequester(L, d, title.c_str(), body.c_str(), buttons.c_str(), icon, 1, &result);
    });
    if (err && err != ERR_USERABORT) return err;
    vm_PushNumber(L, result);
    return 1;
}

// StringRequest(title, body[, text, type, maxlen, password]) or (title, body, table): the text and
// 1 when confirmed.
int StringRequest(vmstateinfo *L) {
    CheckArgs(L, 2, 6, 0, 0);
    const std::string title = TitleOrApplet(L, ArgString(L, 1)), body = ArgString(L, 2);
    std::string text;
    int type = 0, maxlen = 0, password = 0;
    if (TableForm(L, 3)) {
        GetFieldInt(L, 3, "type", &type, nullptr);
        GetFieldInt(L, 3, "maxlength", &maxlen, nullptr);
        GetFieldInt(L, 3, "password", &password, nullptr);
        text = FieldString(L, 3, "text");
    } else {
        text = OptArgString(L, 3, "");
        type = OptArgInt(L, 4, 0);
        maxlen = OptArgInt(L, 5, 0);
        password = OptArgFlag(L, 6, false) ? 1 : 0;
    }
    if ((type != 0 && type != kNumerical) || maxlen < 0) return ERR_WRONGUSAGE;
    if (maxlen > 0 && text.size() > size_t(maxlen)) text.resize(size_t(maxlen));
    if (type == kNumerical && !text.empty()) {
        char *end = nullptr;
        std::strtod(text.c_str(), &end);
        if (!end || *end) return ERR_WRONGUSAGE;
    }
    char *out = nullptr;
    if (int err = Frame([&](displayarrayinfo *d) {
            return ShowStringRequester(L, d, title.c_str(), body.c_str(), text.c_str(), type, maxlen,
                                       password, 1, &out);
        }))
        return err;
    const int confirmed = out ? 1 : 0;
    PushOrEmpty(L, out);
    vm_PushNumber(L, confirmed);
    return 2;
}

// FileRequest(title[, filter, mode, path, file]) or (title, table): the path, or for several files
// a table of paths ended by "".
int FileRequest(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    const std::string title = ArgString(L, 1);
    std::string filter, path, file;
    int mode = 0;
    if (TableForm(L, 2)) {
        GetFieldInt(L, 2, "mode", &mode, nullptr);
        path = FieldString(L, 2, "path").substr(0, kMaxPath);
        file = FieldString(L, 2, "file").substr(0, kMaxPath);
        vm_PushString(L, "filters");
        vm_GetTable(L, 2);
        const int f = vm_GetTop(L);
        if (vm_GetType(L, f) == VMT_STRING) {
            filter = vm_ToString(L, f);
        } else if (vm_GetType(L, f) == VMT_TABLE) {
            // The list's filters joined by '|', leaving out those that match every file.
            for (int i = 0;; i++) {
                vm_RawGetIndex(L, f, i);
                const int e = vm_GetTop(L);
                if (vm_GetType(L, e) == VMT_NIL) break;
                if (vm_GetType(L, e) != VMT_TABLE) return ERR_TABLEORNIL;
                int found = 0;
                char *text = nullptr;
                GetFieldStringCopy(L, e, "description", 0, nullptr, &text, nullptr, &found);
                ksos_FreeMem(text);
                if (!found) {
                    SetErrorString("Description");
                    return ERR_MISSINGFIELD;
                }
                found = 0;
                const std::string one = FieldString(L, e, "filter");
                GetFieldStringCopy(L, e, "filter", 0, nullptr, &text, nullptr, &found);
                ksos_FreeMem(text);
                if (!found) {
                    SetErrorString("filter");
                    return ERR_MISSINGFIELD;
                }
                int hide = 0;
                GetFieldInt(L, e, "hidefilter", &hide, nullptr);
                vm_SetTop(L, f);
                if (IsMatchAllPattern(one.c_str())) continue;
                if (!filter.empty()) filter += '|';
                filter += one;
            }
        }
        vm_SetTop(L, 2);
    } else {
        filter = OptArgString(L, 2, "");
        mode = OptArgInt(L, 3, 0);
        path = OptArgString(L, 4, "");
        file = OptArgString(L, 5, "");
    }
    mode &= ~kHideIcons;
    if (mode < 0 || mode >= 3) return ERR_WRONGUSAGE;
    path = SlashPath(path);
    if (path.empty() && file.empty() && !g_lastFile.empty()) {
        const size_t slash = g_lastFile.rfind('/');
        path = slash == std::string::npos ? "" : g_lastFile.substr(0, slash + 1);
        file = g_lastFile.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    filerequestinfo result{};
    if (int err = Frame([&](displayarrayinfo *d) {
            return ShowFileRequester(L, d, title.c_str(), filter.c_str(), mode, path.c_str(), file.c_str(), 1,
                                     &result);
        }))
        return err;
    std::vector<std::string> chosen;
    if (result.chosen && result.names) {
        const char *name = result.names;
        for (int i = 0; i < result.count; i++, name += std::strlen(name) + 1)
            chosen.push_back(std::string(result.directory ? result.directory : "") + name);
    }
    ksos_FreeMem(result.directory);
    ksos_FreeMem(result.names);
    if (!chosen.empty()) g_lastFile = chosen[0].substr(0, kMaxPath + 1);
    if (mode != KSOS_REQ_MULTISELECT) {
        vm_PushString(L, chosen.empty() ? "" : chosen[0].substr(0, kMaxPath + 1).c_str());
        return 1;
    }
    vm_NewTable(L);
    chosen.push_back("");
    for (size_t i = 0; i < chosen.size(); i++) {
        vm_PushString(L, chosen[i].c_str());
        vm_RawSetIndex(L, -2, int(i));
    }
    return 1;
}

// PathRequest(title[, mode, path]) or (title, table): the chosen folder, or "".
int PathRequest(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const std::string title = ArgString(L, 1);
    int mode = 0;
    std::string path;
    if (TableForm(L, 2)) {
        GetFieldInt(L, 2, "mode", &mode, nullptr);
        path = FieldString(L, 2, "path");
    } else {
        mode = OptArgInt(L, 2, 0);
        path = OptArgString(L, 3, "");
    }
    if (mode != 0 && mode != KSOS_REQ_SAVEMODE) return ERR_WRONGUSAGE;
    path = SlashPath(path);
    if (path.empty()) path = g_lastFolder;
    char *out = nullptr;
    if (int err = Frame([&](displayarrayinfo *d) {
            return ShowPathRequester(L, d, title.c_str(), mode, path.c_str(), 1, &out);
        }))
        return err;
    if (out) g_lastFolder = std::string(out).substr(0, kMaxPath + 1);
    PushOrEmpty(L, out);
    return 1;
}

// The font style names: weights with their values, then the slants.
struct stylename {
    const char *name;
    int32_t value;
};
constexpr stylename kWeightNames[] = {
    {"Thin", 0},         {"Extralight", 40},  {"Extra-light", 40}, {"Ultralight", 40},  {"Ultra-light", 40},
    {"Light", 50},       {"Book", 75},        {"Normal", 80},      {"Regular", 80},     {"Medium", 100},
    {"Semibold", 180},   {"Semi-bold", 180},  {"Semi", 180},       {"Demibold", 180},   {"Demi-bold", 180},
    {"Demi", 180},       {"Bold", 200},       {"Extrabold", 205},  {"Extra-bold", 205}, {"Ultrabold", 205},
    {"Ultra-bold", 205}, {"Heavy", 210},      {"Black", 210},      {"Extrablack", 215}, {"Extra-black", 215},
    {"Ultrablack", 215}, {"Ultra-black", 215}};
constexpr stylename kSlantNames[] = {{"Roman", 0}, {"Italic", 100}, {"Oblique", 110}};

template <size_t N>
const char *StyleName(const stylename (&table)[N], int32_t value) {
    for (const stylename &s : table)
        if (s.value == value) return s.name;
    return nullptr;
}

// FontRequest(title[, font, size]) or (title, table): the chosen font as a table.
int FontRequest(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const std::string title = ArgString(L, 1);
    std::string font;
    int size = 0;
    if (TableForm(L, 2)) {
        font = FieldString(L, 2, "font");
        GetFieldInt(L, 2, "size", &size, nullptr);
    } else {
        font = OptArgString(L, 2, "");
        size = OptArgInt(L, 3, 0);
    }
    fontrequestinfo record{};
    record.weight = 80;
    if (int err = Frame([&](displayarrayinfo *d) {
            return ShowFontRequester(L, d, title.c_str(), font.c_str(), size, 1, &record);
        }))
        return err;
    std::string name = record.name;
    if (record.name[0] && record.weight != 80)
        if (const char *w = StyleName(kWeightNames, record.weight)) name += std::string(" ") + w;
    if (record.name[0] && record.slant != 0)
        if (const char *s = StyleName(kSlantNames, record.slant)) name += std::string(" ") + s;
    vm_NewTable(L);
    SetFieldString(L, "name", name.c_str());
    SetFieldString(L, "family", record.name);
    SetFieldInt(L, "size", record.size);
    SetFieldInt(L, "weight", record.weight);
    SetFieldInt(L, "slant", record.slant);
    SetFieldInt(L, "underline", int(record.underline));
    SetFieldInt(L, "strikeout", int(record.strikeout));
    SetFieldInt(L, "bold", int(record.bold));
    SetFieldInt(L, "italic", int(record.italic));
    SetFieldUInt(L, "color", record.color);
    return 1;
}

// ListRequest(title, body, choices[, active]) or (title, body, choices, table): the chosen index.
int ListRequest(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const std::string title = TitleOrApplet(L, ArgString(L, 1)), body = ArgString(L, 2);
    vm_CheckTable(L, 3);
    int active = -1;
    if (TableForm(L, 4))
        GetFieldInt(L, 4, "active", &active, nullptr);
    else
        active = OptArgInt(L, 4, -1);
    std::string choices;
    int count = 0;
    for (;; count++) {
        vm_RawGetIndex(L, 3, count);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        const char *text = type == VMT_STRING || type == VMT_NUMBER ? vm_ToString(L, -1) : "";
        choices += text && text[0] ? text : " ";
        choices += '\0';
        vm_SetTop(L, -2);
    }
    if (count == 0) return ERR_WRONGUSAGE;
    if (active < -1 || active >= count) active = -1;
    int result = -1;
    if (int err = Frame([&](displayarrayinfo *d) {
            return ShowListRequester(L, d, title.c_str(), body.c_str(), choices.c_str(), active, 1, &result);
        }))
        return err;
    vm_PushNumber(L, result);
    return 1;
}

// ColorRequest(title[, color]) or (title, table): 0xRRGGBB, or -1 when nothing was chosen.
int ColorRequest(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string title = TitleOrApplet(L, ArgString(L, 1));
    int colour = -1;
    if (TableForm(L, 2))
        GetFieldInt(L, 2, "color", &colour, nullptr);
    else
        colour = OptArgInt(L, 2, -1);
    int32_t out = -1;
    if (int err = Frame(
            [&](displayarrayinfo *d) { return ShowColorRequester(L, d, title.c_str(), colour, 1, &out); }))
        return err;
    vm_PushNumber(L, out);
    return 1;
}

} // namespace syslib
