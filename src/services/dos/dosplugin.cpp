// Base64 and MD5 for plugins, over the coders the dos and string libraries use, and memory saved as
// files.
#include "services/dos/dosplugin.h"

#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginapi.h"
#include "platform/os/ksos.h"
#include "services/dos/base64.h"
#include "services/dos/md5.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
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

// Flag bit 0: the source is `length` bytes of memory written to the named file. Otherwise the source
// names a file whose `length` bytes from `offset` are copied into the destination. 0 or an error.
int PluginSaveMemoryFile(const char *destination, const void *source, uint64_t offset, uint64_t length,
                         uint32_t flags) {
    if (!destination || !source) return ERR_WRONGUSAGE;
    if (!(flags & 1)) {
        char chunk[KS_CHUNKPART_MAX * 2 + 64];
        if (!MakeChunkName("foobar.dat", chunk, sizeof chunk, 0, length, int64_t(offset),
                           static_cast<const char *>(source)))
            return ERR_WRONGUSAGE;
        const int error = CopyFileByName(chunk, nullptr, destination, nullptr);
        // A copy cut short leaves no partial file behind (the destination was truncated already).
        if (error == ERR_READ || error == ERR_WRITE) ksos_DeleteFile(destination);
        return error;
    }
    filestreaminfo *stream = OpenFileStream(destination, FSMODE_WRITE, nullptr);
    if (!stream) {
        SetErrorString(destination);
        return ERR_WRITEFILE;
    }
    const bool written =
        length <= uint64_t(INT64_MAX) && WriteFileStream(stream, source, int64_t(length)) == int64_t(length);
    const bool closed = CloseFileStream(stream) != 0;
    return written && closed ? 0 : ERR_WRITE;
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
    using D = plugindosbase;
    static const pluginslotfill<D> kFileFills[] = {
        {&D::api_SaveMemoryFile, PluginSlot(PluginSaveMemoryFile)},
    };
    FillPluginSlots(GetPluginDosBase(), GetPluginApiDefaults()->dosbase, kFileFills, on);
}
