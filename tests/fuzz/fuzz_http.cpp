// Fuzz target: an HTTP response as a server sends it, cut into pieces: the head reader, then the
// body by its length, its chunks or until the close, gathered in memory under a small limit.
#include "net_memory_io.h"
#include "services/network/nethttp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    SetNetworkMemoryLimit(1 << 16);
    SetNetworkTimeoutValue(0);
    connectioninfo c;
    memoryioinfo m;
    OpenMemoryConnection(&c, &m, data, size);
    httptransferinfo t;
    if (ReadHttpHead(nullptr, &c, -1, &t.head) != 0) return 0;
    StartResponseBody(&t);
    for (int steps = 0; !t.bodydone && steps < 100000; steps++)
        if (ReceiveBody(nullptr, &t, &c, false) != 0) break;
    if (t.memorysize > (1 << 16)) __builtin_trap();
    if (t.bodydone && !t.head.chunked && !t.untilclose && int64_t(t.memorysize) != t.size) __builtin_trap();
    return 0;
}
