// The patch block, linked mode, the extraction of linked plugins and the private temporary folder.
#include "core/applet/linked.h"

#include "core/applet/applet_reader.h"
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/packed.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The block lives in initialised data, where the linker can find and patch it in the file; it is
// read through a volatile pointer so that the compiler never assumes its initial contents.
extern "C" {
// Locates data appended to the executable and unpacks the plugins among it. ReadPatchBlock turns
// the offset patched into this block into the linked mode state; ExtractLinkedPlugins then starts
// at that offset, writes the plugins to the private folder and moves the offset on to the applet,
// so the mode has to be set first. The folder is made when first needed and removed by
// DeletePrivateTempDir. Unpatched, the overlay bytes DE AD C0 DE equal KS_NO_OVERLAY, which leaves
// linked mode off.
__attribute__((used)) patchblockinfo ks_PatchBlock = {
    "Kestrelle linked-data block",
    {0xDE, 0xAD, 0xC0, 0xDE},
    {0xC0, 0xDE, 0xCA, 0xFE},
    {0xC0, 0xCA, 0xC0, 0x1A},
    {0, 0, 0, 0},
    "$VER: KestrellePlayer 9.1",
};
}

namespace {

bool g_linked = false;
uint32_t g_overlay = KS_NO_OVERLAY;
// An empty string means that no folder exists; creation and deletion both test the first byte for
// this.
char g_privateDir[KSOS_PATH_MAX];

// Protection of unpacked plugins: read and execute for everyone, write for the owner.
constexpr uint32_t kPluginProtection = 0x5A0B;
constexpr size_t kCopyBlock = 16384;

// The name becomes a file name directly inside the private folder, so separators are refused. Two
// dots in a row are refused anywhere, even in "a..b".
bool SafePluginName(const std::string &name) {
    if (name.size() > KS_MAX_PLUGIN_NAME) return false;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    return name.find("..") == std::string::npos;
}

// Closes the stream on every return path, early error returns included.
struct StreamCloser {
    filestreaminfo *stream;
    ~StreamCloser() {
        if (stream) CloseFileStream(stream);
    }
};

// Copies count bytes of the overlay into a new file at path.
int CopyPlugin(AppletReader &r, uint32_t count, const char *path, char *buffer) {
    StreamCloser out{OpenFileStream(path, FSMODE_WRITE, nullptr)};
    if (!out.stream) {
        SetErrorString(path);
        return ERR_WRITEFILE;
    }
    for (uint32_t left = count; left > 0;) {
        // A count of 40000 is copied as 16384, 16384 and 7232 bytes, so buffer must hold
        // kCopyBlock bytes. A count of 0 just creates an empty file.
        uint32_t n = left < kCopyBlock ? left : uint32_t(kCopyBlock);
        if (!r.Bytes(buffer, n)) return ERR_READ;
        if (WriteFileStream(out.stream, buffer, n) != int64_t(n)) return ERR_WRITE;
        left -= n;
    }
    return 0;
}

} // namespace

const patchblockinfo *GetPatchBlock() {
    return const_cast<const patchblockinfo *>(static_cast<volatile patchblockinfo *>(&ks_PatchBlock));
}

uint8_t *CopyOverlayInfo(const patchblockinfo *block) {
    auto *copy = static_cast<uint8_t *>(ksos_AllocMem(KS_PATCH_MARKER_OFFSET, 0));
    if (!copy) return nullptr;
    auto *source = reinterpret_cast<const volatile uint8_t *>(block);
    // Copying byte by byte keeps each read volatile, which memcpy could not do.
    for (size_t i = 0; i < KS_PATCH_MARKER_OFFSET; i++) copy[i] = source[i];
    return copy;
}

uint32_t OverlayOffsetOf(const uint8_t *info) {
    const uint8_t *p = info + KS_PATCH_OVERLAY_OFFSET;
    // Assembling the bytes by shifts gives the same result on any host byte order: 00 01 20 00
    // becomes 0x12000, or 73728.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void ReadPatchBlock() {
    uint8_t *info = CopyOverlayInfo(GetPatchBlock());
    // Without memory for the copy, the mode and offset keep their previous values.
    if (!info) return;
    uint32_t overlay = OverlayOffsetOf(info);
    ksos_FreeMem(info);
    SetLinkedMode(overlay != KS_NO_OVERLAY, overlay);
}

bool IsLinkedMode() { return g_linked; }

uint32_t GetOverlayOffset() { return g_overlay; }

void SetLinkedMode(bool linked, uint32_t overlayoffset) {
    g_linked = linked;
    g_overlay = overlayoffset;
}

int ExtractLinkedPlugins(const char *executable) {
    StreamCloser exe{OpenFileStream(executable, FSMODE_READ, nullptr)};
    if (!exe.stream) {
        SetErrorString(executable);
        return ERR_READFILE;
    }
    int64_t size = GetFileStreamSize(exe.stream);
    if (int64_t(g_overlay) > size) return 0; // nothing there: the applet loader reports it
    AppletReader r(exe.stream, g_overlay, size, 0);
    if (!r.SeekTo(g_overlay)) return 0;
    char magic[4];
    // Without the tag the offset stays as it is, since the applet itself then begins there.
    if (!r.Bytes(magic, 4) || memcmp(magic, "KSP!", 4) != 0) return 0;

    std::unique_ptr<char, void (*)(void *)> buffer(static_cast<char *>(ksos_AllocMem(kCopyBlock, 0)),
                                                   ksos_FreeMem);
    if (!buffer) return ERR_MEM;
    uint32_t flags = 0;
    if (!r.U32(&flags)) return ERR_READ;

    for (;;) {
        std::string name;
        if (!r.String(&name, KS_MAX_PLUGIN_NAME + 1)) return ERR_READ;
        if (name.empty()) break;
        if (!SafePluginName(name)) {
            if (name.size() > KS_MAX_PLUGIN_NAME) name.resize(KS_MAX_PLUGIN_NAME);
            SetErrorString(name.c_str());
            return ERR_LINKPLUGIN;
        }
        uint32_t length = 0;
        if (!r.U32(&length)) return ERR_READ;
        // The record must fit in what remains before a folder or file is created for it.
        if (r.left() < length) return ERR_READ;
        // Called for each record, but only the first call creates the folder; an overlay without
        // plugins creates none.
        if (int err = MakePrivateTempDir()) return err;

        std::string path = std::string(g_privateDir) + "/" + name + ".ksp";
        int64_t start = r.position();
        if (flags & KS_LINKFLAG_PACKED) {
            int64_t packed = 0;
            // The unpacker reads exe.stream directly and not through the reader, so the two must
            // agree on the position first.
            if (!r.Sync()) return ERR_READ;
            if (int err = DecompressPackedFile(PACKTAG_PLUGIN, nullptr, 0, exe.stream, path.c_str(), nullptr,
                                               0, nullptr, &packed))
                return err;
            // The packed stream must end inside its record.
            if (packed > int64_t(length)) return ERR_ZLIBDATA;
            // The next record is found from the stored size, not from where the unpacker stopped:
            // with start 1000, length 300 and 280 bytes consumed, reading goes on at 1300.
            if (!r.SeekTo(start + length)) return ERR_READ;
        } else if (FileCanBeOpened(path.c_str(), nullptr)) {
            // A plugin file that is already there is kept, but its data must still be passed over
            // to reach the next record.
            if (!r.Skip(length)) return ERR_READ;
        } else if (int err = CopyPlugin(r, length, path.c_str(), buffer.get())) {
            return err;
        }
        ksos_SetProtection(path.c_str(), kPluginProtection);
    }
    // Reached only after the empty name that ends the list, so the position is the applet's first
    // byte. An error return leaves the offset at the start of the overlay.
    g_overlay = uint32_t(r.position());
    return 0;
}

const char *GetPrivateTempDir() { return g_privateDir; }

int MakePrivateTempDir() {
    // Later calls succeed at once and keep the same folder.
    if (g_privateDir[0]) return 0;
    if (!ksos_MakePrivateDir(g_privateDir, sizeof g_privateDir)) {
        char tempdir[KSOS_PATH_MAX];
        ksos_GetTempDir(tempdir, sizeof tempdir);
        SetErrorString(tempdir);
        return ERR_CREATEDIR;
    }
    return 0;
}

void DeletePrivateTempDir() {
    if (!g_privateDir[0]) return;
    ksos_ForgetPrivateDir();
    oslockinfo *lock = ksos_Lock(g_privateDir, KSOS_LOCK_READ);
    if (!lock) return; // a folder that cannot be entered is left
    std::vector<std::string> entries;
    try {
        const char *name;
        while (ksos_NextDirEntry(lock, nullptr, &name, nullptr, nullptr)) entries.emplace_back(name);
    } catch (const std::bad_alloc &) {
        // What was listed is deleted; the folder then stays.
    }
    // The names are gathered first and the lock is released before deleting, so the folder is not
    // changed while it is being listed.
    ksos_UnLock(lock);
    for (const std::string &entry : entries)
        ksos_DeleteFile((std::string(g_privateDir) + "/" + entry).c_str());
    // The folder goes last, because it has to be empty to be removed.
    ksos_DeleteFile(g_privateDir);
    // Clearing the path lets a later MakePrivateTempDir create a new folder.
    g_privateDir[0] = 0;
}
