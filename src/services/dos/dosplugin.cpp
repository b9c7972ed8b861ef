// Base64 and MD5 for plugins, over the coders the dos and string libraries use.
#include "services/dos/dosplugin.h"

#include "core/plugins/pluginapi.h"
#include "services/dos/base64.h"
#include "services/dos/md5.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the Base64 text of the bytes and a zero byte: the destination needs room for
// 4 * ((length + 2) / 3) + 1 bytes. 1, or 0 without source or destination.
int PluginBase64Encode(const void *source, size_t length, char *destination, uint32_t) {
    if ((!source && length) || !destination) return 0;
    std::string text = Base64EncodeText(static_cast<const uint8_t *>(source), length);
    memcpy(destination, text.c_str(), text.size() + 1);
    return 1;
}

// *size holds the room of the destination on entry (0: unlimited, the caller guarantees
// length * 3 / 4 bytes) and the number of bytes written on return. 1, or 0 for text that is no
// Base64 or bytes that do not fit.
int PluginBase64Decode(const char *source, size_t length, void *destination, size_t *size) {
    if (!source || !destination || !size) return 0;
    std::vector<uint8_t> bytes;
    if (Base64Decode(source, length, &bytes) != 0) return 0;
    if (*size && bytes.size() > *size) return 0;
    if (!bytes.empty()) memcpy(destination, bytes.data(), bytes.size());
    *size = bytes.size();
    return 1;
}

// The digest as 32 lower-case hexadecimal digits and a zero byte (33 bytes); a length of 0 leaves
// the destination as it was.
void PluginMD5Hex(const void *data, uint32_t length, char *destination) {
    if (!length || !data || !destination) return;
    md5contextinfo context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    uint8_t digest[16];
    MD5Final(&context, digest);
    MD5Hex(digest, destination);
}

} // namespace

void FillDosPluginSlots(bool on) {
    using U = pluginutilitybase;
    static const pluginslotfill<U> kFills[] = {
        {&U::api_Base64Encode, PluginSlot(PluginBase64Encode)},
        {&U::api_Base64Decode, PluginSlot(PluginBase64Decode)},
        {&U::api_MD5Hex, PluginSlot(PluginMD5Hex)},
    };
    FillPluginSlots(GetPluginUtilityBase(), GetPluginApiDefaults()->utilitybase, kFills, on);
}
