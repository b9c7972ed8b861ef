// The runtime's case-insensitive comparisons, through the links that the character sets fill.
#include "core/textcase.h"

#include <cstring>

namespace {

// Sends text comparison and lower-casing through one table of four function pointers, which starts
// out filled with the ASCII versions defined here. SetTextCaseLinks replaces the whole table in
// one go, so the public functions at the end switch rules together. The ASCII folding leaves bytes
// from 0x80 up alone, so multi-byte UTF-8 characters pass through unchanged.
int AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int CompareAsciiNoCaseN(const char *a, const char *b, size_t n) {
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    for (size_t i = 0; i < n; i++) {
        const int d = AsciiLower(pa[i]) - AsciiLower(pb[i]);
        // When this byte is 0 and d is 0, both texts end here. A shorter text has already returned
        // above the end, its 0 differing from the other's byte.
        if (d != 0 || pa[i] == 0) return d;
    }
    return 0;
}

// The terminating zero, not SIZE_MAX, stops the loop.
int CompareAsciiNoCase(const char *a, const char *b) { return CompareAsciiNoCaseN(a, b, SIZE_MAX); }

char *LowerAscii(char *text) {
    for (char *p = text; *p; p++) *p = static_cast<char>(AsciiLower(static_cast<unsigned char>(*p)));
    return text;
}

int CompareBytes(const char *a, const char *b, int casesensitive) {
    return casesensitive ? strcmp(a, b) : CompareAsciiNoCase(a, b);
}

constexpr textcaselinks kAscii = {CompareAsciiNoCase, CompareAsciiNoCaseN, LowerAscii, CompareBytes};
textcaselinks g_links = kAscii;

} // namespace

void SetTextCaseLinks(const textcaselinks *links) { g_links = links ? *links : kAscii; }

int CompareNoCase(const char *a, const char *b) { return g_links.comparenocase(a, b); }

int CompareNoCaseN(const char *a, const char *b, size_t n) { return g_links.comparenocasen(a, b, n); }

int CompareCollatedText(const char *a, const char *b, int casesensitive) {
    return g_links.comparecollated(a, b, casesensitive);
}

std::string LowerCaseText(const char *text) {
    std::string out(text);
    g_links.makelowercase(out.data());
    return out;
}
