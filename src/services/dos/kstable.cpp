// The inbuilt table format and function dumps: writing a table body to a stream or to memory,
// reading one back from either without reading past what is there, and the text forms' pieces.
#include "services/dos/kstable.h"

#include "services/dos/base64.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Turns tables and functions on the VM stack into bytes and back. WriteTableInbuilt and
// ReadTableInbuilt recurse through nested tables as tagged keys and values, while Put and Take
// hide whether the bytes belong to a stream or to memory. The file functions put a four-byte
// signature in front and, in text mode, encode a complete image or dump as base64 behind its
// length. Errors travel up as nonzero codes, and the table reader then takes its unfinished table
// off the stack.
constexpr uint8_t TAG_END = 0, TAG_NUMBER = 2, TAG_STRING = 3, TAG_TABLE = 4, TAG_FUNCTION = 5;
constexpr size_t kBase64Line = 72;
constexpr uint64_t kReadPiece = 65536;
const char kTableSignature[] = "KST0";

// ---- Writing ----

int Put(tablesinkinfo *sink, const void *data, size_t size) {
    // Memory wins when it is set. Bytes are appended, so a signature placed there beforehand stays
    // in front.
    if (sink->memory) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        sink->memory->insert(sink->memory->end(), bytes, bytes + size);
        return 0;
    }
    return DosWriteAll(sink->stream, data, size);
}

int PutTag(tablesinkinfo *sink, uint8_t tag) { return Put(sink, &tag, 1); }

// Stores the bits of the double with the highest byte first, whatever the machine's byte order:
// 1.0 becomes 02 3F F0 and six zero bytes.
int PutNumber(tablesinkinfo *sink, double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    uint8_t bytes[9] = {TAG_NUMBER};
    for (int i = 0; i < 8; i++) bytes[1 + i] = uint8_t(bits >> (56 - 8 * i));
    return Put(sink, bytes, sizeof bytes);
}

// Tag, big-endian u32 length and the bytes.
int PutBlock(tablesinkinfo *sink, uint8_t tag, const void *data, size_t size) {
    // The length field has 32 bits, so a larger block is refused before any of it is written.
    if (size > UINT32_MAX) return ERR_WRONGUSAGE;
    uint8_t head[5] = {tag};
    StoreBE32(head + 1, uint32_t(size));
    if (int err = Put(sink, head, sizeof head)) return err;
    return Put(sink, data, size);
}

int PutKey(vmstateinfo *L, int idx, tablesinkinfo *sink) {
    switch (vm_GetType(L, idx)) {
    case VMT_NUMBER: return PutNumber(sink, vm_ToNumber(L, idx));
    case VMT_STRING: return PutBlock(sink, TAG_STRING, vm_ToString(L, idx), vm_GetStringLength(L, idx));
    // A key of another type fails the whole table; it is not skipped.
    default: return ERR_WRONGUSAGE;
    }
}

int PutValue(vmstateinfo *L, int idx, tablesinkinfo *sink) {
    switch (vm_GetType(L, idx)) {
    case VMT_NUMBER: return PutNumber(sink, vm_ToNumber(L, idx));
    case VMT_STRING: return PutBlock(sink, TAG_STRING, vm_ToString(L, idx), vm_GetStringLength(L, idx));
    case VMT_LIGHTUSERDATA:
    // The key is kept with 0 as its value, so reading gives a number back in place of the
    // userdata.
    case VMT_USERDATA: return PutNumber(sink, 0);
    case VMT_TABLE:
        // A nested table carries no length; its own end tag closes it.
        if (int err = PutTag(sink, TAG_TABLE)) return err;
        return WriteTableInbuilt(L, idx, sink);
    case VMT_FUNCTION: {
        std::vector<uint8_t> dump;
        // The dump is collected first because PutBlock writes the length ahead of the bytes.
        if (int err = DumpFunction(L, idx, &dump)) return err;
        return PutBlock(sink, TAG_FUNCTION, dump.data(), dump.size());
    }
    default: return ERR_WRONGUSAGE;
    }
}

// Receives the dump piece by piece and appends, so the vector must be empty at the start;
// DumpFunction does not clear it.
int CollectChunk(vmstateinfo *, const void *p, size_t size, void *data) {
    const auto *bytes = static_cast<const uint8_t *>(p);
    auto *dump = static_cast<std::vector<uint8_t> *>(data);
    dump->insert(dump->end(), bytes, bytes + size);
    return 0;
}

// ---- Reading ----

int Take(tablesourceinfo *source, void *out, size_t size) {
    // A short read from a stream gives ERR_READ, while memory that runs out gives ERR_FILEFORMAT.
    if (source->stream) return DosRead(source->stream, out, int64_t(size)) == int64_t(size) ? 0 : ERR_READ;
    // The position never passes the size, so this subtraction cannot wrap, whereas adding a large
    // size to the position could.
    if (source->size - source->position < size) return ERR_FILEFORMAT;
    memcpy(out, source->data + source->position, size);
    source->position += size;
    return 0;
}

int TakeByte(tablesourceinfo *source, uint8_t *byte) { return Take(source, byte, 1); }

int TakeNumber(tablesourceinfo *source, double *value) {
    uint8_t bytes[8];
    if (int err = Take(source, bytes, 8)) return err;
    uint64_t bits = 0;
    for (uint8_t b : bytes) bits = bits << 8 | b;
    memcpy(value, &bits, 8);
    return 0;
}

// A u32 length and that many bytes; from memory only when they are all there.
int TakeBlock(tablesourceinfo *source, std::vector<uint8_t> *out, uint32_t limit) {
    uint8_t head[4];
    if (int err = Take(source, head, 4)) return err;
    const uint32_t size = LoadBE32(head);
    // Tested before any memory is taken for the block. Keys are held to KS_TABLE_KEY_MAX; values
    // pass UINT32_MAX, which no 32-bit length exceeds.
    if (size > limit) return ERR_WRONGUSAGE;
    if (source->stream) return ReadStreamBlock(source->stream, size, out);
    if (source->size - source->position < size) return ERR_FILEFORMAT;
    out->assign(source->data + source->position, source->data + source->position + size);
    source->position += size;
    return 0;
}

void PushBytes(vmstateinfo *L, const std::vector<uint8_t> &bytes) {
    vm_PushStringLen(L, reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

int ReadKey(vmstateinfo *L, uint8_t tag, tablesourceinfo *source) {
    if (tag == TAG_NUMBER) {
        double key;
        if (int err = TakeNumber(source, &key)) return err;
        // NaN equals nothing, not even itself, so it cannot serve as a key.
        if (std::isnan(key)) return ERR_FILEFORMAT;
        vm_PushNumber(L, key);
        return 0;
    }
    if (tag != TAG_STRING) return ERR_FILEFORMAT;
    std::vector<uint8_t> key;
    if (int err = TakeBlock(source, &key, KS_TABLE_KEY_MAX)) return err;
    PushBytes(L, key);
    return 0;
}

int ReadValue(vmstateinfo *L, uint8_t tag, tablesourceinfo *source) {
    switch (tag) {
    case TAG_NUMBER: {
        double value;
        if (int err = TakeNumber(source, &value)) return err;
        vm_PushNumber(L, value);
        return 0;
    }
    case TAG_STRING:
    case TAG_FUNCTION: {
        std::vector<uint8_t> bytes;
        if (int err = TakeBlock(source, &bytes, UINT32_MAX)) return err;
        if (tag == TAG_FUNCTION) return LoadFunctionDump(L, bytes.data(), bytes.size());
        PushBytes(L, bytes);
        return 0;
    }
    // The nested read shares the source, so the outer table goes on right behind the inner end
    // tag.
    case TAG_TABLE: return ReadTableInbuilt(L, source);
    default: return ERR_FILEFORMAT;
    }
}

struct oncechunkinfo {
    const uint8_t *data;
    size_t size;
};

// The whole buffer on the first call, nothing afterwards.
const char *ReadOnceChunk(vmstateinfo *, void *data, size_t *size) {
    auto *chunk = static_cast<oncechunkinfo *>(data);
    *size = chunk->size;
    // With the size cleared, the next call returns NULL and ends the load. An empty dump gives
    // NULL on the first call.
    chunk->size = 0;
    return *size ? reinterpret_cast<const char *>(chunk->data) : nullptr;
}

int WriteText(dosstreaminfo *stream, const std::string &text) {
    return DosWriteAll(stream, text.data(), text.size());
}

// The signature, eight hexadecimal digits counting the characters, and the base64 text.
int WriteBase64Form(dosstreaminfo *stream, const char *signature, const std::vector<uint8_t> &data,
                    bool nolinebreak) {
    // The complete text is needed first, because its length stands in front of it. Line breaks
    // count as characters.
    const std::string text = Base64FileText(data.data(), data.size(), nolinebreak);
    if (int err = DosWriteAll(stream, signature, 4)) return err;
    if (int err = WriteText(stream, HexLength(text.size()))) return err;
    return WriteText(stream, text);
}

// The eight length digits and the base64 text behind a text signature, decoded.
int ReadBase64Form(dosstreaminfo *stream, std::vector<uint8_t> *data) {
    uint32_t length;
    if (int err = ReadHexLength(stream, &length)) return err;
    std::vector<uint8_t> text;
    if (int err = ReadStreamBlock(stream, length, &text)) return err;
    return Base64Decode(reinterpret_cast<const char *>(text.data()), text.size(), data);
}

int ReadSignature(dosstreaminfo *stream, char signature[4]) {
    return DosRead(stream, signature, 4) == 4 ? 0 : ERR_READ;
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Writes key and value pairs up to an end tag. A table with only "a" = 1 becomes 03 00 00 00 01 61
// for the key, 02 3F F0 and six zero bytes for the value, then 00. The signature is left to the
// callers, since nested tables have none.
int WriteTableInbuilt(vmstateinfo *L, int idx, tablesinkinfo *sink) {
    if (!vm_EnsureStack(L, 3)) return ERR_STACK;
    // The pushes below would shift a relative index, so it is made absolute: with five values on
    // the stack, -2 becomes 4. Indices from VM_REGISTRYINDEX down are not stack positions and stay
    // as they are.
    const int table = idx < 0 && idx > VM_REGISTRYINDEX ? vm_GetTop(L) + idx + 1 : idx;
    vm_PushNil(L);
    while (vm_Next(L, table)) {
        int err = PutKey(L, -2, sink);
        if (!err) err = PutValue(L, vm_GetTop(L), sink);
        // Drops the value but keeps the key, from which vm_Next finds the next pair. On an error
        // the key goes too, which leaves the stack as it was.
        vm_SetTop(L, -2);
        if (err) {
            vm_SetTop(L, -2);
            return err;
        }
    }
    return PutTag(sink, TAG_END);
}

int ReadTableInbuilt(vmstateinfo *L, tablesourceinfo *source) {
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_NewTable(L);
    const int table = vm_GetTop(L);
    for (;;) {
        uint8_t tag;
        int err = TakeByte(source, &tag);
        // The end tag counts only where a key may begin; in place of a value, 0 is refused by
        // ReadValue.
        if (!err && tag == TAG_END) return 0;
        if (!err) err = ReadKey(L, tag, source);
        if (!err) err = TakeByte(source, &tag);
        if (!err) err = ReadValue(L, tag, source);
        if (err) {
            // Removes the unfinished table and whatever lies above it, such as a key whose value
            // failed to read.
            vm_SetTop(L, table - 1);
            return err;
        }
        vm_RawSet(L, table);
    }
}

int SerializeTableImage(vmstateinfo *L, int idx, std::vector<uint8_t> *image) {
    image->assign(kTableSignature, kTableSignature + 4);
    tablesinkinfo sink = {nullptr, image};
    int err = WriteTableInbuilt(L, idx, &sink);
    // A failed image is emptied, so no half-written table is left for the caller.
    if (err) image->clear();
    return err;
}

int DeserializeTableImage(vmstateinfo *L, const uint8_t *data, size_t size) {
    // The size test comes first, so the comparison never reads past a short buffer. Reading then
    // starts at position 4, behind the signature, and stops at the end tag without looking at
    // later bytes.
    if (size < 4 || memcmp(data, kTableSignature, 4) != 0) return ERR_READTABLE;
    tablesourceinfo source = {nullptr, data, size, 4};
    return ReadTableInbuilt(L, &source);
}

int DumpFunction(vmstateinfo *L, int idx, std::vector<uint8_t> *dump) {
    const int function = idx < 0 && idx > VM_REGISTRYINDEX ? vm_GetTop(L) + idx + 1 : idx;
    return vm_WriteBytecode(L, function, CollectChunk, dump);
}

int LoadFunctionDump(vmstateinfo *L, const uint8_t *data, size_t size) {
    oncechunkinfo chunk = {data, size};
    return vm_Load(L, ReadOnceChunk, &chunk, nullptr);
}

int WriteTableFile(vmstateinfo *L, int idx, dosstreaminfo *stream, bool textmode, bool nolinebreak) {
    // The text form builds the whole image before writing, so a table that cannot be stored leaves
    // the stream untouched. The binary form writes as it walks, so an error can come after part of
    // the output.
    if (textmode) {
        std::vector<uint8_t> image;
        if (int err = SerializeTableImage(L, idx, &image)) return err;
        return WriteBase64Form(stream, "KST1", image, nolinebreak);
    }
    if (int err = DosWriteAll(stream, kTableSignature, 4)) return err;
    tablesinkinfo sink = {stream, nullptr};
    return WriteTableInbuilt(L, idx, &sink);
}

int ReadTableFile(vmstateinfo *L, dosstreaminfo *stream) {
    char signature[4];
    if (int err = ReadSignature(stream, signature)) return err;
    if (memcmp(signature, "KST1", 4) == 0) {
        std::vector<uint8_t> image;
        if (int err = ReadBase64Form(stream, &image)) return err;
        // The decoded image carries the binary signature again, so it is checked a second time.
        return DeserializeTableImage(L, image.data(), image.size());
    }
    if (memcmp(signature, kTableSignature, 4) != 0) return ERR_READTABLE;
    // With a stream set, data, size and position go unused. Only the bytes of the table are
    // requested, up to its end tag.
    tablesourceinfo source = {stream, nullptr, 0, 0};
    return ReadTableInbuilt(L, &source);
}

int WriteFunctionFile(vmstateinfo *L, int idx, dosstreaminfo *stream, bool textmode, bool nolinebreak) {
    std::vector<uint8_t> dump;
    if (int err = DumpFunction(L, idx, &dump)) return err;
    // Unlike a table image, the encoded dump has no inner signature; ReadFunctionFile passes the
    // decoded bytes straight to the loader.
    if (textmode) return WriteBase64Form(stream, "KSF1", dump, nolinebreak);
    uint8_t head[8] = {'K', 'S', 'F', '0'};
    StoreBE32(head + 4, uint32_t(dump.size()));
    if (int err = DosWriteAll(stream, head, sizeof head)) return err;
    return DosWriteAll(stream, dump.data(), dump.size());
}

int ReadFunctionFile(vmstateinfo *L, dosstreaminfo *stream) {
    char signature[4];
    if (int err = ReadSignature(stream, signature)) return err;
    std::vector<uint8_t> dump;
    if (memcmp(signature, "KSF1", 4) == 0) {
        if (int err = ReadBase64Form(stream, &dump)) return err;
    } else if (memcmp(signature, "KSF0", 4) == 0) {
        uint8_t head[4];
        if (DosRead(stream, head, 4) != 4) return ERR_READ;
        if (int err = ReadStreamBlock(stream, LoadBE32(head), &dump)) return err;
    } else {
        return ERR_READFUNC;
    }
    return LoadFunctionDump(L, dump.data(), dump.size());
}

std::string Base64FileText(const uint8_t *data, size_t size, bool nolinebreak) {
    const std::string text = Base64EncodeText(data, size);
    if (nolinebreak) return text;
    std::string out;
    const char *lineEnd = DosLineEnd();
    // Breaks go between lines only, never after the last: 100 characters become a line of 72, a
    // line end and a line of 28.
    for (size_t i = 0; i < text.size(); i += kBase64Line) {
        if (i) out += lineEnd;
        out.append(text, i, kBase64Line);
    }
    return out;
}

// Pads to the eight digits that ReadHexLength expects, so 102 gives 00000066.
std::string HexLength(size_t length) {
    char text[16];
    snprintf(text, sizeof text, "%.8x", unsigned(length));
    return text;
}

int ReadHexLength(dosstreaminfo *stream, uint32_t *length) {
    char digits[8];
    if (DosRead(stream, digits, 8) != 8) return ERR_READ;
    uint32_t value = 0;
    for (char c : digits) {
        const int d = HexDigit(c);
        if (d < 0) return ERR_FILEFORMAT;
        // Eight digits of four bits fill the 32-bit value exactly, so nothing is shifted out.
        value = value << 4 | uint32_t(d);
    }
    *length = value;
    return 0;
}

int ReadStreamBlock(dosstreaminfo *stream, uint64_t count, std::vector<uint8_t> *out) {
    out->clear();
    while (out->size() < count) {
        // The buffer grows by at most 65536 bytes before each read, so a wrong length in a short
        // file fails with ERR_READ early and does not reserve the full amount. For 100000 bytes
        // the pieces are 65536 and 34464.
        const uint64_t piece = std::min<uint64_t>(kReadPiece, count - out->size());
        const size_t had = out->size();
        out->resize(had + piece);
        if (DosRead(stream, out->data() + had, int64_t(piece)) != int64_t(piece)) return ERR_READ;
    }
    return 0;
}
