// The MD5 message digest: a context that takes the data in pieces and gives the 16-byte digest.
#pragma once

#include <cstddef>
#include <cstdint>

// The layout that the plugin interface and the string library share.
struct md5contextinfo {
    uint32_t countlow; // bits taken so far, low word
    uint32_t counthigh;
    uint32_t state[4]; // A, B, C, D
    uint8_t buffer[64];
};

void MD5Init(md5contextinfo *context);
void MD5Update(md5contextinfo *context, const void *data, uint32_t length);
// Pads, appends the bit count and writes A, B, C, D little-endian.
void MD5Final(md5contextinfo *context, uint8_t digest[16]);

// The 32 lowercase hexadecimal digits of a digest.
void MD5Hex(const uint8_t digest[16], char text[33]);
