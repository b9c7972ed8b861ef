// The runtime's console output and status lines.
#pragma once

#include <string>

void ConsolePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes a text as it stands (no format directives are read from it).
void ConsoleWrite(const std::string &text);
