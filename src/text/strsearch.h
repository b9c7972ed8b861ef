// Searching and splitting byte strings and UTF-8 strings, with or without letter case.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte offset of the first occurrence of needle in hay at or after byte from, or -1; *matchlen is
// set to the occurrence's length in bytes. Case-insensitive (cs 0) searches map through the
// ISO-8859-1 to-lower map (bytes) or the Unicode to-lower mapping of the first character and case
// folding of the rest (utf8), where an occurrence may be longer or shorter than the needle. An empty
// needle is never found.
int64_t SearchText(const char *hay, size_t haylen, size_t from, const char *needle, size_t needlelen, int cs,
                   int utf8, size_t *matchlen);

// The end of the characters of hay from h that equal those of needle through case folding, or NULL
// when they differ or hay ends first: equal characters need not have forms of the same length (k and
// the Kelvin sign).
const char *MatchUtf8NoCase(const char *h, const char *hend, const char *needle, size_t needlelen);

// 1 when the n bytes at a equal those at b, ignoring case as SearchText does (for UTF-8 character by
// character through the to-lower mapping).
int EqualNoCase(const char *a, size_t alen, const char *b, size_t blen, int utf8);
