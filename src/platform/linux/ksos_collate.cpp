// Locale-aware text comparison over ICU's collator for the user's locale (from the environment).
// One collator per strength, opened on first use on the main thread and closed at exit.
#include "platform/os/ksos.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct CollatorCloser {
    void operator()(UCollator *c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// Tertiary strength tells letter case apart; secondary ignores it but keeps accents.
UCollator *Collator(int casesensitive) {
    static CollatorPtr collators[2];
    CollatorPtr &slot = collators[casesensitive ? 1 : 0];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        // The C and POSIX locales map to ICU's byte-order tailoring; the root order serves them better.
        const char *locale = uloc_getDefault();
        if (strcmp(locale, "en_US_POSIX") == 0) locale = "";
        UCollator *c = ucol_open(locale, &status);
        if (U_FAILURE(status)) return nullptr;
        ucol_setStrength(c, casesensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
        slot.reset(c);
    }
    return slot.get();
}

std::string Latin1ToUtf8Text(const char *text) {
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

int Sign(int v) { return (v > 0) - (v < 0); }

} // namespace

int ksos_CompareLocale(const char *a, const char *b, int casesensitive) {
    std::string ua, ub;
    if (ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) {
        ua = Latin1ToUtf8Text(a);
        ub = Latin1ToUtf8Text(b);
        a = ua.c_str();
        b = ub.c_str();
    }
    UCollator *c = Collator(casesensitive);
    if (!c) return Sign(strcmp(a, b));
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(c, a, -1, b, -1, &status);
    if (U_FAILURE(status)) return Sign(strcmp(a, b));
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
