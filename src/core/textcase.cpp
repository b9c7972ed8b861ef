// Case folding for comparisons: characters are decoded in the runtime's string encoding and folded
// with the Unicode lower-case mapping of the C.UTF-8 locale.
#include "core/textcase.h"

#include "platform/os/ksos.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace {

locale_t FoldLocale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

uint32_t Fold(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t loc = FoldLocale();
    return loc ? static_cast<uint32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

// The next character of a UTF-8 text; a malformed byte stands for itself, marked so that it only
// equals the same byte.
uint32_t NextUtf8(const unsigned char *&s) {
    unsigned char c = *s;
    if (c < 0x80) {
        s++;
        return c;
    }
    int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : -1) : c >= 0xC2 ? 1 : -1;
    if (extra > 0) {
        uint32_t code = c & (0x3F >> extra);
        int i = 1;
        for (; i <= extra && (s[i] & 0xC0) == 0x80; i++) code = (code << 6) | (s[i] & 0x3F);
        if (i > extra) {
            s += extra + 1;
            return code;
        }
    }
    s++;
    return 0x80000000u | c;
}

} // namespace

namespace {
void AppendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
} // namespace

std::string LowerCaseText(const char *text) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) {
        // ISO-8859-1 bytes are the first 256 code points; keep those whose lower case stays there.
        for (; *p; p++) {
            uint32_t c = Fold(*p);
            out += static_cast<char>(c <= 0xFF ? c : *p);
        }
        return out;
    }
    while (*p) {
        const unsigned char *start = p;
        uint32_t c = NextUtf8(p);
        if (c & 0x80000000u)
            out.append(reinterpret_cast<const char *>(start), static_cast<size_t>(p - start));
        else
            AppendUtf8(out, Fold(c));
    }
    return out;
}

int CompareNoCase(const char *a, const char *b) {
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    bool utf8 = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8;
    while (*pa && *pb) {
        uint32_t ca = utf8 ? NextUtf8(pa) : *pa++;
        uint32_t cb = utf8 ? NextUtf8(pb) : *pb++;
        if (!(ca & 0x80000000u)) ca = Fold(ca);
        if (!(cb & 0x80000000u)) cb = Fold(cb);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return (*pa != 0) - (*pb != 0);
}
