// The pattern matcher of the string library: single-character classes and sets, the repetition
// operators, captures and position captures, back references, balanced runs and frontiers. With the
// UTF-8 flag a character is one UTF-8 character and the classes use the Unicode tables; otherwise a
// character is one byte and the classes use the ISO-8859-1 tables. Pattern errors are raised as
// script errors.
#pragma once

#include "vm/vm.h"

#include <cstddef>

// PatternFindStrDirect (direct 1) and PatternFindStrShort (direct 0): searches from character
// position start and pushes the results; returns their count.
int PatternFindFrom(vmstateinfo *L, const char *s, size_t len, const char *pattern, size_t plen, size_t start,
                    int utf8, int direct);
// PatternFindStr: pushes an iterator over the matches of the pattern at index 2 in the string at
// index 1; returns 1.
int PatternPushIterator(vmstateinfo *L, int utf8);
// PatternReplaceStr: replaces up to max matches in the string at index 1 with the pattern at index 2
// by the replacement at index 3 (a string, number, table or function); pushes the result and the
// number of matches; returns 2.
int PatternReplace(vmstateinfo *L, int64_t max, int utf8);
