// The file object: opening and closing files, and reading and writing their text, characters and
// bytes in the file's text encoding, with byte-order marks and line ends.
#include "core/args.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "services/dos/doslib.h"
#include "vm/vm_aux.h"
#include "vm/vm_number.h"

#include <cstring>
#include <string>

namespace {
// Keeps the script's open files in one linked list and implements the commands that open, read,
// write, position and close them. A file command checks its arguments, finds its record with
// GetFileArg, and then moves data through the dosstreaminfo inside that record. The record also
// carries the file's encoding: 1 for UTF-8, 0 for Latin-1, -1 for text that is passed on without
// conversion. A record owns its stream from AddFileRecord until FreeFileRecord, and it must leave
// the list before it is freed. The I/O mode and the line end are settings shared by all files.
constexpr uint32_t CAT_OPENINGFILE = 286;
constexpr size_t kAdapterNameSize = 256;
constexpr int64_t kReadPiece = 65536;
const char kByteOrderMark[] = "\xEF\xBB\xBF";

filearrayinfo *g_files = nullptr;

// Closes the stream first, since the record holds the only pointer to it used here. The record is
// not taken off the list, so callers must unlink it beforehand or g_files would keep a dangling
// pointer.
void FreeFileRecord(vmstateinfo *L, filearrayinfo *file) {
    if (file->io.stream) CloseFileStream(file->io.stream);
    FreeObjectDataList(L, file->header.data);
    ksos_FreeMem(file);
}

void UnlinkFile(filearrayinfo *file) {
    // p points at the link that leads to the record, not at the record itself, so removing the
    // head needs no special case.
    for (filearrayinfo **p = &g_files; *p; p = &(*p)->next) {
        if (*p == file) {
            *p = file->next;
            return;
        }
    }
}

void AppendFile(filearrayinfo *file) {
    filearrayinfo **p = &g_files;
    while (*p) p = &(*p)->next;
    *p = file;
}

// Closes the file that the script opened under that number, if any.
void CloseNumberedFile(vmstateinfo *L, int number) {
    const ksidinfo id = {number, nullptr};
    for (filearrayinfo *f = g_files; f; f = f->next) {
        if (SameObjectId(f->header.id, id)) {
            UnlinkFile(f);
            FreeFileRecord(L, f);
            // Must return here: f has been freed, so the loop step could no longer read f->next.
            return;
        }
    }
}

// An unknown open mode gives 0, which OpenFile takes as wrong usage before it touches any file.
int StreamModeOf(int openmode) {
    switch (openmode) {
    case MODE_READ: return DOS_STREAM_READ;
    case MODE_WRITE: return DOS_STREAM_WRITE;
    case MODE_READWRITE: return DOS_STREAM_READWRITE;
    default: return 0;
    }
}

// The defaults stand for an options table that is absent: no adapter name, encoding -1 and no
// byte-order mark.
struct openoptions {
    char adapter[kAdapterNameSize] = "";
    int encoding = -1;
    int writebom = 0;
};

void ReadOpenOptions(vmstateinfo *L, openoptions *options) {
    if (vm_GetTop(L) < 4) return;
    vm_CheckTable(L, 4);
    GetFieldStringBuf(L, 4, "adapter", options->adapter, int(sizeof options->adapter), nullptr);
    GetFieldInt(L, 4, "encoding", &options->encoding, nullptr);
    GetFieldInt(L, 4, "writebom", &options->writebom, nullptr);
}

// The record of a newly opened stream, appended to the list.
int AddFileRecord(filestreaminfo *stream, newobjectidinfo id, int openmode, int encoding,
                  filearrayinfo **out) {
    auto *file = static_cast<filearrayinfo *>(ksos_AllocMem(sizeof(filearrayinfo), 1));
    if (!file) return ERR_MEM;
    file->header.type = KS_TYPE_FILE;
    // An automatic identifier uses the record's own address as its handle, so it can only be
    // formed after the allocation. OpenFile returns the same address to the script. A numbered
    // file has a null handle, which is how FindFileHandle tells the two kinds apart.
    file->header.id = id.automatic ? ksidinfo{0, file} : ksidinfo{id.number, nullptr};
    file->openmode = openmode;
    file->streammode = StreamModeOf(openmode);
    file->encoding = encoding;
    InitDosStream(&file->io, stream);
    AppendFile(file);
    *out = file;
    return 0;
}

// ---- Characters and bytes ----

// One character in character mode (a UTF-8 file), else one byte.
int ReadFileChars(vmstateinfo *L, int encoding, int flags) {
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    // Character mode needs both sides to agree: the requested encoding must not be 0 or -1, and
    // the file must not be set to 0. A file with encoding -1 still qualifies, so the request alone
    // decides there.
    if (encoding != 0 && encoding != -1 && file->encoding != 0) {
        std::string bytes;
        if (int err = ReadStreamChar(&file->io, &bytes)) return err;
        vm_PushNumber(L, DecodeUtf8Char(bytes));
        return 1;
    }
    const int c = DosReadByteIO(&file->io);
    if (c < 0) return ERR_READ;
    // With IO_SIGNED the byte is read as two's complement: 200 becomes -56, while without the flag
    // it stays 200.
    vm_PushNumber(L, (flags & IO_SIGNED) ? int8_t(c) : c);
    return 1;
}

int WriteFileChar(vmstateinfo *L, double value, int encoding) {
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    if (encoding != 0 && encoding != -1 && file->encoding != 0) {
        const int64_t code = vm_NumberToInt64(value);
        // The range is checked before narrowing to 32 bits; otherwise 4294967361 would wrap to 65
        // and be written as "A".
        const std::string bytes =
            code < 0 || code > 0x10FFFF ? std::string() : EncodeUtf8Char(uint32_t(code));
        // Empty covers codes out of range and also code 0, for which EncodeUtf8Char returns
        // nothing. A zero can still be written in byte mode.
        if (bytes.empty()) return ERR_WRONGUSAGE;
        return DosWriteAll(&file->io, bytes.data(), bytes.size());
    }
    // Only the low eight bits are kept, so 321 is written as 65 and -1 as 255.
    const uint8_t byte = uint8_t(vm_NumberToInteger(value) & 0xFF);
    return DosWriteAll(&file->io, &byte, 1);
}

// ---- Strings ----

// count bytes, or with count -1 everything up to the end; 0 or ERR_READ when fewer came.
int ReadBytesOf(dosstreaminfo *io, int64_t count, std::string *out) {
    const bool toEnd = count < 0;
    while (toEnd || int64_t(out->size()) < count) {
        // The buffer grows by at most 65536 bytes per round, so a huge count does not allocate
        // everything before the file proves to have it. A count of 150000 is read as 65536, 65536
        // and 18928 bytes.
        const int64_t piece = toEnd ? kReadPiece : std::min(kReadPiece, count - int64_t(out->size()));
        const size_t had = out->size();
        out->resize(had + size_t(piece));
        const int64_t got = DosRead(io, out->data() + had, piece);
        // Trims the string to what really arrived, so the size always equals the bytes read and
        // serves as the progress counter. A failed read counts as none.
        out->resize(had + size_t(got > 0 ? got : 0));
        // A short piece means the data has run out. That is the normal finish when reading to the
        // end, but an error when a count was asked for.
        if (got < piece) return toEnd ? 0 : ERR_READ;
    }
    return 0;
}

// count UTF-8 characters, or with count 0 every character up to the end.
int ReadCharsOf(dosstreaminfo *io, int count, std::string *out) {
    std::string bytes;
    // With count 0 the end is tested before each character, so a file already at its end gives an
    // empty string and not ERR_READ.
    for (int i = 0; count == 0 ? !DosAtEnd(io) : i < count; i++) {
        if (int err = ReadStreamChar(io, &bytes)) return err;
        *out += bytes;
    }
    return 0;
}

// The bytes to read: the count, or without one the rest of the file (-1 when the stream cannot
// tell, and the read goes to the end).
int64_t ByteCount(dosstreaminfo *io, int count) { return count ? count : DosBytesLeft(io); }

// Reads raw bytes, or text that is converted from the file's encoding to the requested one. The
// count is in characters when the source is UTF-8, otherwise in bytes, and 0 means the rest of the
// file.
int ReadFileString(vmstateinfo *L, int count, int encoding, bool bytesOnly) {
    if (count < 0) return ERR_WRONGUSAGE;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    std::string text;
    // Reading the whole rest of a file with encoding -1 needs no character boundaries, so it is
    // handled as plain bytes. Byte-order marks stay in the text on this path, whereas ReadCharsOf
    // drops them.
    if (bytesOnly || (count == 0 && file->encoding == -1)) {
        if (int err = ReadBytesOf(&file->io, ByteCount(&file->io, count), &text)) return err;
        vm_PushStringLen(L, text.data(), text.size());
        return 1;
    }
    const bool convert = file->encoding != -1 && file->encoding != encoding;
    // The source encoding decides how to count. For a file set to 0 and a request for 1, count 3
    // reads three Latin-1 bytes, which may become up to six bytes of UTF-8.
    const int from = convert ? file->encoding : encoding;
    int err = from == 1 ? ReadCharsOf(&file->io, count, &text)
                        : ReadBytesOf(&file->io, ByteCount(&file->io, count), &text);
    if (err) return err;
    if (convert) {
        std::string converted;
        if (!ConvertStringEncoding(text.data(), text.size(), from, encoding, &converted))
            return ERR_TEXTCONVERT2;
        text.swap(converted);
    }
    vm_PushStringLen(L, text.data(), text.size());
    return 1;
}

int WriteFileString(vmstateinfo *L, const char *text, size_t length, int count, int encoding,
                    bool bytesOnly) {
    if (count < 0) return ERR_WRONGUSAGE;
    // A count of 0 means the whole text. The length is in the same unit as the count: characters
    // for UTF-8 text, bytes for the byte commands.
    const size_t n = count ? size_t(count) : length;
    if (n > length) return ERR_STRTOOSHORT;
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    // Turns the character count into a byte count, because the stream writes bytes. For the UTF-8
    // text "é!" with count 1, n is 1 but nbytes is 2. The byte commands pass encoding -1 and keep
    // n as it is.
    const size_t nbytes = encoding == 1 ? Utf8Offset(text, vm_GetStringLength(L, 2), n) : n;
    if (!bytesOnly && file->encoding != -1 && file->encoding != encoding) {
        std::string converted;
        if (!ConvertStringEncoding(text, nbytes, encoding, file->encoding, &converted))
            return ERR_TEXTCONVERT2;
        return DosWriteAll(&file->io, converted.data(), converted.size());
    }
    return DosWriteAll(&file->io, text, nbytes);
}

// Whether a line read from the file may start with a byte-order mark to remove.
bool LinesMayHaveMark(const filearrayinfo *file) {
    // A file with encoding -1 is read as text in the current string encoding, so that encoding
    // decides for it.
    return file->encoding == 1 || (file->encoding == -1 && StringEncoding() == 1);
}
} // namespace

// ---- Shared checks ----

int FindFileHandle(ksidinfo id, filearrayinfo **file) {
    for (filearrayinfo *f = g_files; f; f = f->next) {
        if (SameObjectId(f->header.id, id)) {
            *file = f;
            return 0;
        }
    }
    // The error depends on the kind of identifier: only a numbered file has a number worth
    // reporting as the error argument.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDFILE;
}

// Finds the file of argument idx and checks that it was opened for the wanted direction. Commands
// that work in either direction pass 0, which skips both checks. A file opened for reading and
// writing passes both.
int GetFileArg(vmstateinfo *L, int idx, int direction, filearrayinfo **file) {
    if (int err = FindFileHandle(CheckObjectId(L, idx), file)) return err;
    if (direction == DOS_STREAM_READ && (*file)->streammode == DOS_STREAM_WRITE) return ERR_WRITEONLY;
    if (direction == DOS_STREAM_WRITE && (*file)->streammode == DOS_STREAM_READ) return ERR_READONLY;
    return 0;
}

// Maps the system's setting to the numbers used for file encodings, so the two can be compared
// directly. It is asked anew at each call, so a changed setting affects the next command.
int StringEncoding() { return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? 1 : 0; }

void FreeAllFiles(vmstateinfo *L) {
    while (filearrayinfo *file = g_files) {
        // The head moves on before the record is freed, so the list stays valid throughout and the
        // loop ends when it is empty.
        g_files = file->next;
        FreeFileRecord(L, file);
    }
}

// Returns the address of the head variable, not the first record, so the result stays valid while
// files come and go.
void *DosFileListHead() { return &g_files; }

bool IsMemoryFileOpen(const memfileinfo *file) {
    // Compares by address: two memory files with equal contents are still different files.
    for (const filearrayinfo *f = g_files; f; f = f->next)
        if (f->io.stream && f->io.stream->memfile == file) return true;
    return false;
}

// ---- Commands, in table order ----

int OpenFile(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int openmode = OptArgInt(L, 3, MODE_READ);
    const int streammode = StreamModeOf(openmode);
    const char *given = ArgString(L, 2);
    // Only plain reading looks for a file linked into the applet. The other modes use the given
    // name, since they need a file that can be written.
    const std::string name = openmode == MODE_READ ? FindLinkedFile(L, given, 0, nullptr) : given;
    if (!streammode || name.empty()) return ERR_WRONGUSAGE;
    openoptions options;
    ReadOpenOptions(L, &options);
    // Done after the arguments were checked and before the new file is opened. Two records with
    // one number would leave the later one unreachable, as searches stop at the first match. If
    // opening then fails, the old file is closed all the same.
    if (!id.automatic) CloseNumberedFile(L, id.number);

    PrintStatus(CatalogText(CAT_OPENINGFILE), name.c_str(), 1);
    filestreaminfo *stream =
        OpenFileStream(name.c_str(), uint32_t(streammode) | FSMODE_ADAPTERS, options.adapter);
    if (!stream) {
        PrintStatusFailed();
        SetErrorString(name.c_str());
        return streammode == DOS_STREAM_READ ? ERR_READFILE : ERR_WRITEFILE;
    }
    // The mark is written only for a file opened purely for writing and only if its text is UTF-8
    // or unspecified. Reading and writing mode is left out, and so is encoding 0, where the three
    // bytes would be ordinary characters.
    const bool mark = streammode == DOS_STREAM_WRITE && options.writebom &&
                      (options.encoding == 1 || options.encoding == -1);
    // Goes straight to the stream because no record exists yet. This must come before any script
    // output, as the mark belongs at the start.
    if (mark && WriteFileStream(stream, kByteOrderMark, 3) != 3) {
        CloseFileStream(stream);
        PrintStatusFailed();
        return ERR_WRITE;
    }
    filearrayinfo *file;
    if (int err = AddFileRecord(stream, id, openmode, options.encoding, &file)) {
        // AddFileRecord takes over the stream only when it succeeds, so after a failure it must be
        // closed here.
        CloseFileStream(stream);
        PrintStatusFailed();
        return err;
    }
    PrintStatusDone();
    // A numbered file returns nothing, because the script already knows its number. An automatic
    // one returns its handle as the single result.
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, file);
    return 1;
}

int Eof(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    // On a stream that cannot seek, this test reads one byte ahead and keeps it for the next read,
    // so it may wait for input.
    vm_PushNumber(L, DosAtEnd(&file->io) ? 1 : 0);
    return 1;
}

int ReadChr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    return ReadFileChars(L, OptArgInt(L, 2, StringEncoding()), 0);
}

int ReadLine(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    const int keep = OptArgFlag(L, 2, false);
    std::string line;
    bool sawCR = false, sawLF = false;
    // Reads byte by byte until LF, a lone CR or the end of the file. For "ab\r\ncd" the CR is
    // remembered but not added, the LF ends the line and "ab" remains. For "ab\rcd" the "c" is
    // read, put back and starts the next line.
    for (int previous = -1;;) {
        const int c = DosReadByteIO(&file->io);
        if (c == '\n') {
            sawLF = true;
            break;
        }
        if (previous == '\r') {
            DosUnreadByte(&file->io, c); // a lone CR ends the line; the byte belongs to the next
            break;
        }
        if (c == '\r')
            sawCR = true;
        else if (c >= 0)
            line += char(c);
        previous = c;
        // Tested before the failed read is reported, so a last line without a line end is returned
        // normally, and reading at the end gives an empty line. ERR_READ is left for a read that
        // fails elsewhere.
        if (DosAtEnd(&file->io)) break;
        if (c < 0) return ERR_READ;
    }
    // The line end is restored as it was found, from the two flags: CR, LF or both.
    if (keep) {
        if (sawCR) line += '\r';
        if (sawLF) line += '\n';
    }
    // Must happen before the conversion, because the mark has no Latin-1 equivalent and would make
    // it fail. The check applies to each line, not just the first.
    if (LinesMayHaveMark(file) && line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
    if (file->encoding != -1 && file->encoding != StringEncoding()) {
        std::string converted;
        if (!ConvertStringEncoding(line.data(), line.size(), file->encoding, StringEncoding(), &converted))
            return ERR_TEXTCONVERT2;
        line.swap(converted);
    }
    vm_PushStringLen(L, line.data(), line.size());
    return 1;
}

int ReadString(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int count = OptArgInt(L, 2, 0);
    // The third argument is the encoding the script wants to receive; the file's own encoding is a
    // separate setting.
    return ReadFileString(L, count, OptArgInt(L, 3, StringEncoding()), false);
}

int Seek(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    const int64_t position = ArgInt64(L, 2);
    const int mode = OptArgInt(L, 3, 1);
    const int64_t result =
        position == -1 && mode == 1 ? DosSeek(&file->io, 0, 2) : DosSeek(&file->io, position, mode);
    return result == -1 ? ERR_SEEKFILE : 0;
}

int WriteChr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const double code = ArgNumber(L, 2);
    return WriteFileChar(L, code, OptArgInt(L, 3, StringEncoding()));
}

int WriteLine(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    size_t length;
    const char *text = ArgString(L, 2, &length);
    std::string line(text, length);
    if (file->encoding != -1 && file->encoding != StringEncoding()) {
        // Converts only the text. The line end is added afterwards, which is fine because CR and
        // LF are the same bytes in both encodings.
        if (!ConvertStringEncoding(text, length, StringEncoding(), file->encoding, &line))
            return ERR_TEXTCONVERT2;
    }
    line += DosLineEnd();
    // Text and line end go out in one write, so a single result covers both.
    return DosWriteAll(&file->io, line.data(), line.size());
}

int WriteString(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const int encoding = OptArgInt(L, 4, StringEncoding());
    size_t chars;
    // The length comes back in units of the chosen encoding, so the encoding must be read first.
    const char *text = CheckStringArgChars(L, 2, &chars, encoding, nullptr);
    return WriteFileString(L, text, chars, OptArgInt(L, 3, 0), encoding, false);
}

int CloseFile(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    // The record leaves the list before it is freed, so no later search can find it.
    UnlinkFile(file);
    FreeFileRecord(L, file);
    return 0;
}

int FilePos(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    // DosTell leaves out a byte that was read ahead, so the script sees its own position and not
    // the stream's.
    vm_PushNumber(L, double(DosTell(&file->io)));
    return 1;
}

int FlushFile(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    FlushFileStream(file->io.stream);
    return 0;
}

int SetIOMode(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int mode = ArgInt(L, 1);
    if (mode != IO_BUFFERED && mode != IO_UNBUFFERED) return ERR_WRONGUSAGE;
    // Applies to all files at once, including those already open, because the mode is not kept in
    // the record.
    SetDosIOMode(mode);
    return 0;
}

int FileLength(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    vm_PushNumber(L, double(GetFileStreamSize(file->io.stream)));
    return 1;
}

int ReadByte(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    // Encoding -1 forces the byte path of ReadFileChars, whatever the file's encoding is.
    return ReadFileChars(L, -1, OptArgInt(L, 2, 0));
}

int WriteByte(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const double value = ArgNumber(L, 2);
    OptArgInt(L, 3, 0); // the flags change nothing in a single byte
    return WriteFileChar(L, value, -1);
}

int ReadBytes(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    // The byte flag skips the conversion, so the count is in bytes even for a UTF-8 file.
    return ReadFileString(L, OptArgInt(L, 2, 0), -1, true);
}

int WriteBytes(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    size_t length;
    const char *text = ArgString(L, 2, &length);
    return WriteFileString(L, text, length, OptArgInt(L, 3, 0), -1, true);
}

int UseCarriageReturn(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Changes what WriteLine appends from now on, for all files. Reading is not affected, as
    // ReadLine accepts either line end.
    SetDosCarriageReturn(OptArgFlag(L, 1, false));
    return 0;
}

int SetFileEncoding(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, 0, &file)) return err;
    // Takes effect with the next read or write; nothing already transferred is converted again.
    // The value is stored unchecked, and ReadLine and WriteLine return ERR_TEXTCONVERT2 for one
    // other than -1, 0 or 1.
    file->encoding = ArgInt(L, 2);
    return 0;
}
