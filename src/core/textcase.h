// Case-insensitive and collating comparison of texts in the runtime's string encoding (UTF-8 or
// ISO-8859-1). The rules live in the text layer's character sets, which fill these links when the
// string library starts (before any applet is read); until then only ASCII letters fold and
// collation is a byte compare, which is all that the option names and keywords read earlier need.
#pragma once

#include <cstddef>
#include <string>

struct textcaselinks {
    // 0 when equal ignoring case, else the sign of the first difference.
    int (*comparenocase)(const char *a, const char *b);
    // The same for at most n bytes of each.
    int (*comparenocasen)(const char *a, const char *b, size_t n);
    // Lower-cases the text in place (its length never changes) and returns it.
    char *(*makelowercase)(char *text);
    // The locale-aware order of two texts; casesensitive 0 ignores case. Negative, 0 or positive.
    int (*comparecollated)(const char *a, const char *b, int casesensitive);
};
// Copies the links; NULL goes back to the ASCII rules.
void SetTextCaseLinks(const textcaselinks *links);

// 0 when the two texts are equal ignoring letter case, else non-zero with the sign of the first
// difference.
int CompareNoCase(const char *a, const char *b);
int CompareNoCaseN(const char *a, const char *b, size_t n);
int CompareCollatedText(const char *a, const char *b, int casesensitive);

// The text with every letter lower-cased by the same mapping.
std::string LowerCaseText(const char *text);
