// Base64 text of bytes (standard alphabet, '=' padding) and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The base64 characters of the bytes, without line breaks.
std::string Base64EncodeText(const uint8_t *data, size_t length);

// Decodes text: bytes below 33 (spaces, line breaks, control characters) are skipped wherever they
// stand; a group whose third character is '=' gives one byte, one whose fourth is '=' two, and
// decoding stops after such a group; '=' in the first two places of a group counts as 0. 0, or
// ERR_BADBASE64 for any other character outside the alphabet or text that ends inside a group.
int Base64Decode(const char *text, size_t length, std::vector<uint8_t> *out);
