// Wildcard patterns and the operations on file trees: deleting, copying and moving files and
// folders step by step. Symbolic links inside a tree are deleted or copied as links, never
// followed.
#pragma once

#include <string>

// Whole-text, case-sensitive match: '?' any character, '#' a digit, '*' any run, '[...]' a class
// (ranges a-z, '!' negates); anything else matches itself.
bool WildcardMatch(const char *pattern, const char *text);
// A ';'-separated list of patterns; the empty list matches nothing.
bool MatchPatternList(const std::string &patterns, const char *text);
