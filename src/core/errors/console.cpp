// Console output: every text the runtime prints on the console goes through the platform layer,
// which converts ISO-8859-1 text to UTF-8 when the runtime works in ISO-8859-1. Status lines.
#include "core/errors/console.h"

#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdarg>
#include <cstring>

namespace {
// Console texts here end in ConsolePrintf, which hands them to the platform layer and turns a
// refused write into an error code. A status line is built in two steps: PrintStatus writes its
// start without a line feed, then PrintStatusDone or PrintStatusFailed completes it with a
// catalogue word. Each step asks the quiet attribute for itself.
constexpr uint32_t CAT_DONE = 95, CAT_FAILED = 108;
constexpr size_t kStatusMax = 511;

std::string Bounded(std::string text) {
    if (text.size() > kStatusMax) text.resize(kStatusMax);
    return text;
}
} // namespace

int ConsolePrintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int written = ksos_ConsoleVPrintf(format, ap);
    va_end(ap);
    return written ? 0 : ERR_WRITE;
}

int ConsoleWrite(const std::string &text) { return ConsolePrintf("%s", text.c_str()); }

void PrintStatus(const char *text, const char *file, int dots) {
    if (GetRuntimeAttr(RTATTR_QUIET)) return;
    std::string line;
    if (file)
        line = Bounded(SubstituteArgument(text, ChunkDisplayName(file)));
    else
        line = dots ? Bounded(text) : std::string(text);
    // The dots follow the cut, so a line with them can reach 511 + 3 = 514 bytes.
    if (dots) line += "...";
    ConsoleWrite(line);
}

void PrintStatusDone() {
    if (!GetRuntimeAttr(RTATTR_QUIET)) ConsoleWrite(std::string(CatalogText(CAT_DONE)) + "\n");
}

void PrintStatusFailed() {
    if (!GetRuntimeAttr(RTATTR_QUIET)) ConsoleWrite(std::string(CatalogText(CAT_FAILED)) + "\n");
}

char *DuplicatePercents(const char *text) {
    size_t percents = 0, n = 0;
    // Counting first gives the exact size: "50%" has n = 3 and one '%', so 5 bytes hold "50%%" and
    // the closing zero.
    for (; text[n]; n++) percents += text[n] == '%';
    if (percents == 0) return nullptr;
    auto *out = static_cast<char *>(ksos_AllocMem(n + percents + 1, 0));
    if (!out) return nullptr;
    char *d = out;
    for (const char *p = text; *p; p++) {
        *d++ = *p;
        if (*p == '%') *d++ = '%';
    }
    *d = 0;
    return out;
}
