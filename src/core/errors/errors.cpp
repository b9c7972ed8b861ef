// Error argument, custom errors, message formatting and the texts of the fatal-error forms.
#include "core/errors/errors.h"

#include "core/errors/errtable.h"
#include "vm/vm_aux.h"
#include "vm/vm_links.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Turns an error code into the text the user reads. Whoever raises an error first stores its
// argument in the two globals below; FormatErrorMessage then picks the custom, catalogue or
// argument text for the code and puts the argument in. FormatConsoleError and FormatRequesterText
// wrap a finished message with its position. The argument is shared state that the next error
// overwrites, so a message must be formatted before another error sets it.
char g_errorString[1024];
int g_errorNumber;
std::vector<std::string> g_customErrors;

// Codes whose messages name a media file: the argument is shown by its display name.
constexpr int kFileNameCodes[] = {1044, 1045, 1065, 1170, 1356, 1357, 1358, 1403, 1450, 1574, 1611, 1643};

constexpr uint32_t CAT_NOERROR = 0, CAT_UNKNOWNCODE = 91, CAT_CURRENTLINE = 92, CAT_FILE = 194,
                   CAT_INFUNCTION = 280, CAT_ERROR = 402;

void CopyBounded(char *dst, size_t size, const std::string &src) {
    if (size == 0) return;
    // One byte is kept for the closing zero; size 0 has returned already, as size - 1 would wrap
    // around.
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// Display name of a file: its last path part.
std::string DisplayName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The display name of a linked-file name ":::chunk<offset>:<length>*<name>?<container>".
std::string ChunkDisplayName(const char *name) {
    const char *star = strchr(name, '*');
    if (!star) return name;
    const char *end = strchr(star + 1, '?');
    // ":::chunk10:20*pics/a.png?x" gives "pics/a.png" here and "a.png" as the result; without a
    // '?' the name runs to the end.
    std::string inner(star + 1, end ? size_t(end - star - 1) : strlen(star + 1));
    return DisplayName(inner.c_str());
}
} // namespace

const char *(*CatalogLookupHook)(uint32_t id, const char *def) = nullptr;

void SetErrorString(const char *text) {
    if (!text) text = "";
    size_t n = strnlen(text, sizeof g_errorString - 1);
    memcpy(g_errorString, text, n);
    g_errorString[n] = 0;
}

void SetErrorNumber(int number) { g_errorNumber = number; }

const char *GetErrorString() { return g_errorString; }

int GetErrorNumber() { return g_errorNumber; }

void ConnectErrorArguments() { vm_SetErrorArgumentLinks(SetErrorString, SetErrorNumber); }

int AddCustomError(const char *text) {
    try {
        g_customErrors.emplace_back(text ? text : "");
    } catch (...) {
        return ERR_MEM;
    }
    // The code is the position in the list plus ERR_FIRSTCUSTOM, so entries must not be removed
    // singly or reordered.
    return ERR_FIRSTCUSTOM + static_cast<int>(g_customErrors.size()) - 1;
}

// The swap gives the memory back, which clear() need not do. Codes handed out before then read as
// unknown, and numbering starts anew.
void FreeCustomErrors() { std::vector<std::string>().swap(g_customErrors); }

const char *CatalogText(uint32_t id) {
    const char *text = BuiltinCatalogText(id);
    if (!text) text = "";
    return CatalogLookupHook ? CatalogLookupHook(id, text) : text;
}

std::string SubstituteArgument(const char *text, const char *arg) {
    std::string out;
    bool substituted = false;
    for (const char *p = text; *p; p++) {
        if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p++;
        } else if (!substituted && p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
            // The argument is copied without being scanned, so a '%' in a file name stays as it
            // is. Later directives stay in the text: "%s: %d" with "a" gives "a: %d".
            out += arg;
            substituted = true;
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

void FormatErrorMessage(int code, char *buf, size_t size) {
    const char *text;
    if (code == 0) {
        text = BuiltinCatalogText(CAT_NOERROR);
    } else if (code >= ERR_FIRSTCUSTOM) {
        size_t index = size_t(code - ERR_FIRSTCUSTOM);
        text = index < g_customErrors.size() ? g_customErrors[index].c_str() : CatalogText(CAT_UNKNOWNCODE);
    } else {
        uint32_t id = ErrorCatalogId(code);
        if (id != KS_NO_CATID)
            text = CatalogText(id);
        else if (code == ERR_OPENFONT || code == ERR_ERRORCALLED || code == ERR_CONFIG2)
            text = g_errorString;
        else
            text = CatalogText(CAT_UNKNOWNCODE);
    }
    // This compares pointers, not contents: when the argument itself is the message, it is copied
    // untouched, so a "%s" within it is not replaced.
    if (text == g_errorString) {
        CopyBounded(buf, size, text);
        return;
    }

    const char *s = strstr(text, "%s");
    const char *d = strstr(text, "%d");
    // The directive that comes first decides whether the string or the number is used; the other
    // is not filled in.
    if (s && (!d || s < d)) {
        std::string arg = g_errorString;
        if (strncmp(g_errorString, ":::chunk", 8) == 0) {
            arg = ChunkDisplayName(g_errorString);
            // The short name replaces the stored argument too, so GetErrorString returns it from
            // here on.
            SetErrorString(arg.c_str());
        } else {
            for (int c : kFileNameCodes)
                if (c == code) arg = DisplayName(g_errorString);
        }
        CopyBounded(buf, size, SubstituteArgument(text, arg.c_str()));
    } else if (d) {
        CopyBounded(buf, size, SubstituteArgument(text, std::to_string(g_errorNumber).c_str()));
    } else {
        // There is nothing to insert, but the pass still turns "%%" into "%".
        CopyBounded(buf, size, SubstituteArgument(text, ""));
    }
}

std::string FormatConsoleError(bool toolFormat, const char *file, int line, const char *message) {
    std::string out = "\n";
    if (toolFormat) {
        if (file)
            out += "@_kserror" + std::to_string(line) + ":" + file + "*" + message;
        else
            out += std::string("@_kserror0:\"\"*") + message;
        out += "\n";
    } else if (file) {
        out += std::string(file) + ":" + std::to_string(line) + ": " + message + "\n";
    } else {
        out += std::string(CatalogText(CAT_ERROR)) + ": " + message + "\n";
    }
    return out;
}

std::string FormatRequesterText(const char *message, const char *file, int line, const char *function) {
    std::string out = message;
    if (!file) return out;
    out += std::string("\n") + CatalogText(CAT_FILE) + ": " + DisplayName(file) + " (" +
           CatalogText(CAT_CURRENTLINE) + ": " + std::to_string(line);
    // "----" is the mark for no recorded function and is not shown as a name.
    if (function && strcmp(function, "----") != 0)
        out += std::string(" - ") + CatalogText(CAT_INFUNCTION) + ": " + function;
    out += ")";
    return out;
}
