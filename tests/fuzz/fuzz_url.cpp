// Fuzz target: URLs (and, after a NUL, a proxy or a redirect target): escaping in both modes must
// leave no control or line-break byte, and a split URL has a host, a port and a path; the same
// bytes go through the HTTP head parsers and the header-line check.
#include "services/network/netparse.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
void CheckEscaped(const std::string &s) {
    for (unsigned char b : s)
        if (b < 0x21 || b >= 0x7F) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string url = input.substr(0, nul);
    const std::string second = nul == std::string::npos ? "" : input.substr(nul + 1);
    for (bool encoded : {false, true}) {
        std::string escaped;
        if (EncodeUrl(url, encoded, &escaped) != 0) continue;
        CheckEscaped(escaped);
        for (const std::string &proxy : {std::string(), second}) {
            urlinfo where;
            if (ParseUrl(escaped, proxy, &where) != 0) continue;
            if (where.host.empty() || where.port < 1 || where.port > 65535 || where.path.empty())
                __builtin_trap();
            if (where.credentials && (where.user.empty() || where.password.empty())) __builtin_trap();
        }
        (void)IsRedirectScheme(ResolveLocation(escaped, second));
    }
    int status = 0;
    ParseHttpStatusLine(input, &status);
    httpheadinfo head;
    ParseHttpHeaderLine(input, &head);
    uint64_t chunk = 0;
    if (ParseChunkSize(input, &chunk) == 0 && chunk >= (uint64_t(1) << 60)) __builtin_trap();
    (void)AreHeaderLines(input);
    (void)IsHeaderSafe(input, true);
    return 0;
}
