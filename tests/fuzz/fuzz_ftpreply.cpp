// Fuzz target: FTP replies as a server sends them, cut into pieces; every reply read is also
// taken apart as a passive-mode reply and as an opening reply with a size.
#include "net_memory_io.h"
#include "services/network/nethttp.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    connectioninfo c;
    memoryioinfo m;
    OpenMemoryConnection(&c, &m, data, size);
    int code = 0;
    std::string text;
    for (int replies = 0; replies < 10000; replies++) {
        if (ReadFtpReply(nullptr, &c, -1, &code, &text) != 0) break;
        if (code < 0 || code > 999 || text.size() > 1024) __builtin_trap();
        int port = 0;
        if (ParsePasvPort(text, &port) == 0 && (port < 1 || port > 65535)) __builtin_trap();
        if (SizeFromOpeningReply(text) < -1) __builtin_trap();
    }
    return 0;
}
