// Searching with and without letter case.
#include "text/strsearch.h"

#include "text/charset.h"
#include "text/unicode.h"

#include <cstring>

namespace {

int64_t SearchBytes(const char *hay, size_t haylen, size_t from, const char *needle, size_t needlelen) {
    // The first test keeps haylen - from from wrapping around. With haylen 5, from 3 and needlelen
    // 3, only 2 bytes are left, so the answer is -1.
    if (from >= haylen || needlelen > haylen - from) return -1;
    const void *hit = memmem(hay + from, haylen - from, needle, needlelen);
    return hit ? static_cast<const char *>(hit) - hay : -1;
}

int64_t SearchLatin1NoCase(const char *hay, size_t haylen, size_t from, const char *needle,
                           size_t needlelen) {
    // Reads needle[0] unconditionally, so the needle must not be empty; SearchText sees to that.
    const int first = ToLowerLatin1(static_cast<unsigned char>(needle[0]));
    // The bound keeps hay[i + k] inside the text for every k below needlelen.
    for (size_t i = from; i + needlelen <= haylen; i++) {
        if (ToLowerLatin1(static_cast<unsigned char>(hay[i])) != first) continue;
        size_t k = 1;
        while (k < needlelen && ToLowerLatin1(static_cast<unsigned char>(hay[i + k])) ==
                                    ToLowerLatin1(static_cast<unsigned char>(needle[k])))
            k++;
        if (k == needlelen) return int64_t(i);
    }
    return -1;
}

int64_t SearchUtf8NoCase(const char *hay, size_t haylen, size_t from, const char *needle, size_t needlelen,
                         size_t *matchlen) {
    uint32_t first;
    const char *nend = needle + needlelen;
    const char *rest = needle + DecodeUtf8CharBounded(needle, nend, &first);
    // Only this first character is compared through the to-lower mapping; MatchUtf8NoCase folds
    // the rest.
    first = ToLowerUnicode(first);
    const char *end = hay + haylen;
    for (const char *p = hay + from; p < end;) {
        uint32_t c;
        const int len = DecodeUtf8CharBounded(p, end, &c);
        if (ToLowerUnicode(c) == first) {
            // For a needle of one character the rest is empty and the match ends right behind p's
            // character. Searching "k" at a Kelvin sign thus gives a *matchlen of 3, though the
            // needle has 1 byte.
            if (const char *e = MatchUtf8NoCase(p + len, end, rest, size_t(nend - rest))) {
                *matchlen = size_t(e - p);
                return p - hay;
            }
        }
        // Stepping by whole characters keeps a match from starting inside one. The loop needs the
        // decoder to consume at least one byte each time.
        p += len;
    }
    return -1;
}

} // namespace

const char *MatchUtf8NoCase(const char *h, const char *hend, const char *needle, size_t needlelen) {
    for (const char *n = needle, *nend = needle + needlelen; n < nend;) {
        // Text that runs out before the needle is a mismatch; an empty needle never gets here and
        // returns h unchanged.
        if (h >= hend) return nullptr;
        uint32_t a, b;
        h += DecodeUtf8CharBounded(h, hend, &a);
        n += DecodeUtf8CharBounded(n, nend, &b);
        if (FoldCaseUnicode(a) != FoldCaseUnicode(b)) return nullptr;
    }
    return h;
}

int64_t SearchText(const char *hay, size_t haylen, size_t from, const char *needle, size_t needlelen, int cs,
                   int utf8, size_t *matchlen) {
    *matchlen = needlelen;
    // *matchlen already holds needlelen, which stays right for both byte searches; only the UTF-8
    // search replaces it.
    if (needlelen == 0 || from >= haylen) return -1;
    if (cs) return SearchBytes(hay, haylen, from, needle, needlelen);
    if (utf8) return SearchUtf8NoCase(hay, haylen, from, needle, needlelen, matchlen);
    return SearchLatin1NoCase(hay, haylen, from, needle, needlelen);
}

int EqualNoCase(const char *a, size_t alen, const char *b, size_t blen, int utf8) {
    if (!utf8) {
        // The Latin-1 map turns one byte into one byte, so different lengths can't be equal. The
        // UTF-8 branch can't use this shortcut.
        if (alen != blen) return 0;
        for (size_t i = 0; i < alen; i++)
            if (ToLowerLatin1(static_cast<unsigned char>(a[i])) !=
                ToLowerLatin1(static_cast<unsigned char>(b[i])))
                return 0;
        return 1;
    }
    const char *aend = a + alen, *bend = b + blen;
    while (a < aend && b < bend) {
        uint32_t ca, cb;
        a += DecodeUtf8CharBounded(a, aend, &ca);
        b += DecodeUtf8CharBounded(b, bend, &cb);
        if (ToLowerUnicode(ca) != ToLowerUnicode(cb)) return 0;
    }
    // Both strings must end together: "ab" against "abc" leaves b before bend and gives 0.
    return a == aend && b == bend;
}
