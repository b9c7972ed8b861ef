// Small services of the runtime core: numbers, CRC-32, text files, lists, encodings, temporary
// files, the start directory and the start-up records.
#include "core/services.h"

#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/errors/errors.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Holds the text of each path, so callers of AddTempFile may discard theirs; DeleteTempFiles
// empties the list.
std::vector<std::string> g_tempFiles;
// An empty string stands for an unknown directory, both before InitStartDirectory runs and when it
// finds no usable name.
char g_startDirectory[1024];

// Returns -1 for anything that is no hexadecimal digit, including the terminating zero, which is
// what stops the digit loop in ParseNumber at the end of the text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal floating-point number at p (which starts with a digit or '.' and a digit).
// A value too large for a double reads as infinity, one too small as 0.
const char *ReadDecimal(const char *p, double *value) {
    // std::from_chars takes a range rather than a zero-ended text. It ignores the locale and stops
    // at the first character that does not fit: "1.5e3x" gives 1500 and a pointer to the "x".
    const char *end = p + strlen(p);
    auto [ptr, ec] = std::from_chars(p, end, *value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // For an out-of-range result from_chars leaves *value unchanged but still returns the end
        // of the number, so the sign of the exponent picks the substitute: "1e-400" becomes 0 and
        // "1e400" becomes HUGE_VAL.
        const char *e = p;
        while (e < ptr && *e != 'e' && *e != 'E') e++;
        bool tiny = e + 1 < ptr && e[1] == '-';
        *value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc()) {
        // Cannot happen for a text that starts with a digit; read it as 0 all the same.
        *value = 0;
        return p + 1;
    }
    return ptr;
}

// Replaces a start-up text that came in as UTF-8 by its ISO-8859-1 form; a text that cannot be
// represented stays as it is.
void ToLatin1InPlace(char *text, size_t size) {
    std::string out;
    // The Latin-1 form is built in a separate string first, so text is overwritten only once the
    // conversion has succeeded and the result with its zero byte is known to fit.
    if (!text[0] || !Utf8ToLatin1(text, &out) || out.size() >= size) return;
    memcpy(text, out.c_str(), out.size() + 1);
}

// Looks up a registry entry by key and falls back to the current state when L is NULL. Only a
// light userdata counts; an entry of another type gives NULL, just like an absent one.
void *RegistryPointer(vmstateinfo *L, const char *key) {
    if (!L) L = vm_GetCurrentState();
    if (!L) return nullptr;
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    void *p = vm_GetType(L, -1) == VMT_LIGHTUSERDATA ? vm_ToUserdata(L, -1) : nullptr;
    // Drops the looked-up value, so the caller's stack is left at the height it had before.
    vm_SetTop(L, -2);
    return p;
}
} // namespace

bool DoubleToInteger(double value, int64_t lo, int64_t hi, int64_t *out) {
    if (std::isnan(value)) return false;
    // Truncation comes before the range test, so with the range 0 to 255 both -0.5 and 255.9 are
    // accepted, as 0 and 255, while 256.0 is refused.
    double t = std::trunc(value);
    // 2^63 is exactly representable; every double below it and at or above -2^63 fits an int64.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
    // The cast is defined only because the test above has excluded infinities and values outside
    // int64; *out is written only on success.
    int64_t i = static_cast<int64_t>(t);
    if (i < lo || i > hi) return false;
    *out = i;
    return true;
}

// The sign is kept apart from the magnitude and applied at the end. "-$1F" gives -31 with *used 4,
// and "%101" gives 5 with *used 4. Characters after the number are left for the caller, who finds
// them through *used.
double ParseNumber(const char *text, int *used, int *error) {
    const char *p = text;
    bool negative = false;
    double value = 0;
    *error = 0;
    if (*p == '-') {
        negative = true;
        p++;
    }
    if (*p == '%') {
        for (p++; *p == '0' || *p == '1'; p++) value = value * 2 + (*p - '0');
    } else if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        bool dollar = *p == '$';
        p += dollar ? 1 : 2;
        if (dollar && *p == '-') {
            negative = true;
            p++;
        }
        if (HexValue(*p) < 0) {
            *used = static_cast<int>(p - text);
            *error = ERR_SYNTAXERROR;
            return 0;
        }
        // Accumulates in a double, so a long digit string cannot overflow an integer; beyond 53
        // significant bits the result is rounded.
        for (; HexValue(*p) >= 0; p++) value = value * 16 + HexValue(*p);
    } else if (IsDigit(*p) || (*p == '.' && IsDigit(p[1]))) {
        p = ReadDecimal(p, &value);
    } else {
        *used = 0;
        *error = ERR_VALUEEXPECTED;
        return 0;
    }
    *used = static_cast<int>(p - text);
    return negative ? -value : value;
}

uint32_t ComputeCrc32(const void *data, int64_t length) {
    if (length < 1 || !data) return 0;
    // crc32_z takes a size_t length, so a block larger than 4 GB needs no splitting on a 64-bit
    // system.
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef *>(data), static_cast<size_t>(length)));
}

char *SplitBarList(const char *list) {
    size_t n = strlen(list);
    auto *copy = static_cast<char *>(ksos_AllocMem(n + 2, 0));
    if (!copy) return nullptr;
    for (size_t i = 0; i < n; i++) copy[i] = list[i] == '|' ? 0 : list[i];
    // Two terminators let a reader step from item to item and stop at an empty one: "a|b" becomes
    // a, 0, b, 0, 0.
    copy[n] = copy[n + 1] = 0;
    return copy;
}

bool IsValidUtf8(const char *text, size_t length) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        // Runs of ASCII eight bytes at a time.
        uint64_t word;
        while (length - i >= 8 && (memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) i += 8;
        if (i >= length) break;
        unsigned char c = s[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so beginning at C2
        // rejects those here; the longer forms need the code point check below.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its extra bytes must all lie inside the buffer; a sequence cut off at
        // the end is invalid, and the loop below never reads past length.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string Latin1ToUtf8(const char *text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Splits the byte into its top two and lower six bits: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool Utf8ToLatin1(const char *text, std::string *out) {
    size_t length = strlen(text);
    if (!IsValidUtf8(text, length)) return false;
    std::string result;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = s[i];
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c == 0xC2 || c == 0xC3) {
            // Only C2 and C3 lead to code points 80 to FF: C3 A9 gives (3 << 6) | 29 hex = E9. The
            // validation above guarantees that the continuation byte exists.
            result += static_cast<char>(((c & 0x1F) << 6) | (s[++i] & 0x3F));
        } else {
            return false;
        }
    }
    *out = std::move(result);
    return true;
}

int ReadTextFile(const char *path, char **text, size_t *length, size_t limit) {
    *text = nullptr;
    *length = 0;
    FILE *f = ksos_FOpenRegular(path, 0);
    if (!f) {
        SetErrorString(path);
        return ERR_READFILE;
    }
    std::string data;
    int err = 0;
    try {
        char buf[16384];
        // Reading goes on until the limit is exceeded, by at most one buffer, which is enough to
        // tell a file that is too large from one of exactly limit bytes.
        size_t n;
        while (data.size() <= limit && (n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        if (ferror(f)) err = ERR_READ;
    } catch (const std::bad_alloc &) {
        // The exception is caught here so that the file handle is still closed below.
        err = ERR_MEM;
    }
    fclose(f);
    if (!err && data.size() > limit) {
        SetErrorString(path);
        err = ERR_READFILE;
    }
    if (err) return err;

    size_t start = data.size() >= 3 && memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    const char *body = data.data() + start;
    size_t size = data.size() - start;
    std::string converted;
    if (!IsValidUtf8(body, size)) {
        try {
            converted = Latin1ToUtf8(body, size);
        } catch (const std::bad_alloc &) {
            return ERR_TEXTCONVERT;
        }
        // body now points into converted, which therefore has to live until the copy below. The
        // limit applies to the bytes read; the converted text can be up to twice as long.
        body = converted.data();
        size = converted.size();
    }
    auto *out = static_cast<char *>(ksos_AllocMem(size + 1, 0));
    if (!out) return ERR_MEM;
    memcpy(out, body, size);
    out[size] = 0;
    *text = out;
    *length = size;
    return 0;
}

int AddTempFile(const char *path) {
    try {
        g_tempFiles.emplace_back(path);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void DeleteTempFiles() {
    for (const std::string &path : g_tempFiles) ksos_DeleteFile(path.c_str());
    // Swapping with an empty vector also releases the storage, and a second call finds nothing to
    // delete.
    std::vector<std::string>().swap(g_tempFiles);
}

void InitStartDirectory() {
    // A directory whose name does not fit is not known.
    g_startDirectory[0] = 0;
    char *cwd = ksos_GetCurrentDir();
    if (cwd && strlen(cwd) < sizeof g_startDirectory) strcpy(g_startDirectory, cwd);
    ksos_FreeMem(cwd);
}

void CopyStartDirectory(char *buffer, size_t size) {
    if (size == 0) return;
    // A buffer that is too small receives a shortened but zero-ended path.
    snprintf(buffer, size, "%s", g_startDirectory);
}

clargsinfo *GetClArgsRecord(vmstateinfo *L) {
    return static_cast<clargsinfo *>(RegistryPointer(L, "clargs"));
}

appletinfo *GetAppletRecord(vmstateinfo *L) {
    return static_cast<appletinfo *>(RegistryPointer(L, "applet"));
}

// Each text is converted independently: one that is not valid UTF-8, or has characters above 255,
// keeps its bytes without stopping the others.
void ConvertStartupPaths(vmstateinfo *, clargsinfo *args, appletinfo *applet) {
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    vm_SetNameEncoding(0);

    char tempdir[1024];
    ksos_GetTempDir(tempdir, sizeof tempdir);
    ToLatin1InPlace(tempdir, sizeof tempdir);
    ksos_SetTempDir(tempdir);

    ToLatin1InPlace(args->appletpath, sizeof args->appletpath);
    ToLatin1InPlace(args->executablepath, sizeof args->executablepath);
    ToLatin1InPlace(args->appletgiven, sizeof args->appletgiven);
    ToLatin1InPlace(args->appletfullpath, sizeof args->appletfullpath);
    ToLatin1InPlace(applet->cldisplay.backfill.brushfile, sizeof applet->cldisplay.backfill.brushfile);
    // This text has no fixed array size, so its present length serves as the capacity; that
    // suffices because the Latin-1 form is never longer than the UTF-8 one.
    if (args->requiretags) ToLatin1InPlace(args->requiretags, strlen(args->requiretags) + 1);
    // Still to convert once they exist: the registry's "script" entry (with "beginline" := 1), the
    // names of the applet's linked files and the icon table; then the plugins' conversion hooks.
}
