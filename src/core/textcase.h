// Case-insensitive comparison of texts in the runtime's string encoding (UTF-8 or ISO-8859-1).
#pragma once

#include <string>

// 0 when the two texts are equal ignoring letter case, else the difference of the first unequal
// folded characters.
int CompareNoCase(const char *a, const char *b);

// The text with every letter lower-cased by the same mapping.
std::string LowerCaseText(const char *text);
