// The runtime's console output and status lines.
#pragma once

#include <string>

// 0, or ERR_WRITE once standard output refuses what is written (its reader went away).
int ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes a text as it stands (no format directives are read from it). 0 or ERR_WRITE.
int ConsoleWrite(const std::string &text);

// A status line ("Loading applet x.ksa..."): nothing while the run is quiet. With a file, its
// display name takes the place of the text's "%s"; with dots, "..." follows. At most 511 bytes of
// the text are printed.
void PrintStatus(const char *text, const char *file, int dots);
// The end of a status line: "done" or "failed" from the catalogue and a line feed, unless quiet.
void PrintStatusDone();
void PrintStatusFailed();

// A copy (freed with ksos_FreeMem) in which every '%' is doubled; NULL for an empty text, a text
// without '%' or when out of memory.
char *DuplicatePercents(const char *text);
