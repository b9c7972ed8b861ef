// Binary numbers on file objects (16-, 32- and 64-bit integers, single and double floating point,
// big-endian unless asked otherwise) and FileLines, the iterator over the lines of a named file.
#include "core/args.h"
#include "core/errors/errors.h"
#include "services/dos/doslib.h"
#include "vm/vm_aux.h"
#include "vm/vm_number.h"

#include <cstring>
#include <string>

namespace {
// Moves fixed-size numbers between the script and its open files, and iterates over the lines of a
// named file. A number command checks its arguments, gets the file for the direction it needs
// through GetFileArg, and passes 2, 4 or 8 bytes with the script's flags to WriteStreamValue or
// ReadStreamValue. FileLines uses no file object: it keeps a stream of its own in a userdata,
// which FileLinesIter reads through its upvalue. That stream is closed by the iterator at the end
// of the file or by FileGcHandler when the userdata is collected.
constexpr size_t kLinePiece = 1024;

int CheckFloatSize(int size) { return size == 4 || size == 8 ? 0 : ERR_WRONGUSAGE; }

// What a "FILE*" userdata holds: the iterator's stream, closed at the end or by the collector.
struct filelinesinfo {
    dosstreaminfo io;
};

// Clearing the pointer lets the collector call this again after the iterator has already closed
// the stream.
void CloseLinesStream(filelinesinfo *lines) {
    if (lines->io.stream) CloseFileStream(lines->io.stream);
    lines->io.stream = nullptr;
}

// The next line: CR bytes dropped wherever they stand, LF ends the line, and so do 1024 bytes
// consumed and the end of the stream. The text is cut at its first zero byte.
int FileLinesIter(vmstateinfo *L) {
    auto *lines = static_cast<filelinesinfo *>(vm_ToUserdata(L, VM_UPVALUEINDEX(1)));
    if (!lines || !lines->io.stream) return 0;
    // Tested before a line is started, so a final LF adds no empty line: "a\nb\n" gives two lines.
    if (DosAtEnd(&lines->io)) {
        CloseLinesStream(lines);
        return 0;
    }
    std::string line;
    // Dropped CR bytes count as consumed too. A line of 1500 bytes comes out as pieces of 1024 and
    // 476.
    for (size_t consumed = 0; consumed < kLinePiece && !DosAtEnd(&lines->io); consumed++) {
        const int c = DosReadByte(&lines->io);
        if (c < 0 || c == '\n') break;
        if (c != '\r') line += char(c);
    }
    vm_PushStringLen(L, line.data(), strnlen(line.data(), line.size()));
    return 1;
}
} // namespace

int FileGcHandler(vmstateinfo *L) {
    if (auto *lines = static_cast<filelinesinfo *>(vm_CheckUserdataType(L, 1, DOS_FILE_METATABLE)))
        CloseLinesStream(lines);
    return 0;
}

// ---- Commands, in table order ----

int WriteShort(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    // Only the low 16 bits are kept: 65537 is stored as 1.
    const uint16_t value = uint16_t(ArgUInt(L, 2));
    const int flags = OptArgInt(L, 3, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    return WriteStreamValue(&file->io, &value, 2, flags);
}

int WriteInt(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const int flags = OptArgInt(L, 3, 0);
    // The 8-byte form is signed only, so the two flags exclude each other.
    if ((flags & IO_FAKE64) && (flags & IO_UNSIGNED)) return ERR_WRONGUSAGE;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    if (flags & IO_FAKE64) {
        const int64_t value = ArgInt64(L, 2);
        return WriteStreamValue(&file->io, &value, 8, flags);
    }
    // Signed values clamp; IO_UNSIGNED takes the integer rule, so 0..4294967295 is stored exactly.
    const uint32_t value = (flags & IO_UNSIGNED) ? ArgUInt(L, 2) : uint32_t(ArgIntClamped(L, 2));
    return WriteStreamValue(&file->io, &value, 4, flags);
}

int WriteFloat(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const double value = ArgNumber(L, 2);
    const int size = OptArgInt(L, 3, 8);
    const int flags = OptArgInt(L, 4, 0);
    if (int err = CheckFloatSize(size)) return err;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    if (size == 8) return WriteStreamValue(&file->io, &value, 8, flags);
    // The value is narrowed first, since the double's address with a size of 4 would hand over
    // only half of its bytes.
    const float single = float(value);
    return WriteStreamValue(&file->io, &single, 4, flags);
}

int ReadShort(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int flags = OptArgInt(L, 2, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    uint16_t value;
    if (int err = ReadStreamValue(&file->io, &value, 2, flags)) return err;
    // The same two bytes FF FF give 65535, or -1 with IO_SIGNED.
    vm_PushNumber(L, (flags & IO_SIGNED) ? double(int16_t(value)) : double(value));
    return 1;
}

int ReadInt(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int flags = OptArgInt(L, 2, 0);
    if ((flags & IO_FAKE64) && (flags & IO_UNSIGNED)) return ERR_WRONGUSAGE;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    if (flags & IO_FAKE64) {
        int64_t value;
        if (int err = ReadStreamValue(&file->io, &value, 8, flags)) return err;
        // A double holds whole numbers exactly up to 2^53; beyond that the value is rounded, so
        // 9007199254740993 becomes 9007199254740992.
        vm_PushNumber(L, double(value));
        return 1;
    }
    uint32_t value;
    if (int err = ReadStreamValue(&file->io, &value, 4, flags)) return err;
    // Signed is the default here, unlike in ReadShort: four FF bytes give -1, or 4294967295 with
    // IO_UNSIGNED.
    vm_PushNumber(L, (flags & IO_UNSIGNED) ? double(value) : double(int32_t(value)));
    return 1;
}

int ReadFloat(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int size = OptArgInt(L, 2, 8);
    const int flags = OptArgInt(L, 3, 0);
    if (int err = CheckFloatSize(size)) return err;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    if (size == 8) {
        double value;
        if (int err = ReadStreamValue(&file->io, &value, 8, flags)) return err;
        vm_PushNumber(L, value);
        return 1;
    }
    float value;
    if (int err = ReadStreamValue(&file->io, &value, 4, flags)) return err;
    vm_PushNumber(L, double(value));
    return 1;
}

int FileLines(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *name = ArgString(L, 1);
    auto *lines = static_cast<filelinesinfo *>(vm_NewUserdata(L, sizeof(filelinesinfo)));
    // The stream must be null before the metatable is attached, because from then on the collector
    // may run FileGcHandler on this memory. If the open below fails, the handler finds nothing to
    // close.
    InitDosStream(&lines->io, nullptr);
    vm_GetNamedMetatable(L, DOS_FILE_METATABLE);
    vm_SetMetatable(L, -2);
    filestreaminfo *stream = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    InitDosStream(&lines->io, stream);
    // The closure takes the userdata as its upvalue and keeps it alive. A loop left early
    // therefore holds the file open until the collector takes the closure and the userdata.
    vm_PushNativeClosure(L, FileLinesIter, 1);
    return 1;
}
