// The "memblock" script library: raw memory blocks that scripts allocate or that wrap memory owned
// elsewhere, typed reads and writes in a chosen byte order, fills and copies, transfers to and from
// open files, conversion to and from tables, and a hex dump. Every access is checked against a
// block's size when the size is known; a block of unknown size (wrapped memory) is taken on trust.
#include "services/memblock/memblock.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/shutdown.h"
#include "platform/os/ksos.h"
#include "services/dos/dos.h"
#include "services/dos/dosvirtual.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kTypeInteger = 1, kTypeString = 3, kTypeShort = 6, kTypeByte = 7, kTypeFloat = 11,
              kTypeDouble = 12;
// Peek and Poke compare the order argument with this value alone, so the other two constants, 1
// and 2, both select little-endian.
constexpr int kBigEndian = 0;

// The list owns its records, and their data too unless a block is marked foreign. New blocks go to
// the tail.
memblockarrayinfo *g_blocks = nullptr;

// ---- Helpers ----

// Whether count bytes from offset lie inside the block (always for a block of unknown size).
bool Fits(const memblockarrayinfo *b, int64_t offset, int64_t count) {
    // The sum is taken in 64 bits. In a 16-byte block, offset 12 with count 4 gives 16 and fits,
    // while count 5 gives 17 and fails. With size 0 even a negative offset passes, which is why
    // callers test the offset themselves.
    return b->size == 0 || (offset >= 0 && count >= 0 && offset + count <= b->size);
}

// The caller must already have taken the block off the list. The record goes last because the
// other two calls read its fields.
void FreeBlockRecord(vmstateinfo *L, memblockarrayinfo *b) {
    FreeObjectDataList(L, b->header.data);
    if (!b->foreign) ksos_FreeMem(b->data);
    ksos_FreeMem(b);
}

// Walks the addresses of the links rather than the records, so removing the head updates g_blocks
// by the same assignment as removing a later block.
void Unlink(memblockarrayinfo *b) {
    for (memblockarrayinfo **link = &g_blocks; *link; link = &(*link)->next)
        if (*link == b) {
            *link = b->next;
            return;
        }
}

int CheckBlock(vmstateinfo *L, int idx, memblockarrayinfo **block) {
    return FindMemBlock(CheckObjectId(L, idx), block);
}

// A new block for the id argument at index 1 (a block with that number is freed first). Pushes the
// handle for an automatic id and returns the count of results, or an error code.
int AddBlock(vmstateinfo *L, void *data, int32_t size, int32_t foreign, const memfileinfo *source = nullptr) {
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    auto *b = static_cast<memblockarrayinfo *>(ksos_AllocMem(sizeof(memblockarrayinfo), 1));
    if (!b) {
        if (!foreign) ksos_FreeMem(data);
        return ERR_MEM;
    }
    // The old block goes only after the new record has been allocated, so a failed allocation
    // leaves the script's existing block in place.
    if (!id.automatic) FreeMemBlock(L, ksidinfo{id.number, nullptr});
    b->header.type = KS_TYPE_MEMORY;
    // An automatic id uses the record's own address as the handle, which is unique as long as the
    // block lives. A numbered block carries a null handle, and FindMemBlock uses that difference
    // to choose its error.
    b->header.id = id.automatic ? ksidinfo{0, b} : ksidinfo{id.number, nullptr};
    b->size = size;
    b->data = static_cast<uint8_t *>(data);
    b->foreign = foreign;
    b->source = source;
    memblockarrayinfo **tail = &g_blocks;
    while (*tail) tail = &(*tail)->next;
    *tail = b;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, b);
    return 1;
}

// Element bytes in the machine's order (little-endian here), reversed when swap is set.
void StoreElement(uint8_t *at, const void *value, int size, bool swap) {
    // Copying byte by byte needs no alignment, so elements may start at odd offsets. The 32-bit
    // value 0x11223344 lies in this machine's memory as 44 33 22 11; with swap set the block
    // receives 11 22 33 44, which is big-endian.
    const auto *bytes = static_cast<const uint8_t *>(value);
    for (int i = 0; i < size; i++) at[i] = bytes[swap ? size - 1 - i : i];
}
void LoadElement(const uint8_t *at, void *value, int size, bool swap) {
    auto *bytes = static_cast<uint8_t *>(value);
    for (int i = 0; i < size; i++) bytes[i] = at[swap ? size - 1 - i : i];
}

// PushElement and StoreNumber treat an unlisted code as a double and would touch 8 bytes, so a
// type from a script has to be checked before it reaches them.
bool IsElementType(int type) {
    return type == kTypeInteger || type == kTypeShort || type == kTypeByte || type == kTypeFloat ||
           type == kTypeDouble;
}

// A byte that a text read or the dump shows as itself.
bool IsShownByte(uint8_t c, bool controls) {
    // Peek accepts tab, line feed and carriage return as text. DumpMem doesn't, because they would
    // break up its lines.
    return c < 128 && (isgraph(c) || c == ' ' || (controls && (c == '\t' || c == '\n' || c == '\r')));
}

// The options of MemToTable and TableToMem (the table at idx, when there is one).
struct tableoptionsinfo {
    int items = 0;
    int offset = 0;
    // Non-zero reverses each element's bytes relative to the machine's order, so the table
    // commands default to little-endian here while Peek and Poke default to big-endian.
    int endianswitch = 0;
    int isSigned = 0;
};
tableoptionsinfo ReadTableOptions(vmstateinfo *L, int idx) {
    tableoptionsinfo o;
    if (vm_GetType(L, idx) != VMT_TABLE) return o;
    GetFieldInt(L, idx, "items", &o.items, nullptr);
    GetFieldInt(L, idx, "offset", &o.offset, nullptr);
    GetFieldInt(L, idx, "endianswitch", &o.endianswitch, nullptr);
    GetFieldInt(L, idx, "signed", &o.isSigned, nullptr);
    return o;
}

// Pushes element i of type type from at (machine order, swapped on request).
void PushElement(vmstateinfo *L, const uint8_t *at, int type, bool swap, bool isSigned) {
    // Integers are pushed unsigned whatever isSigned says; the flag matters for shorts and bytes
    // alone. A short holding 0xFFFE becomes 65534, or -2 when signed. The default branch is the
    // double, so the type must have passed IsElementType.
    switch (type) {
    case kTypeInteger: {
        uint32_t v;
        LoadElement(at, &v, 4, swap);
        vm_PushNumber(L, v);
        break;
    }
    case kTypeShort: {
        uint16_t v;
        LoadElement(at, &v, 2, swap);
        vm_PushNumber(L, isSigned ? double(int16_t(v)) : double(v));
        break;
    }
    case kTypeByte: vm_PushNumber(L, isSigned ? double(int8_t(*at)) : double(*at)); break;
    case kTypeFloat: {
        float v;
        LoadElement(at, &v, 4, swap);
        vm_PushNumber(L, v);
        break;
    }
    default: {
        double v;
        LoadElement(at, &v, 8, swap);
        vm_PushNumber(L, v);
        break;
    }
    }
}

// Makes no bounds check, which is left to the caller. Shorts and bytes keep the low bits of the
// converted number, so 300 stored as a byte becomes 44 (300 - 256). Float and double use the
// original value, not the integer bits, so fractions aren't cut off.
void StoreNumber(uint8_t *at, int type, double value, bool swap) {
    const uint32_t bits = static_cast<uint32_t>(vm_NumberToInteger(value));
    switch (type) {
    case kTypeInteger: StoreElement(at, &bits, 4, swap); break;
    case kTypeShort: {
        const uint16_t v = uint16_t(bits);
        StoreElement(at, &v, 2, swap);
        break;
    }
    case kTypeByte: *at = uint8_t(bits); break;
    case kTypeFloat: {
        const float v = float(value);
        StoreElement(at, &v, 4, swap);
        break;
    }
    default: StoreElement(at, &value, 8, swap); break;
    }
}

// Shared by ReadMem and WriteMem. The direction decides which open mode is refused and which error
// a failed transfer gives; a count below 1 succeeds without doing anything.
int TransferRange(vmstateinfo *L, bool toMemory) {
    CheckArgs(L, 3, 4, 0, 0);
    filearrayinfo *file = nullptr;
    if (int err = FindFileHandle(CheckObjectId(L, 1), &file)) return err;
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 2, &b)) return err;
    const int64_t count = ArgInt(L, 3);
    const int64_t offset = OptArgInt(L, 4, 0);
    if (count < 1) return 0;
    if (offset < 0) return ERR_WRONGUSAGE;
    if (toMemory && file->openmode == MODE_WRITE) return ERR_WRITEONLY;
    if (!toMemory && file->openmode == MODE_READ) return ERR_READONLY;
    if (!Fits(b, offset, count)) return ERR_MEMRANGE;
    // A short transfer counts as a failure: asking for 100 bytes with 60 left in the file gives
    // ERR_READ, though the block may already have been changed.
    if (toMemory) return DosRead(&file->io, b->data + offset, count) == count ? 0 : ERR_READ;
    return DosWrite(&file->io, b->data + offset, count) == count ? 0 : ERR_WRITE;
}

} // namespace

// ---- Services ----

int GetMemTypeSize(int type) {
    switch (type) {
    case kTypeInteger:
    case kTypeFloat: return 4;
    case kTypeShort: return 2;
    case kTypeByte: return 1;
    case kTypeDouble: return 8;
    default: return 0;
    }
}

int FindMemBlock(ksidinfo id, memblockarrayinfo **block) {
    for (memblockarrayinfo *b = g_blocks; b; b = b->next)
        if (SameObjectId(b->header.id, id)) {
            if (b->source) b->data = b->source->data;
            *block = b;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDMEMBLK;
}

void FreeMemBlock(vmstateinfo *L, ksidinfo id) {
    for (memblockarrayinfo *b = g_blocks; b; b = b->next)
        if (SameObjectId(b->header.id, id)) {
            // Unlinking first keeps the freed record out of the list. Returning at once matters as
            // well, since the loop's step would read b->next from freed memory.
            Unlink(b);
            FreeBlockRecord(L, b);
            return;
        }
}

int PeekTyped(vmstateinfo *L, const uint8_t *data, int32_t size, int type, int64_t offset, int little) {
    const int n = GetMemTypeSize(type);
    if (!IsElementType(type)) return ERR_WRONGUSAGE;
    // In a 10-byte block a 4-byte element fits at offset 6 (6 + 4 = 10) but not at 7. When size is
    // 0 nothing is checked, not even a negative offset.
    if (size != 0 && (offset < 0 || offset + n > size)) return ERR_MEMRANGE;
    // Elements are stored big-endian unless little-endian is asked for; this machine is little-endian.
    PushElement(L, data + offset, type, !little, false);
    return 0;
}

int PokeTyped(uint8_t *data, int32_t size, int type, int64_t offset, double value, int little) {
    const int n = GetMemTypeSize(type);
    if (!IsElementType(type)) return ERR_WRONGUSAGE;
    if (size != 0 && (offset < 0 || offset + n > size)) return ERR_MEMRANGE;
    StoreNumber(data + offset, type, value, !little);
    return 0;
}

void FreeMemoryLibrary(vmstateinfo *L) {
    RegisterAttributeHandler(KS_TYPE_MEMORY, nullptr);
    while (memblockarrayinfo *b = g_blocks) {
        g_blocks = b->next;
        FreeBlockRecord(L, b);
    }
}

// ---- Commands ----

namespace {

int AllocMem(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int size = ArgInt(L, 2);
    // A size of 0 marks a block of unknown size, so an allocated block must have at least 1 byte
    // or its accesses would go unchecked.
    if (size < 1) return ERR_MEM;
    // Cleared, so that a script never reads what the memory held before.
    void *data = ksos_AllocMem(size_t(size), 1);
    if (!data) return ERR_MEM;
    return AddBlock(L, data, size, 0);
}

int FreeMem(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    Unlink(b);
    FreeBlockRecord(L, b);
    return 0;
}

int Poke(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const int64_t offset = ArgInt(L, 2);
    const int type = OptArgInt(L, 4, kTypeInteger);
    const int order = OptArgInt(L, 5, kBigEndian);
    if (offset < 0) return ERR_MEMRANGE;
    if (type == kTypeString) {
        size_t length = 0;
        const char *text = ArgString(L, 3, &length);
        // The text is stored with its closing zero byte, so it needs length + 1 bytes, hence >=
        // rather than >. An 8-byte block takes 7 characters at offset 0; with 8 the sum equals the
        // size and the call fails.
        if (b->size != 0 && offset + int64_t(length) >= b->size) return ERR_MEMRANGE;
        memcpy(b->data + offset, text, length + 1);
        return 0;
    }
    const double value = type == kTypeFloat || type == kTypeDouble ? ArgNumber(L, 3) : ArgInt(L, 3);
    return PokeTyped(b->data, b->size, type, offset, value, order != kBigEndian);
}

int Peek(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const int64_t offset = ArgInt(L, 2);
    const int type = OptArgInt(L, 3, kTypeInteger);
    if (offset < 0) return ERR_MEMRANGE;
    if (type != kTypeString) {
        const int order = OptArgInt(L, 4, kBigEndian);
        if (int err = PeekTyped(L, b->data, b->size, type, offset, order != kBigEndian)) return err;
        return 1;
    }
    const int64_t length = OptArgInt(L, 4, 0);
    if (length < 0) return ERR_WRONGUSAGE;
    if (length > 0) {
        if (!Fits(b, offset, length)) return ERR_MEMRANGE;
        vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(length));
        return 1;
    }
    if (b->size != 0 && offset >= b->size) return ERR_MEMRANGE;
    // With no length given, the text runs to the first byte that isn't shown or to the block's
    // end. In a block of unknown size only such a byte ends it.
    int64_t end = offset;
    while ((b->size == 0 || end < b->size) && IsShownByte(b->data[end], true)) end++;
    vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(end - offset));
    return 1;
}

int FillMem(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const uint32_t value = ArgUInt(L, 2);
    const int64_t count = ArgInt(L, 3);
    const int64_t offset = OptArgInt(L, 4, 0);
    const int type = OptArgInt(L, 5, kTypeByte);
    if (count < 1) return 0;
    if (offset < 0 || !Fits(b, offset, count)) return ERR_MEMRANGE;
    uint8_t *at = b->data + offset;
    switch (type) {
    case kTypeByte: memset(at, int(value & 0xFF), size_t(count)); return 0;
    case kTypeShort:
        // The count is in bytes, not elements: 10 bytes of shorts make 5 elements, and 9 are
        // refused.
        if (offset % 2 || count % 2) return ERR_WRONGUSAGE;
        // Swap is set, so the shorts land big-endian, as Peek reads them by default: filling with
        // 0x1234 writes 12 34 12 34.
        for (int64_t i = 0; i < count; i += 2) StoreNumber(at + i, kTypeShort, value, true);
        return 0;
    case kTypeInteger:
        if (offset % 4 || count % 4) return ERR_WRONGUSAGE;
        FillMem32(at, count, value);
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

int CopyMem(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    memblockarrayinfo *src = nullptr, *dst = nullptr;
    if (int err = CheckBlock(L, 1, &src)) return err;
    if (int err = CheckBlock(L, 2, &dst)) return err;
    const int64_t count = ArgInt(L, 3);
    const int64_t srcoffset = OptArgInt(L, 4, 0);
    const int64_t dstoffset = OptArgInt(L, 5, 0);
    if (count < 1) return 0;
    if (srcoffset < 0 || dstoffset < 0) return ERR_MEMRANGE;
    if (src == dst) return ERR_WRONGUSAGE;
    if (!Fits(src, srcoffset, count) || !Fits(dst, dstoffset, count)) return ERR_MEMRANGE;
    // Two different blocks can still show the same memory, for example a block and one wrapped
    // around its pointer, so the copy has to allow overlap.
    memmove(dst->data + dstoffset, src->data + srcoffset, size_t(count));
    return 0;
}

int ReadMem(vmstateinfo *L) { return TransferRange(L, true); }
int WriteMem(vmstateinfo *L) { return TransferRange(L, false); }

int DumpMem(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    int64_t count = OptArgInt(L, 2, 0);
    const int64_t offset = OptArgInt(L, 3, 0);
    // No count means the whole block. For a block of unknown size that gives 0, which the next
    // line refuses, so such a block needs an explicit count.
    if (count == 0) count = b->size;
    if (count <= 0 || offset < 0) return ERR_WRONGUSAGE;
    if (!Fits(b, offset, count)) return ERR_MEMRANGE;
    std::string text;
    char piece[16];
    for (int64_t line = 0; line < count; line += 16) {
        const int64_t n = count - line < 16 ? count - line : 16;
        snprintf(piece, sizeof piece, "%.8x: ", unsigned(offset + line));
        text += piece;
        for (int64_t i = 0; i < 16; i++) {
            if (i < n) {
                snprintf(piece, sizeof piece, "%.2x ", b->data[offset + line + i]);
                text += piece;
            } else {
                // Three spaces match the width of one hex byte, so the text column of a short last
                // line still lines up. With 20 bytes the second line has 4 bytes and 12 of these
                // pads.
                text += "   ";
            }
        }
        for (int64_t i = 0; i < n; i++) {
            const uint8_t c = b->data[offset + line + i];
            text += IsShownByte(c, false) ? char(c) : '.';
        }
        text += '\n';
    }
    return ConsoleWrite(text);
}

int MemToTable(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const int type = ArgInt(L, 2);
    const tableoptionsinfo o = ReadTableOptions(L, 3);
    if (!IsElementType(type) || o.offset < 0) return ERR_WRONGUSAGE;
    const int64_t n = GetMemTypeSize(type);
    // The division rounds down, so a 10-byte block read as integers gives 2 elements and leaves 2
    // bytes out. A block of unknown size gives 0 and is refused unless the items option is set.
    const int64_t items = o.items ? o.items : b->size / n;
    if (items <= 0) return ERR_WRONGUSAGE;
    if (!Fits(b, o.offset, items * n)) return ERR_MEMRANGE;
    vm_NewTable(L);
    for (int64_t i = 0; i < items; i++) {
        PushElement(L, b->data + o.offset + i * n, type, o.endianswitch != 0, o.isSigned != 0);
        // Table indexes start at 0, as TableToMem expects, so a table made here can be written
        // back. Index -2 is the table, which lies below the element just pushed.
        vm_RawSetIndex(L, -2, int(i));
    }
    return 1;
}

int TableToMem(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    vm_CheckTable(L, 1);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 2, &b)) return err;
    const int type = ArgInt(L, 3);
    const tableoptionsinfo o = ReadTableOptions(L, 4);
    if (!IsElementType(type) || o.offset < 0) return ERR_WRONGUSAGE;
    if (b->size != 0 && o.offset > b->size) return ERR_MEMRANGE;
    const int64_t n = GetMemTypeSize(type);
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, 1, i);
        // The first nil ends the table: with entries at 0, 1 and 3, two elements are stored.
        if (vm_GetType(L, -1) == VMT_NIL) return 0;
        const double value = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        // The range is checked for each element because the table's length isn't known beforehand.
        // When a check fails, the elements already written stay in the block.
        const int64_t at = o.offset + i * n;
        // A block of unknown size takes no element.
        if (b->size == 0 || at + n > b->size) return ERR_MEMRANGE;
        StoreNumber(b->data + at, type, value, o.endianswitch != 0);
    }
}

int GetMemPointer(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const int64_t offset = OptArgInt(L, 2, 0);
    if (offset < 0 || (b->size != 0 && offset >= b->size)) return ERR_WRONGUSAGE;
    vm_PushLightUserdata(L, b->data + offset);
    return 1;
}

int GetMemString(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    memblockarrayinfo *b = nullptr;
    if (int err = CheckBlock(L, 1, &b)) return err;
    const int64_t offset = OptArgInt(L, 2, 0);
    int64_t length = OptArgInt(L, 3, 0);
    if (offset < 0 || length < 0) return ERR_WRONGUSAGE;
    if (b->size != 0) {
        // The offset is tested first, so at least 1 byte is left when the length is compared.
        // Offset 4 in a 10-byte block with length 0 pushes the remaining 6 bytes.
        if (offset >= b->size || length > b->size - offset) return ERR_WRONGUSAGE;
        if (length == 0) length = b->size - offset;
    } else if (length == 0) {
        return ERR_WRONGUSAGE;
    }
    vm_PushStringLen(L, reinterpret_cast<const char *>(b->data + offset), size_t(length));
    return 1;
}

int AllocMemFromPointer(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    if (vm_GetType(L, 2) != VMT_LIGHTUSERDATA) return ERR_WRONGUSAGE;
    const int size = ArgInt(L, 3);
    // Size 0 is allowed here and makes a block of unknown size, whose accesses go unchecked.
    if (size < 0) return ERR_WRONGUSAGE;
    return AddBlock(L, vm_ToUserdata(L, 2), size, 1);
}

int AllocMemFromVirtualFile(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const memfileinfo *file = FindVirtualStringFile(ArgString(L, 2));
    // An empty file would make a block of unknown size, which no access is checked against.
    if (!file || file->size == 0 || file->size > size_t(INT32_MAX)) return ERR_WRONGUSAGE;
    return AddBlock(L, file->data, int32_t(file->size), 1, file);
}

// The blocks over a virtual string file that is freed go with it.
void FreeBlocksOver(vmstateinfo *L, const memfileinfo *file) {
    // After a removal link stays where it is, since it then already refers to the following block.
    // Several blocks over one file go in a single pass.
    for (memblockarrayinfo **link = &g_blocks; *link;) {
        memblockarrayinfo *b = *link;
        if (b->source != file) {
            link = &b->next;
            continue;
        }
        *link = b->next;
        FreeBlockRecord(L, b);
    }
}

const commandinfo kCommands[] = {
    {"AllocMem", AllocMem},
    {"FreeMem", FreeMem},
    {"Poke", Poke},
    {"Peek", Peek},
    {"FillMem", FillMem},
    {"CopyMem", CopyMem},
    {"ReadMem", ReadMem},
    {"WriteMem", WriteMem},
    {"DumpMem", DumpMem},
    {"MemToTable", MemToTable},
    {"TableToMem", TableToMem},
    {"GetMemPointer", GetMemPointer},
    {"GetMemString", GetMemString},
    {"AllocMemFromPointer", AllocMemFromPointer},
    {"AllocMemFromVirtualFile", AllocMemFromVirtualFile},
    {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"BIGENDIAN", nullptr, 0},
    {"NATIVEENDIAN", nullptr, 1},
    {"LITTLEENDIAN", nullptr, 2},
    {nullptr, nullptr, 0},
};

// GetAttribute's row of memory blocks: their size in bytes (0 for wrapped memory of unknown size).
int MemoryRows(vmstateinfo *L, int32_t, int32_t attribute) {
    memblockarrayinfo *b = nullptr;
    if (int err = FindMemBlock(CheckObjectId(L, 2), &b)) return err;
    if (attribute != ATTRSIZE) return ERR_UNKNOWNATTR;
    vm_PushNumber(L, b->size);
    return 1;
}

} // namespace

void FillMem32(uint8_t *data, int64_t count, uint32_t value) {
    // Writes whole words only: for a count of 10 it fills 8 bytes and leaves the last 2 alone. The
    // caller has to check the range.
    for (int64_t i = 0; i + 4 <= count; i += 4) StoreNumber(data + i, kTypeInteger, value, true);
}

int InitMemblockLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "memblock")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(&g_blocks)) return err;
    // Without the hook, blocks over a freed virtual file would keep pointing at its buffer.
    SetVirtualFileReleaseHook(FreeBlocksOver);
    RegisterAttributeHandler(KS_TYPE_MEMORY, MemoryRows);
    SetLibraryCleanup(CLEANUP_MEMBLOCKS, FreeMemoryLibrary);
    return 0;
}
