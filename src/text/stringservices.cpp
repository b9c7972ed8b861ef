// The services that MD5Str, Base64Str, ByteVal, ByteStrStr, SerializeTable and DeserializeTable call,
// handed to the string library: its row of the library table, in the libraries tier beside it.
#include "text/stringservices.h"

#include "core/errors/errors.h"
#include "platform/os/ksos.h"
#include "services/dos/base64.h"
#include "services/dos/kstable.h"
#include "services/dos/md5.h"
#include "services/dos/serializer.h"
#include "services/memblock/memblock.h"
#include "text/stringlib.h"
#include "vm/vm_errcodes.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Md5(const void *data, size_t length, uint8_t digest[16]) {
    md5contextinfo context;
    MD5Init(&context);
    const auto *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        // Large input goes in as pieces of at most 0x40000000 bytes, so that each count fits
        // uint32_t. A string of 0x90000000 bytes takes three: two full ones and one of 0x10000000.
        // MD5 runs over a stream, so the split does not change the digest.
        const uint32_t piece = length > 0x40000000 ? 0x40000000 : uint32_t(length);
        MD5Update(&context, p, piece);
        p += piece;
        length -= piece;
    }
    MD5Final(&context, digest);
}

int Base64(const char *data, size_t length, int decode, vmbufferinfo *b) {
    if (!decode) {
        const std::string text = Base64EncodeText(reinterpret_cast<const uint8_t *>(data), length);
        vm_AddBufferBytes(b, text.data(), text.size());
        return 0;
    }
    // Decoding goes to a vector first, so that bad input returns its error with nothing added to
    // the builder.
    std::vector<uint8_t> bytes;
    if (int err = Base64Decode(data, length, &bytes)) return err;
    vm_AddBufferBytes(b, reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return 0;
}

// An empty name counts as "inbuilt", in any letter case. The name is dereferenced at once, so it
// must not be NULL.
bool IsInbuilt(const char *adapter) { return !*adapter || strcasecmp(adapter, "inbuilt") == 0; }

int Serialize(vmstateinfo *L, int idx, const char *adapter, void **data, size_t *length) {
    std::vector<uint8_t> image;
    const int err = IsInbuilt(adapter) ? SerializeTableImage(L, idx, &image)
                                       : WriteTableAdapter(L, idx, adapter, nullptr, -1, &image);
    // On an error *data and *length stay as the caller left them.
    if (err) return err;
    *data = ksos_AllocMem(image.size() ? image.size() : 1, 0);
    // An empty image still asks for one byte, so NULL here means only that memory ran out.
    if (!*data) return ERR_MEM;
    memcpy(*data, image.data(), image.size());
    *length = image.size();
    return 0;
}

int Deserialize(vmstateinfo *L, const char *adapter, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    // The same test as in Serialize, so that a name leads to the same engine for writing and
    // reading.
    if (IsInbuilt(adapter)) return DeserializeTableImage(L, bytes, length);
    return ReadTableAdapter(L, adapter, nullptr, -1, bytes, length);
}

// The typed values of a string: the whole string is the block, read or written at its start.
int32_t BlockSize(size_t size) { return size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size); }

int Peek(vmstateinfo *L, const void *data, size_t size, int type, size_t offset, int little) {
    if (size == 0) return ERR_MEMRANGE; // a size of 0 would mean "unchecked"
    // BlockSize caps the block at INT32_MAX, while the offset is passed on in 64 bits.
    return PeekTyped(L, static_cast<const uint8_t *>(data), BlockSize(size), type, int64_t(offset), little);
}

int Poke(void *buffer, size_t size, int type, size_t offset, double value, int little) {
    if (size == 0) return ERR_MEMRANGE;
    return PokeTyped(static_cast<uint8_t *>(buffer), BlockSize(size), type, int64_t(offset), value, little);
}

// The entries follow the field order of stringservicesinfo. A new field needs its entry here, or
// it stays NULL and its command fails with ERR_UNIMPLCMD.
const stringservicesinfo kServices = {Md5, Base64, GetMemTypeSize, Peek, Poke, Serialize, Deserialize};

} // namespace

int InitStringLibraryWithServices(vmstateinfo *L) {
    // The services go in before the commands are registered, and they stay set even when the init
    // fails.
    SetStringServices(&kServices);
    return InitStringLibrary(L);
}
