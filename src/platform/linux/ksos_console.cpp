// Console output in the runtime's string encoding, the console hooks and the foreign-call gate.
#include <atomic>
#include <cstdio>

#include "platform/linux/ksos_linux.h"

static std::atomic<int> forceFlush{0};

void ksos_SetConsoleForceFlush(int on) { forceFlush.store(on, std::memory_order_relaxed); }

// ISO-8859-1 text is formatted into a buffer and printed as UTF-8; false when that cannot be done.
static bool PrintLatin1AsUtf8(const char *format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return false;
    auto *text = static_cast<char *>(ksos_AllocMem(static_cast<size_t>(length) + 1, 0));
    if (!text) return false;
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    char *utf8 = kslinux::ConvertLatin1ToUtf8(text, static_cast<size_t>(length));
    ksos_FreeMem(text);
    if (!utf8) return false;
    std::fputs(utf8, stdout);
    ksos_FreeMem(utf8);
    return true;
}

int ksos_ConsoleVPrintf(const char *format, va_list args) {
    bool printed = false;
    if (ksos_GetStringEncoding() == KSOS_ENCODING_ISO8859_1) {
        va_list copy;
        va_copy(copy, args);
        printed = PrintLatin1AsUtf8(format, copy);
        va_end(copy);
    }
    if (!printed) std::vfprintf(stdout, format, args);
    if (forceFlush.load(std::memory_order_relaxed)) std::fflush(stdout);
    // The error indicator stays set: once a write failed, standard output is gone for good.
    return std::ferror(stdout) ? 0 : 1;
}

int ksos_ConsolePrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = ksos_ConsoleVPrintf(format, args);
    va_end(args);
    return result;
}

int ksos_PrepareConsole(void) { return 0; }

void ksos_ConsoleHook(void) {}

intptr_t ksos_CallForeignFunc(void *, int, ...) { return 0; }
