// The commands that store tables and functions in files (binary "KST0"/"KSF0" or their base64 text
// forms "KST1"/"KSF1") and read them back, and the checksums of whole files.
#include "core/args.h"
#include "core/errors/errors.h"
#include "services/dos/doslib.h"
#include "services/dos/kstable.h"
#include "services/dos/md5.h"
#include "services/dos/serializer.h"
#include "vm/vm_aux.h"

#include <zlib.h>

#include <memory>
#include <strings.h>
#include <vector>

namespace {
// Each command checks its arguments, resolves the file and hands the work to the serializer or to
// a digest. Tables go through the inbuilt format or a named adapter, as IsInbuiltSerializer
// decides from the "adapter" option; functions have the inbuilt format alone. CRC32 and MD5 share
// DigestFile, which reads the file and passes each piece to a small function that updates the
// caller's running state. A command returns an error code or the number of results it left on the
// stack.
constexpr size_t kAdapterNameSize = 256;
constexpr int64_t kDigestPiece = 65536;

// An empty name counts as inbuilt, so leaving the option out selects the library's own format.
bool IsInbuiltSerializer(const char *name) { return !*name || strcasecmp(name, "inbuilt") == 0; }

struct tableoptions {
    int textmode = 0;
    int nolinebreak = 0;
    char adapter[kAdapterNameSize] = "";
};

// Argument 3 is an options table, or the numbers text mode and no-line-breaks.
void ReadTableOptions(vmstateinfo *L, tableoptions *options) {
    // Only the table form can name an adapter; with plain numbers the adapter stays empty and the
    // inbuilt format is used.
    if (vm_GetType(L, 3) == VMT_TABLE) {
        GetFieldInt(L, 3, "textmode", &options->textmode, nullptr);
        GetFieldInt(L, 3, "nolinebreak", &options->nolinebreak, nullptr);
        GetFieldStringBuf(L, 3, "adapter", options->adapter, int(sizeof options->adapter), nullptr);
        return;
    }
    options->textmode = OptArgFlag(L, 3, false);
    options->nolinebreak = OptArgFlag(L, 4, false);
}

// Feeds the whole file to the digest in pieces; 0, ERR_WRONGUSAGE, ERR_MEM or ERR_READFILE.
template <typename Feed>
int DigestFile(const char *name, Feed feed) {
    if (!*name) return ERR_WRONGUSAGE;
    // Allocated without exceptions so that a lack of memory becomes ERR_MEM.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDigestPiece]);
    if (!buffer) return ERR_MEM;
    filestreaminfo *stream = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    if (!stream) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    for (;;) {
        const int64_t n = ReadFileStreamRaw(stream, buffer.get(), kDigestPiece);
        if (n <= 0) break;
        // At most 65536 bytes arrive at a time, so the cast to 32 bits loses nothing.
        feed(buffer.get(), uint32_t(n));
    }
    CloseFileStream(stream);
    return 0;
}
} // namespace

// ---- Commands, in table order ----

int WriteFunction(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    filearrayinfo *file;
    // The file must be open for writing; GetFileArg supplies the error for anything else, and
    // nothing has been written by then.
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    vm_CheckFunction(L, 2);
    const int textmode = OptArgFlag(L, 3, false);
    const int nolinebreak = OptArgFlag(L, 4, false);
    return WriteFunctionFile(L, 2, &file->io, textmode, nolinebreak);
}

int ReadFunction(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    if (int err = ReadFunctionFile(L, &file->io)) return err;
    return 1;
}

int ReadTable(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_READ, &file)) return err;
    char adapter[kAdapterNameSize] = "";
    if (!ArgIsNone(L, 2)) {
        vm_CheckTable(L, 2);
        GetFieldStringBuf(L, 2, "adapter", adapter, int(sizeof adapter), nullptr);
    }
    // An adapter also gets the file's text encoding, which the inbuilt reader does without.
    const int err = IsInbuiltSerializer(adapter)
                        ? ReadTableFile(L, &file->io)
                        : ReadTableAdapter(L, adapter, &file->io, file->encoding, nullptr, 0);
    if (err) return err;
    return 1;
}

int WriteTable(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    filearrayinfo *file;
    if (int err = GetFileArg(L, 1, DOS_STREAM_WRITE, &file)) return err;
    vm_CheckTable(L, 2);
    tableoptions options;
    ReadTableOptions(L, &options);
    // The text form belongs to the inbuilt format, so asking for it together with an adapter is
    // wrong usage.
    if (!IsInbuiltSerializer(options.adapter))
        return options.textmode
                   ? ERR_WRONGUSAGE
                   : WriteTableAdapter(L, 2, options.adapter, &file->io, file->encoding, nullptr);
    return WriteTableFile(L, 2, &file->io, options.textmode, options.nolinebreak);
}

int CRC32(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // zlib's start value. An empty file feeds nothing and so gives 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    int err =
        DigestFile(ArgString(L, 1), [&crc](const uint8_t *data, uint32_t n) { crc = crc32(crc, data, n); });
    if (err) return err;
    // A 32-bit checksum fits a double exactly.
    vm_PushNumber(L, double(crc));
    return 1;
}

int MD5(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    md5contextinfo context;
    // The context must be set up before the first piece arrives and closed with MD5Final after the
    // last one. An empty file gives the digest of zero bytes.
    MD5Init(&context);
    int err = DigestFile(ArgString(L, 1),
                         [&context](const uint8_t *data, uint32_t n) { MD5Update(&context, data, n); });
    if (err) return err;
    uint8_t digest[16];
    // 32 hexadecimal digits and the terminating zero.
    char text[33];
    MD5Final(&context, digest);
    MD5Hex(digest, text);
    vm_PushString(L, text);
    return 1;
}
