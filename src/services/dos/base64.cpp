// Base64 text of bytes (standard alphabet, '=' padding) and back.
#include "services/dos/base64.h"

#include "vm/vm_errcodes.h"

namespace {
// Encodes three bytes at a time as four 6-bit indexes into this string, and decodes by packing
// four characters into one 24-bit number. CharValue reverses the string's order, so the two must
// change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one character: 0..63, 0 for '=', -1 outside the alphabet.
int CharValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}
} // namespace

std::string Base64EncodeText(const uint8_t *data, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left and the missing bits count as zero. The single byte 77 gives the
    // indexes 19 and 16, so the text is "TQ==".
    if (i < length) {
        const bool two = length - i == 2;
        uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

int Base64Decode(const char *text, size_t length, std::vector<uint8_t> *out) {
    unsigned char group[4];
    int filled = 0;
    for (size_t i = 0; i < length; i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 33) continue;
        if (CharValue(c) < 0) return ERR_BADBASE64;
        // The character is kept, not its value, because '=' and 'A' both have the value 0 and the
        // checks below must tell them apart.
        group[filled++] = c;
        if (filled < 4) continue;
        filled = 0;
        const uint32_t v = uint32_t(CharValue(group[0])) << 18 | uint32_t(CharValue(group[1])) << 12 |
                           uint32_t(CharValue(group[2])) << 6 | uint32_t(CharValue(group[3]));
        out->push_back(uint8_t(v >> 16));
        if (group[2] == '=') return 0;
        out->push_back(uint8_t(v >> 8));
        if (group[3] == '=') return 0;
        out->push_back(uint8_t(v));
    }
    // Text without padding, such as "TQ", ends here with two characters waiting and fails. Bytes
    // of earlier groups stay in out.
    return filled ? ERR_BADBASE64 : 0;
}
