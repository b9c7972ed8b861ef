// The runtime's string-encoding switch and the ISO-8859-1 to UTF-8 conversion of the Linux back end.
#include <atomic>
#include <cstring>

#include "platform/linux/ksos_linux.h"

// Keeps one process-wide encoding value, which relaxed atomics let threads share without ordering
// other data, and converts text without consulting that value.
static std::atomic<int> stringEncoding{KSOS_ENCODING_UTF8};

void ksos_SetStringEncoding(int encoding) { stringEncoding.store(encoding, std::memory_order_relaxed); }

int ksos_GetStringEncoding(void) { return stringEncoding.load(std::memory_order_relaxed); }

namespace kslinux {

char *ConvertLatin1ToUtf8(const char *text, size_t length) {
    // A length of 0 means text ends at its NUL, so unterminated input needs its real length.
    if (length == 0) length = std::strlen(text);
    const auto *src = reinterpret_cast<const unsigned char *>(text);
    size_t high = 0;
    for (size_t i = 0; i < length; i++) high += src[i] >= 0x80;
    auto *out = static_cast<unsigned char *>(ksos_AllocMem(length + high + 1, 0));
    if (!out) return nullptr;
    unsigned char *d = out;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = src[i];
        // Bytes from 0x80 up become two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9,
        // hence the extra byte counted in high.
        if (c < 0x80) {
            *d++ = c;
        } else {
            *d++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *d++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    *d = 0;
    return reinterpret_cast<char *>(out);
}

} // namespace kslinux
