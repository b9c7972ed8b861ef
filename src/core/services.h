// Small services of the runtime core: number parsing, the checked conversion of doubles to
// integers, CRC-32, text files, '|' lists, ISO-8859-1 / UTF-8 conversion, the temporary-file list,
// the start directory and the access to the two start-up records.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct clargsinfo;
struct appletinfo;

// Converts a double that came from outside (a script, a file, an option) to an integer: truncated
// toward zero, and true only when the value is a number within [lo, hi].
bool DoubleToInteger(double value, int64_t lo, int64_t hi, int64_t *out);

// Reads a number at the start of text: an optional '-', then "%" and binary digits, "$" (optionally
// followed by '-') and hexadecimal digits, "0x"/"0X" and hexadecimal digits, or a decimal number
// (digits, or '.' and a digit). *used receives the number of characters read, *error 0,
// ERR_SYNTAXERROR (no digit after "$" or "0x") or ERR_VALUEEXPECTED (no number at all).
double ParseNumber(const char *text, int *used, int *error);

// The standard CRC-32 (reflected polynomial 0xEDB88320); 0 for a length below 1.
uint32_t ComputeCrc32(const void *data, int64_t length);

// A copy of a '|'-separated list in which every '|' is a zero byte, ended by two zero bytes.
// Freed with ksos_FreeMem; NULL when out of memory.
char *SplitBarList(const char *list);

// Reads a whole text file of at most limit bytes into a zero-ended allocation (freed with
// ksos_FreeMem): a UTF-8 byte-order mark is removed and a text that is not valid UTF-8 is converted
// from ISO-8859-1. 0, ERR_READFILE (cannot be opened, is no regular file or is larger than the
// limit; the path is the error argument), ERR_READ or ERR_TEXTCONVERT.
int ReadTextFile(const char *path, char **text, size_t *length, size_t limit);

// Encoding helpers. Utf8ToLatin1 fails (false) for malformed text and code points above 255.
bool IsValidUtf8(const char *text, size_t length);
std::string Latin1ToUtf8(const char *text, size_t length);
bool Utf8ToLatin1(const char *text, std::string *out);

// The temporary-file list: every path on it is deleted at shutdown. AddTempFile returns 1, or 0
// when out of memory.
int AddTempFile(const char *path);
void DeleteTempFiles();

// The directory that was current at start-up.
void InitStartDirectory();
void CopyStartDirectory(char *buffer, size_t size);

// The start-up records that the registry holds ("clargs", "applet"); the current state when L is
// NULL. NULL when the registry has none.
clargsinfo *GetClArgsRecord(vmstateinfo *L);
appletinfo *GetAppletRecord(vmstateinfo *L);

// Switches the runtime to ISO-8859-1 and converts the start-up texts that came in as UTF-8.
void ConvertStartupPaths(vmstateinfo *L, clargsinfo *args, appletinfo *applet);
