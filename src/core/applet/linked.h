// Linked data: the patch block in the executable's data, whose overlay offset tells where the
// plugins and the applet appended behind the executable begin (linked mode); unpacking the linked
// plugins into the runtime's private temporary folder; and that folder itself.
#pragma once

#include <cstddef>
#include <cstdint>

// The patch block; the linker finds it by its two marker words and overwrites it.
struct patchblockinfo {
    char text[32];      // not interpreted
    uint8_t overlay[4]; // big-endian; KS_NO_OVERLAY when nothing is linked
    uint8_t marker1[4]; // C0 DE CA FE
    uint8_t marker2[4]; // C0 CA C0 1A
    uint8_t zero[4];
    char version[256]; // "$VER:" text of the linked application
};
static_assert(sizeof(patchblockinfo) == 304, "the linker patches this layout");

constexpr uint32_t KS_NO_OVERLAY = 0xDEADC0DEu;
constexpr size_t KS_PATCH_OVERLAY_OFFSET = 32;
constexpr size_t KS_PATCH_MARKER_OFFSET = 36;

// The overlay: "KSP!", a u32 of flags, plugin records (a name ended by a zero byte, a u32 size and
// the data) ended by an empty name, then the applet.
constexpr uint32_t KS_LINKFLAG_PACKED = 1; // plugin data are "PLPK" packed blocks
constexpr size_t KS_MAX_PLUGIN_NAME = 255;

// This executable's patch block.
const patchblockinfo *GetPatchBlock();
// An allocated copy (ksos_FreeMem) of the first 36 bytes of a patch block; NULL when out of memory.
uint8_t *CopyOverlayInfo(const patchblockinfo *block);
// The overlay offset of such a copy.
uint32_t OverlayOffsetOf(const uint8_t *info);

// Reads this executable's patch block: an overlay offset other than KS_NO_OVERLAY switches linked
// mode on. Start-up calls it once.
void ReadPatchBlock();
bool IsLinkedMode();
uint32_t GetOverlayOffset();
// Sets the mode and the offset (start-up, and tests).
void SetLinkedMode(bool linked, uint32_t overlayoffset);

// Unpacks the linked plugins of the executable's overlay into the private temporary folder and
// moves the overlay offset to the applet behind them. An overlay without "KSP!" has no plugins.
// 0, ERR_READFILE, ERR_MEM, ERR_CREATEDIR, ERR_LINKPLUGIN (a record name longer than 255 bytes or
// holding '/', '\' or ".."), ERR_WRITEFILE, ERR_READ, ERR_WRITE or an unpacking error.
int ExtractLinkedPlugins(const char *executable);

// The runtime's private temporary folder: created on first need with mkdtemp (mode 0700, a name
// no one else can have taken) and marked as this run's, deleted with its files at shutdown (and by
// a later start when this process ended without it).
const char *GetPrivateTempDir(); // "" until created
int MakePrivateTempDir();        // 0 or ERR_CREATEDIR (argument: the temporary folder)
void DeletePrivateTempDir();
