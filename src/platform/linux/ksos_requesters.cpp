// The requesters of the Linux back end. The message box is SDL's own (SDL_ShowMessageBox: its X11
// dialog, or on Wayland the one SDL shows itself). The others are the desktop's dialog program,
// zenity, run with an argument vector (titles, texts and file names from scripts never meet a
// shell), standard input on /dev/null and standard output read through a pipe: exit status 0 is
// OK, 1 cancel. While it runs the main thread keeps pumping its windows every 10 ms; a quit request
// ends the dialog (SIGTERM, then SIGKILL a second later) and the requester with the abort.
#include "platform/os/ksos_requesters.h"

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_piped.h"
#include "platform/linux/ksos_sdl.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kProgram = "zenity";
// A control character is rare in file names, unlike a printable separator. FileSelection still
// checks the split pieces for absolute paths.
constexpr char kSeparator = '\x1f'; // between the paths of a multi-selection
constexpr size_t kMaxAnswer = 1 << 20;

// ---- Texts ----

// A runtime text in UTF-8, the dialog's encoding.
std::string ToSystem(const char *text) {
    // Null gives an empty string, so callers pass optional titles, bodies and file names without a
    // check of their own.
    if (!text) return {};
    if (ksos_GetStringEncoding() == KSOS_ENCODING_UTF8) return text;
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p < 0x80) {
            out += char(*p);
        } else {
            // An ISO-8859-1 byte is its own code point, so two UTF-8 bytes always suffice: 0xE9
            // becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            out += char(0xC0 | (*p >> 6));
            out += char(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

// A UTF-8 answer in the runtime's encoding: in ISO-8859-1 mode characters above 255 become '?'.
std::string FromSystem(const std::string &text) {
    if (ksos_GetStringEncoding() == KSOS_ENCODING_UTF8) return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 110 means 2 bytes, 1110 means 3, 11110
        // means 4. A stray continuation byte or an invalid lead counts as one byte and keeps its
        // own value.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A sequence cut off at the end of the text is shortened, so the loop below does not read
        // past it.
        if (i + n > text.size()) n = text.size() - i;
        // The shift leaves the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07
        // for 4. For 0xC3 0xA9 that is 3, then 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += cp <= 255 ? char(cp) : '?';
        i += n;
    }
    return out;
}

// The dialog's --text is Pango markup: the body is shown as it stands.
std::string Markup(const char *text) {
    // Escaping byte by byte after the conversion works because UTF-8 uses no ASCII byte inside a
    // longer sequence. A text that already holds an entity shows it literally, since its ampersand
    // is escaped too.
    std::string out;
    for (char c : ToSystem(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The copy comes from the runtime's allocator and passes to the requester's caller. Null means
// that memory ran out, which the callers here turn into ERR_MEM.
char *Allocated(const std::string &text) {
    auto *copy = static_cast<char *>(ksos_AllocMem(text.size() + 1, 0));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// True when the filter restricts nothing: null, empty, "#?" or a pattern that begins with '*'.
// Other filters are bare extensions joined by '|', as FilterPatterns expects.
bool IsMatchAll(const char *pattern) {
    return !pattern || !pattern[0] || pattern[0] == '*' || std::strcmp(pattern, "#?") == 0;
}

// The number of characters of a runtime text, and its first n characters.
size_t CharCount(const std::string &text) {
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) return text.size();
    size_t n = 0;
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once, at its lead byte.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}
std::string FirstChars(const std::string &text, size_t count) {
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) return text.substr(0, count);
    size_t i = 0, n = 0;
    // The loop stops at the lead byte of the first character too many, so a cut never splits a
    // sequence. For "aéb" and count 2 it passes 'a', both bytes of 'é' and stops at 'b', index 3.
    for (; i < text.size(); i++)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == count) break;
    return text.substr(0, i);
}

// ---- Running the dialog ----

bool HasScreen(vmstateinfo *L) {
    // The requester may come before the first window, so the video subsystem is started here; once
    // it is up the call returns 0 at once.
    if (ksos_InitApplication(L) != 0) return false;
    const char *driver = SDL_GetCurrentVideoDriver();
    // The dummy and offscreen drivers show nothing, so nobody could answer a dialog. Callers
    // report ERR_UNSUPPORTEDFEAT instead of waiting.
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Passed through RunPiped's untyped tick data: Pump stores the reason for stopping here and
// RunDialog returns it.
struct modalwait {
    vmstateinfo *L;
    int error;
};

// Keeps the windows alive while the dialog runs; false on a quit request.
bool Pump(void *data) {
    auto *wait = static_cast<modalwait *>(data);
    if (!wait->L) return true; // before the runtime runs there is nothing to pump
    int error = 0;
    if (!ksos_HandleEvents(wait->L, &error)) return true;
    // ksos_HandleEvents returns nonzero both for a display error and for a quit request. Only the
    // former fills in a code, so a zero here means the user's abort.
    wait->error = error ? error : ERR_USERABORT;
    return false;
}

// Internal to this code: the requesters turn it into a return of 0 and leave their results as they
// were before the dialog ran, so a cancel is not an error.
enum { kCancelled = -1 };

// Runs the dialog with the arguments: 0 with its answer (the final line feed taken off), kCancelled,
// or an error code.
int RunDialog(vmstateinfo *L, const std::vector<std::string> &arguments, std::string *answer) {
    if (!HasScreen(L) || !kslinux::ProgramOnPath(kProgram)) return ERR_UNSUPPORTEDFEAT;
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    modalwait wait{L, 0};
    kslinux::pipedrun run;
    run.output = answer;
    run.cap = kMaxAnswer;
    // About 31 years, in effect no time limit: the user may take as long as needed, and a quit
    // request ends the run through Pump.
    run.seconds = 1e9;
    run.tick = Pump;
    run.tickdata = &wait;
    const int status = kslinux::RunPiped(argv, run);
    // Tested before the exit codes, because here the reason lies in wait.error, not in the
    // dialog's status.
    if (status == kslinux::kPipedStopped) return wait.error;
    if (status == 1) return kCancelled;
    if (status != 0) return ERR_UNSUPPORTEDFEAT;
    // Only one line feed goes, the one the dialog adds; a further one belongs to the answer
    // itself.
    if (!answer->empty() && answer->back() == '\n') answer->pop_back();
    return 0;
}

// Name and value share one argument, so a value that starts with '-' cannot be taken for an
// option.
std::string Option(const char *name, const std::string &value) { return std::string(name) + "=" + value; }

// Empty pieces are kept and the result has at least one element: "" gives one empty piece, "a||b"
// gives three. FontRequest needs this to find its fields by position, and FileSelection to read
// the first path.
std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// "png|jpg" -> "*.png *.jpg".
std::string FilterPatterns(const char *filter) {
    std::string copy(filter, strnlen(filter, 1024)), out;
    for (const std::string &type : Split(copy, '|')) {
        // Empty types are dropped, so "png||jpg" still gives two patterns, and a filter of
        // separators alone gives an empty string, which the callers leave out.
        if (type.empty()) continue;
        if (!out.empty()) out += ' ';
        out += "*." + type;
    }
    return out;
}

// Returns the colour as 0xRRGGBB, or -1 when the text has none of the known forms;
// "rgb(255,128,0)" gives 0xFF8000.
int32_t ParseColour(const std::string &text) {
    unsigned r = 0, g = 0, b = 0;
    double a = 0;
    // Three matches are enough, so a missing or unreadable alpha does no harm; its value is
    // dropped in any case. Components above 255 are clamped to keep them out of the neighbouring
    // byte.
    if (std::sscanf(text.c_str(), "rgba(%u,%u,%u,%lf)", &r, &g, &b, &a) >= 3 ||
        std::sscanf(text.c_str(), "rgb(%u,%u,%u)", &r, &g, &b) == 3)
        return int32_t((std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u));
    if (text.size() == 7 && text[0] == '#')
        return int32_t(std::strtoul(text.c_str() + 1, nullptr, 16) & 0xFFFFFF);
    return -1;
}

// ---- Message box ----

struct boxbutton {
    // Owns the text, because SDL's button record only points at it.
    std::string text;
    int result;
};

std::vector<boxbutton> BoxButtons(const char *buttons, int kind, const char *const texts[4]) {
    if (buttons) {
        std::vector<std::string> list = Split(ToSystem(buttons), '|');
        std::vector<boxbutton> out;
        // Buttons count from 1, but the last one returns 0: "Yes|No|Cancel" gives 1, 2 and 0, and
        // a single button gives 0.
        for (size_t i = 0; i < list.size(); i++)
            out.push_back({list[i], i + 1 == list.size() ? 0 : int(i + 1)});
        return out;
    }
    const std::string ok = ToSystem(texts[0]), cancel = ToSystem(texts[1]), yes = ToSystem(texts[2]),
                      no = ToSystem(texts[3]);
    // The standard sets follow the same rule as a custom list: the last button returns 0, the
    // others count from 1. An unknown kind shows OK alone.
    switch (kind) {
    case 0: return {{ok, 1}, {cancel, 0}};
    case 1: return {{yes, 1}, {no, 0}};
    case 2: return {{yes, 1}, {no, 2}, {cancel, 0}};
    default: return {{ok, 0}};
    }
}

uint32_t BoxStyle(int icon) {
    switch (icon) {
    case 1:
    case 4: return SDL_MESSAGEBOX_INFORMATION;
    case 2: return SDL_MESSAGEBOX_ERROR;
    default: return SDL_MESSAGEBOX_WARNING;
    }
}

} // namespace

extern "C" {

int ksos_SystemRequest(vmstateinfo *L, displaywindowinfo *window, const char *title, const char *body,
                       const char *buttons, int kind, int icon, const char *const texts[4], int *result) {
    *result = 0;
    if (!HasScreen(L)) return ERR_UNSUPPORTEDFEAT;
    // Must stay alive and unchanged until the box closes: the SDL records below point into its
    // strings.
    const std::vector<boxbutton> list = BoxButtons(buttons, kind, texts);
    std::vector<SDL_MessageBoxButtonData> data;
    for (const boxbutton &b : list) {
        uint32_t flags = 0;
        // Escape presses the button with result 0, which is the last one in both the custom and
        // the standard sets.
        if (b.result == 0) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        // Only a standard set with several buttons gives Return to its first button. A custom list
        // gets no Return default, and a lone OK carries the Escape flag only.
        if (!buttons && &b == &list.front() && list.size() > 1)
            flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        data.push_back({flags, b.result, b.text.c_str()});
    }
    // Named variables, not temporaries, since the box keeps only their c_str pointers.
    const std::string t = ToSystem(title), m = ToSystem(body);
    SDL_MessageBoxData box{};
    box.flags = BoxStyle(icon) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = window && window->sys ? window->sys->window : nullptr;
    box.title = t.c_str();
    box.message = m.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    // SDL reports -1 when the box was closed without a button; that becomes 0 below, the same as
    // the last button.
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) return ERR_UNSUPPORTEDFEAT;
    *result = chosen < 0 ? 0 : chosen;
    return 0;
}

namespace {

// The file dialog with its filter arguments (each one --file-filter).
int FileSelection(vmstateinfo *L, const char *title, const std::vector<std::string> &filters, int mode,
                  const char *directory, const char *file, ksos_filerequestinfo *result) {
    // Cleared first, so that a cancel or an error leaves no choice and no pointers for the caller
    // to free.
    result->count = 0;
    result->chosen = 0;
    result->directory = nullptr;
    result->names = nullptr;
    std::vector<std::string> args{"--file-selection", Option("--title", ToSystem(title))};
    if (mode == KSOS_REQ_SAVEMODE) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    } else if (mode == KSOS_REQ_MULTISELECT) {
        args.push_back("--multiple");
        args.push_back(Option("--separator", std::string(1, kSeparator)));
    }
    std::string start = ToSystem(directory);
    // The slash is added only to a given directory: "/tmp" and "a.txt" make "/tmp/a.txt", while a
    // file name alone must not become a path in the root folder. A directory without a file ends
    // in a slash and so names the folder to open.
    if (!start.empty() && start.back() != '/') start += '/';
    start += ToSystem(file);
    if (!start.empty()) args.push_back(Option("--filename", start));
    args.insert(args.end(), filters.begin(), filters.end());
    std::string answer;
    const int err = RunDialog(L, args, &answer);
    // An OK without any path counts as a cancel as well.
    if (err == kCancelled || (err == 0 && answer.empty())) return 0;
    if (err) return err;
    std::vector<std::string> paths =
        mode == KSOS_REQ_MULTISELECT ? Split(answer, kSeparator) : std::vector<std::string>{answer};
    // Every path is absolute: a piece that is not came from a name holding the separator, which
    // cannot be split correctly, so the choice counts as cancelled.
    for (const std::string &p : paths)
        if (p.empty() || p[0] != '/' || p.back() == '/') return 0;
    // The directory is taken from the first path and stands for the whole selection; of the others
    // only the names are kept.
    const std::string first = FromSystem(paths[0]);
    std::string names;
    for (const std::string &p : paths) names += FromSystem(p.substr(p.rfind('/') + 1)) + '\0';
    result->directory = Allocated(first.substr(0, first.rfind('/') + 1));
    // Holds the names one after another, each ended by a zero byte, plus one byte for the empty
    // string that closes the list: "/d/a" and "/d/b" give directory "/d/" and names "a" and "b".
    // The copy below does not write that last byte, so it relies on the allocation for a zero
    // there.
    result->names = static_cast<char *>(ksos_AllocMem(names.size() + 1, 1));
    // Either both buffers are handed over or neither; count and chosen are still 0 at this point.
    if (!result->directory || !result->names) {
        ksos_FreeMem(result->directory);
        ksos_FreeMem(result->names);
        result->directory = result->names = nullptr;
        return ERR_MEM;
    }
    std::memcpy(result->names, names.data(), names.size());
    result->count = int32_t(paths.size());
    result->chosen = 1;
    return 0;
}

} // namespace

int ksos_FileRequest(vmstateinfo *L, displaywindowinfo *, const char *title, const char *filter, int mode,
                     const char *directory, const char *file, ksos_filerequestinfo *result) {
    std::vector<std::string> filters;
    // A filter that matches everything is left out altogether, so the dialog shows its files
    // unfiltered.
    if (!IsMatchAll(filter)) {
        const std::string patterns = FilterPatterns(filter);
        if (!patterns.empty()) filters.push_back(Option("--file-filter", patterns));
    }
    return FileSelection(L, title, filters, mode, directory, file, result);
}

int ksos_FileRequestWithFilters(vmstateinfo *L, displaywindowinfo *, const char *title,
                                const ksos_filefilterinfo *filters, int count, int mode,
                                const char *directory, const char *file, ksos_filerequestinfo *result) {
    // "name | *.a *.b": the name may not hold the dialog's separator.
    std::vector<std::string> arguments;
    for (int i = 0; i < count; i++) {
        std::string name = ToSystem(filters[i].name);
        for (char &c : name)
            if (c == '|') c = '/';
        // Here a match-all filter becomes "*" instead of being left out, so its name stays in the
        // dialog's list. "Images" with "png|jpg" gives "Images | *.png *.jpg".
        const std::string patterns = IsMatchAll(filters[i].filter) ? "*" : FilterPatterns(filters[i].filter);
        if (!patterns.empty()) arguments.push_back(Option("--file-filter", name + " | " + patterns));
    }
    return FileSelection(L, title, arguments, mode, directory, file, result);
}

int ksos_PathRequest(vmstateinfo *L, displaywindowinfo *, const char *title, const char *directory,
                     char **path) {
    *path = nullptr;
    std::vector<std::string> args{"--file-selection", "--directory", Option("--title", ToSystem(title))};
    std::string start = ToSystem(directory);
    if (!start.empty()) {
        // The trailing slash makes the dialog open in this folder rather than select it in its
        // parent.
        if (start.back() != '/') start += '/';
        args.push_back(Option("--filename", start));
    }
    std::string answer;
    const int err = RunDialog(L, args, &answer);
    if (err == kCancelled || (err == 0 && answer.empty())) return 0;
    if (err) return err;
    while (answer.size() > 1 && answer.back() == '/') answer.pop_back();
    // The path has lost its trailing slashes by now, except for the root folder itself: "/home/"
    // is returned as "/home", "/" as it is.
    return (*path = Allocated(FromSystem(answer))) ? 0 : ERR_MEM;
}

// Accepts what a user may have typed on the way to a number, so "-", "." and "12." pass, but "",
// "+5", "1e3" and "1.2.3" do not. Exactly length bytes are looked at; a terminator is not needed.
int ksos_IsPartialNumber(const char *text, size_t length) {
    if (length == 0) return 0;
    size_t i = text[0] == '-' ? 1 : 0;
    bool dot = false;
    for (; i < length; i++) {
        if (text[i] == '.' && !dot) {
            dot = true;
        } else if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
    }
    return 1;
}

int ksos_StringRequest(vmstateinfo *L, displaywindowinfo *, const char *title, const char *body,
                       const char *text, int type, int maxlength, int password, char **out) {
    *out = nullptr;
    const bool numerical = type == KSOS_STRING_NUMERICAL;
    std::string entry(text ? text : "", text ? strnlen(text, 1024) : 0);
    // An empty preset is not a partial number either, so a numerical requester without a usable
    // preset starts with "0".
    if (numerical && !ksos_IsPartialNumber(entry.c_str(), entry.size())) entry = "0";
    // The limit counts characters, not bytes; a maxlength below 1 means no limit.
    if (maxlength >= 1 && CharCount(entry) > size_t(maxlength)) entry = FirstChars(entry, size_t(maxlength));
    std::string note;
    for (;;) {
        // Built anew in each round, because a refused answer comes back as the preset, with the
        // note under the body.
        std::vector<std::string> args{"--entry", Option("--title", ToSystem(title)),
                                      Option("--text", Markup(body) + note),
                                      Option("--entry-text", ToSystem(entry.c_str()))};
        if (password && type == 0) args.push_back("--hide-text");
        std::string answer;
        const int err = RunDialog(L, args, &answer);
        if (err == kCancelled) return 0;
        if (err) return err;
        entry = FromSystem(answer);
        // The dialog cannot refuse keystrokes: a longer answer keeps what fits, a number is
        // asked for again.
        if (maxlength >= 1 && CharCount(entry) > size_t(maxlength))
            entry = FirstChars(entry, size_t(maxlength));
        // The cut comes before this test: with maxlength 2, "12a" becomes "12" and passes; without
        // a limit it is asked for again. An empty answer ends the loop too, so the user can clear
        // the field.
        if (!numerical || entry.empty() || ksos_IsPartialNumber(entry.c_str(), entry.size())) break;
        note = "\n\n" + Markup("Please enter a number.");
    }
    return (*out = Allocated(entry)) ? 0 : ERR_MEM;
}

int ksos_ListRequest(vmstateinfo *L, displaywindowinfo *, const char *title, const char *body,
                     const char *choices, int initial, int *index) {
    *index = -1;
    // Three columns: the radio button, the text and the row number. The number is hidden but is
    // the one printed, so equal choices and texts with odd characters are still told apart.
    std::vector<std::string> args{"--list",
                                  "--radiolist",
                                  "--hide-header",
                                  Option("--title", ToSystem(title)),
                                  Option("--text", Markup(body)),
                                  "--column=",
                                  "--column=",
                                  "--column=",
                                  "--hide-column=3",
                                  "--print-column=3"};
    int row = 0;
    // The choices lie one after another, each ended by a zero byte, and an empty string ends the
    // list. "A" and "B" with initial 1 give the rows FALSE, A, 0 and TRUE, B, 1. An initial
    // outside the rows selects none.
    for (const char *c = choices; c && *c; c += std::strlen(c) + 1, row++) {
        args.push_back(row == initial ? "TRUE" : "FALSE");
        args.push_back(ToSystem(c));
        args.push_back(std::to_string(row));
    }
    std::string answer;
    const int err = RunDialog(L, args, &answer);
    if (err == kCancelled) return 0;
    if (err) return err;
    char *end = nullptr;
    const long chosen = std::strtol(answer.c_str(), &end, 10);
    // The whole answer must be a row number in range. Otherwise, as after OK without a selected
    // row, the index stays -1 and the call still succeeds.
    if (!answer.empty() && end && *end == 0 && chosen >= 0 && chosen < row) *index = int(chosen);
    return 0;
}

int ksos_FontRequest(vmstateinfo *L, displaywindowinfo *, const char *title, const char *name, int size,
                     const char *families, ksos_fontrequestinfo *result) {
    std::string values;
    for (const char *f = families; f && *f; f += std::strlen(f) + 1) {
        // '|' separates the combo values, so a family name that holds it would appear as two
        // entries.
        if (std::strchr(f, '|')) continue;
        if (!values.empty()) values += '|';
        values += ToSystem(f);
    }
    std::vector<std::string> args{"--forms",
                                  Option("--title", ToSystem(title)),
                                  Option("--text", Markup(name && *name ? name : "")),
                                  "--add-combo=Family",
                                  Option("--combo-values", values),
                                  "--add-entry=Size",
                                  "--add-combo=Style",
                                  "--combo-values=Regular|Bold|Italic|Bold Italic",
                                  "--add-entry=Colour"};
    std::string answer;
    const int err = RunDialog(L, args, &answer);
    if (err == kCancelled) return 0;
    if (err) return err;
    std::vector<std::string> fields = Split(answer, '|');
    // The fields come in the order they were added: family, size, style, colour. Missing ones
    // become empty strings, so the indexes below are valid.
    fields.resize(4);
    std::string family = FromSystem(fields[0]);
    // The caller's name is already in the runtime's encoding, so it is used without conversion.
    if (family.empty() && name) family = name;
    std::snprintf(result->name, sizeof result->name, "%s", family.c_str());
    const int given = std::atoi(fields[1].c_str());
    // An empty, unreadable or non-positive size keeps the caller's.
    result->size = given > 0 ? given : size;
    const std::string &style = fields[2];
    // Searching for the words lets "Bold Italic" set both flags, while "Regular" or no choice sets
    // neither.
    result->bold = style.find("Bold") != std::string::npos;
    result->italic = style.find("Italic") != std::string::npos;
    result->weight = result->bold ? 200 : 80;
    result->slant = result->italic ? 100 : 0;
    result->zero = 0;
    // The entry is free text: the colour forms are tried first, then a plain number, where base 0
    // takes "0xFF8000" as well as "16744448". An empty field gives 0, black.
    const int32_t colour = ParseColour(fields[3]);
    result->color =
        colour >= 0 ? uint32_t(colour) : uint32_t(std::strtoul(fields[3].c_str(), nullptr, 0) & 0xFFFFFF);
    return 0;
}

// A return of 0 with -1 in *colour covers both a cancel and an answer ParseColour cannot read.
int ksos_ColorRequest(vmstateinfo *L, displaywindowinfo *, const char *title, int32_t initial,
                      int32_t *colour) {
    *colour = -1;
    std::vector<std::string> args{"--color-selection", Option("--title", ToSystem(title))};
    // A negative initial colour means no preset; otherwise the low 24 bits are written as six hex
    // digits, 0xFF8000 as "#ff8000".
    if (initial >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%06x", unsigned(initial) & 0xFFFFFF);
        args.push_back(Option("--color", hex));
    }
    std::string answer;
    const int err = RunDialog(L, args, &answer);
    if (err == kCancelled) return 0;
    if (err) return err;
    *colour = ParseColour(answer);
    return 0;
}

} // extern "C"
