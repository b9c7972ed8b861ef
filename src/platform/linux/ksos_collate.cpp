// Locale-aware text comparison with the C library's collation for the user's locale (LC_ALL,
// LC_COLLATE or LANG from the environment). Texts are decoded to wide characters here, so the
// comparison does not depend on the locale's own character set; case is folded with the full Unicode
// case map of the built-in C.UTF-8 locale before the collation when the comparison ignores case.
#include "platform/os/ksos.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cstring>
#include <string>

namespace {

// Opened on first use on the main thread and kept for the life of the process.
locale_t CollateLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_COLLATE_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_COLLATE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

locale_t CaseLocale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// UTF-8 to code points; a byte that starts no valid sequence stands for itself, so every text
// compares, and distinct invalid texts stay distinct.
std::wstring DecodeUtf8(const unsigned char *p) {
    std::wstring out;
    while (*p) {
        unsigned c = *p;
        int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (c >= 0xF5) extra = 0;
        unsigned cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
        int i = 1;
        for (; i <= extra && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
        bool valid = extra > 0 && i == extra + 1 && !(extra == 2 && cp < 0x800) &&
                     !(extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out += static_cast<wchar_t>(cp);
            p += extra + 1;
        } else {
            out += static_cast<wchar_t>(c);
            p++;
        }
    }
    return out;
}

std::wstring DecodeLatin1(const unsigned char *p) {
    std::wstring out;
    for (; *p; p++) out += static_cast<wchar_t>(*p);
    return out;
}

void FoldCase(std::wstring &text) {
    locale_t loc = CaseLocale();
    if (!loc) return;
    for (wchar_t &c : text) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
}

int Sign(int v) { return (v > 0) - (v < 0); }

} // namespace

int ksos_CompareLocale(const char *a, const char *b, int casesensitive) {
    const auto *ua = reinterpret_cast<const unsigned char *>(a);
    const auto *ub = reinterpret_cast<const unsigned char *>(b);
    bool utf8 = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8;
    std::wstring wa = utf8 ? DecodeUtf8(ua) : DecodeLatin1(ua);
    std::wstring wb = utf8 ? DecodeUtf8(ub) : DecodeLatin1(ub);
    if (!casesensitive) {
        FoldCase(wa);
        FoldCase(wb);
    }
    locale_t loc = CollateLocale();
    int r = loc ? wcscoll_l(wa.c_str(), wb.c_str(), loc) : wcscmp(wa.c_str(), wb.c_str());
    // Equal under the locale's order but different texts: keep a stable, total order.
    if (r == 0 && casesensitive) r = wcscmp(wa.c_str(), wb.c_str());
    return Sign(r);
}
