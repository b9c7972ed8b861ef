// kslink: makes a linked executable, a copy of the player that starts its own applet.
//   kslink -player PLAYER -o OUTPUT [-plugin NAME FILE]... [-pack] [-version TEXT] APPLET
// Behind the copy go "KSP!", the flags, one record per plugin (name, size, data; "PLPK" packed
// with -pack) and an empty name, then the applet file as it is. Without plugins the applet follows
// the image directly. The patch block's overlay offset is set to the size of the image.
#include "core/applet/linked.h"
#include "core/files/filestream.h"
#include "core/files/packed.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const uint8_t kMarker[8] = {0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};

int Usage() {
    fprintf(stderr,
            "usage: kslink -player PLAYER -o OUTPUT [-plugin NAME FILE]... [-pack] [-version TEXT] APPLET\n");
    return 2;
}

// Returns 1 so that main can report and leave in one statement.
int Fail(const std::string &message) {
    fprintf(stderr, "kslink: %s\n", message.c_str());
    return 1;
}

// Opening at the end makes tellg give the size. An empty file succeeds with an empty vector, while
// a short read sets the stream's fail state and returns false.
bool ReadFile(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0) return false;
    out->resize(size_t(size));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(out->data()), size);
    return bool(in);
}

// The one place in the image where the patch block's markers are.
bool FindPatchBlock(const std::vector<uint8_t> &image, size_t *block) {
    size_t found = 0, count = 0;
    const uint8_t *start = image.data(), *end = image.data() + image.size();
    for (const uint8_t *p = start; p < end;) {
        auto *hit = static_cast<const uint8_t *>(memmem(p, size_t(end - p), kMarker, sizeof kMarker));
        if (!hit) break;
        // The marker lies KS_PATCH_MARKER_OFFSET bytes inside the block, so a hit closer to the
        // start of the image cannot belong to one and is not counted.
        if (size_t(hit - start) >= KS_PATCH_MARKER_OFFSET) {
            found = size_t(hit - start) - KS_PATCH_MARKER_OFFSET;
            count++;
        }
        // Moves on by one byte only, so that overlapping hits are found too.
        p = hit + 1;
    }
    *block = found;
    // No hit and several hits are both refused, because with several the right place to patch is
    // unknown. The value in *block has a meaning only when this is true.
    return count == 1;
}

struct Plugin {
    std::string name, path;
};

} // namespace

// The player is patched as a copy in memory, and then image, plugin records and applet are written
// in that order. The overlay offset depends on this order, since whatever follows the image must
// start exactly at its size.
int main(int argc, char **argv) {
    std::string player, output, applet, version;
    std::vector<Plugin> plugins;
    bool pack = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // An option that lacks its value fails these tests, and its leading '-' keeps it from
        // being taken as the applet, so it ends in Usage.
        if (arg == "-player" && i + 1 < argc) {
            player = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "-plugin" && i + 2 < argc) {
            plugins.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (arg == "-pack") {
            pack = true;
        } else if (arg == "-version" && i + 1 < argc) {
            version = argv[++i];
        } else if (applet.empty() && !arg.empty() && arg[0] != '-') {
            applet = arg;
        } else {
            return Usage();
        }
    }
    if (player.empty() || output.empty() || applet.empty()) return Usage();

    std::vector<uint8_t> image, appletbytes;
    if (!ReadFile(player, &image)) return Fail("cannot read " + player);
    if (!ReadFile(applet, &appletbytes)) return Fail("cannot read " + applet);
    size_t block;
    if (!FindPatchBlock(image, &block)) return Fail(player + " holds no single patch block");
    // Points into image, which must not be resized while this pointer is in use.
    uint8_t *overlay = &image[block + KS_PATCH_OVERLAY_OFFSET];
    const uint8_t unlinked[4] = {0xDE, 0xAD, 0xC0, 0xDE};
    // Linking replaces these four bytes with the offset, so the output of an earlier run is turned
    // away as a player.
    if (memcmp(overlay, unlinked, 4) != 0) return Fail(player + " is already linked");
    // The offset field has 32 bits, so the size has to fit before it is narrowed.
    if (image.size() > UINT32_MAX) return Fail(player + " is too large");
    uint32_t offset = uint32_t(image.size());
    // Stores the highest byte first: a size of 0x00123456 becomes 00 12 34 56.
    for (int i = 0; i < 4; i++) overlay[i] = uint8_t(offset >> (24 - 8 * i));
    if (!version.empty()) {
        char *text = reinterpret_cast<char *>(&image[block + offsetof(patchblockinfo, version)]);
        // Clears the whole field so that nothing of a longer old text remains. snprintf then cuts
        // a long version to the field and keeps the final zero byte.
        memset(text, 0, sizeof patchblockinfo::version);
        snprintf(text, sizeof patchblockinfo::version, "%s", version.c_str());
    }

    // Names are checked before the output is opened, so a bad one does not touch an existing file.
    // An empty name would read as the end of the plugin list.
    for (const Plugin &p : plugins)
        if (p.name.empty() || p.name.size() > KS_MAX_PLUGIN_NAME) return Fail("bad plugin name " + p.name);

    filestreaminfo *out = OpenFileStream(output.c_str(), FSMODE_WRITE, nullptr);
    if (!out) return Fail("cannot write " + output);
    bool ok = WriteFileStream(out, image.data(), int64_t(image.size())) == int64_t(image.size());
    if (ok && !plugins.empty()) {
        ok = WriteFileStream(out, "KSP!", 4) == 4;
        WriteFileStreamBE32(out, pack ? KS_LINKFLAG_PACKED : 0);
        for (const Plugin &p : plugins) {
            if (!ok) break;
            // The extra byte is the name's terminating zero, which separates it from the size.
            ok = WriteFileStream(out, p.name.c_str(), int64_t(p.name.size() + 1)) ==
                 int64_t(p.name.size() + 1);
            if (pack) {
                // The size goes in front of the block once the runtime's packer has written it.
                int64_t sizeAt = SeekFileStream(out, 0, 0);
                // Holds the place of the size, which is unknown until packing is done; sizeAt
                // remembers the position.
                WriteFileStreamBE32(out, 0);
                int64_t written = 0;
                // A nonzero result means that packing failed.
                if (ok && CompressPackedFile(PACKTAG_PLUGIN, p.path.c_str(), nullptr, out, &written)) {
                    CloseFileStream(out);
                    return Fail("cannot pack " + p.path);
                }
                // Goes back to fill in the size, then returns to the end so that the next record
                // follows the packed data.
                SeekFileStream(out, sizeAt, 1);
                WriteFileStreamBE32(out, uint32_t(written));
                SeekFileStream(out, 0, 2);
            } else {
                std::vector<uint8_t> data;
                if (!ReadFile(p.path, &data)) {
                    // The stream is a plain pointer, so an early return has to close it by hand.
                    CloseFileStream(out);
                    return Fail("cannot read " + p.path);
                }
                WriteFileStreamBE32(out, uint32_t(data.size()));
                ok = ok && WriteFileStream(out, data.data(), int64_t(data.size())) == int64_t(data.size());
            }
        }
        // A lone zero byte is the empty name that ends the list.
        ok = ok && WriteFileStreamByte(out, 0);
    }
    ok = ok &&
         WriteFileStream(out, appletbytes.data(), int64_t(appletbytes.size())) == int64_t(appletbytes.size());
    // The flush stands first in the expression so that it runs even after a failed write, and its
    // own failure also clears ok.
    ok = FlushFileStream(out) && ok;
    CloseFileStream(out);
    if (!ok) return Fail("cannot write " + output);
    chmod(output.c_str(), 0755);
    return 0;
}
