// Console output: every text the runtime prints on the console goes through the platform layer,
// which converts ISO-8859-1 text to UTF-8 when the runtime works in ISO-8859-1.
#include "core/console.h"

#include "platform/os/ksos.h"

#include <cstdarg>

void ConsolePrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    ksos_ConsoleVPrintf(format, ap);
    va_end(ap);
}

void ConsoleWrite(const std::string &text) { ConsolePrintf("%s", text.c_str()); }
