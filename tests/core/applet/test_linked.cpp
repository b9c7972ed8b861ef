// Linked data: the patch block of this executable, and unpacking linked plugins from an overlay
// into the private temporary folder.
#include "core/applet/linked.h"
#include "core/errors/errors.h"
#include "core/files/packed.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PatchBlock, AnExecutableWithoutLinkedDataRunsInNormalMode) {
    const patchblockinfo *block = GetPatchBlock();
    // These four bytes mark an overlay field that was never filled in; OverlayOffsetOf must map
    // them to KS_NO_OVERLAY and not treat them as an offset.
    const uint8_t unlinked[4] = {0xDE, 0xAD, 0xC0, 0xDE};
    const uint8_t markers[8] = {0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A};
    EXPECT_EQ(memcmp(block->overlay, unlinked, 4), 0);
    EXPECT_EQ(memcmp(block->marker1, markers, 8), 0);
    EXPECT_EQ(strncmp(block->version, "$VER:", 5), 0);

    // The copy belongs to the caller, so each one is released with ksos_FreeMem.
    uint8_t *info = CopyOverlayInfo(block);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OverlayOffsetOf(info), KS_NO_OVERLAY);
    ksos_FreeMem(info);
    ReadPatchBlock();
    EXPECT_FALSE(IsLinkedMode());

    // The offset goes into a local copy, so the block of the running test executable stays
    // unlinked. The bytes are read most significant first: 00 01 02 03 gives 0x010203.
    patchblockinfo patched = *block;
    const uint8_t offset[4] = {0x00, 0x01, 0x02, 0x03};
    memcpy(patched.overlay, offset, 4);
    info = CopyOverlayInfo(&patched);
    EXPECT_EQ(OverlayOffsetOf(info), 0x010203u);
    ksos_FreeMem(info);
}

// An overlay behind 1000 bytes of "image": plugin records, the end of the list, an applet.
class Overlay : public ::testing::Test {
protected:
    // The temporary folder is redirected to an empty one inside the test's own directory, so
    // whatever TempEntries finds there was left by the code under test. The old path is fetched
    // first because TearDown must put it back.
    void SetUp() override {
        ksos_GetTempDir(savedTemp, sizeof savedTemp);
        ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
        ksos_SetTempDir((dir / "tmp").c_str());
    }
    // Linked mode, the overlay offset and the temporary folder outlive a single test, so they are
    // reset here or the next test would inherit them.
    void TearDown() override {
        DeletePrivateTempDir();
        SetLinkedMode(false, KS_NO_OVERLAY);
        ksos_SetTempDir(savedTemp);
    }
    struct Record {
        std::string name;
        std::string data;
        // Kept apart from data.size() so that a test can write a record whose stated length is
        // wrong.
        uint32_t size; // as written in the record
    };
    // Appends the value with its high byte first: 4000 becomes 00 00 0F A0.
    static void Put32(std::string *s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) *s += char(v >> shift);
    }
    // Writes the executable and switches linked mode on; returns where the applet begins.
    uint32_t Build(const std::vector<Record> &records, uint32_t flags, bool magic = true) {
        // The length of this filler must match the offset given to SetLinkedMode below, since that
        // is where the overlay is looked for.
        std::string exe(1000, '\x90');
        if (magic) {
            exe += "KSP!";
            Put32(&exe, flags);
            for (const Record &r : records) {
                exe += r.name;
                exe += '\0';
                Put32(&exe, r.size);
                exe += r.data;
            }
            // An empty name, a lone zero byte where the next record would start, ends the list.
            exe += '\0';
        }
        // Taken before the applet bytes are added. For example, records "gui" with 5000 bytes and
        // "net" with 10 give 1000 + 8 + 5008 + 18 + 1 = 6035.
        uint32_t applet = uint32_t(exe.size());
        // The explicit length keeps the zero byte and the 0xFF; without it the string would stop
        // after "KSA".
        exe += std::string("KSA\0\xFF", 5);
        TempDir::Write(dir / "game", exe);
        SetLinkedMode(true, 1000);
        return applet;
    }
    std::string Packed(const std::string &data) {
        TempDir::Write(dir / "plain", data);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(CompressPackedFile(PACKTAG_PLUGIN, (dir / "plain").c_str(), (dir / "packed").c_str(),
                                     nullptr, nullptr),
                  0);
        return TempDir::Read(dir / "packed");
    }
    // The entries of the temporary folder.
    std::vector<std::string> TempEntries() {
        std::vector<std::string> names;
        if (DIR *d = opendir((dir / "tmp").c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    TempDir dir;
    char savedTemp[1024];
};

TEST_F(Overlay, PluginsLandInThePrivateFolder) {
    const std::string gui = BytePattern(5000), net = "net plugin";
    uint32_t applet = Build({{"gui", gui, uint32_t(gui.size())}, {"net", net, uint32_t(net.size())}}, 0);
    ASSERT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), 0);
    EXPECT_EQ(GetOverlayOffset(), applet);

    // Copied into a string because the path is still needed after the folder is deleted, when
    // GetPrivateTempDir returns an empty string.
    std::string folder = GetPrivateTempDir();
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // folder name is left open.
    ASSERT_EQ(folder.rfind(dir / "tmp/kestrelle.", 0), 0u) << folder;
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u); // no one else can plant a plugin there
    EXPECT_EQ(TempDir::Read(folder + "/gui.ksp"), gui);
    EXPECT_EQ(TempDir::Read(folder + "/net.ksp"), net);
    ASSERT_EQ(stat((folder + "/gui.ksp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    DeletePrivateTempDir();
    EXPECT_FALSE(TempDir::Exists(folder));
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_STREQ(GetPrivateTempDir(), "");
}

TEST_F(Overlay, PackedPluginsAreUnpacked) {
    const std::string gui = BytePattern(70000);
    const std::string packed = Packed(gui);
    uint32_t applet =
        Build({{"gui", packed, uint32_t(packed.size())}, {"x", Packed("x"), 0}}, KS_LINKFLAG_PACKED);
    // The second record says 0 bytes, but its stream is longer: refused.
    EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), ERR_ZLIBDATA);
    // Records are handled in order, so the first plugin is already unpacked when the second fails,
    // and the failure does not remove it.
    EXPECT_EQ(TempDir::Read(std::string(GetPrivateTempDir()) + "/gui.ksp"), gui);

    DeletePrivateTempDir();
    const std::string x = Packed("x");
    // For packed plugins the record holds the packed size, which is also the distance to the next
    // record.
    applet =
        Build({{"gui", packed, uint32_t(packed.size())}, {"x", x, uint32_t(x.size())}}, KS_LINKFLAG_PACKED);
    ASSERT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), 0);
    EXPECT_EQ(GetOverlayOffset(), applet);
    EXPECT_EQ(TempDir::Read(std::string(GetPrivateTempDir()) + "/x.ksp"), "x");

    // A plugin packed under another tag is no linked plugin.
    DeletePrivateTempDir();
    TempDir::Write(dir / "plain", "y");
    ASSERT_EQ(
        CompressPackedFile(PACKTAG_FILE, (dir / "plain").c_str(), (dir / "other").c_str(), nullptr, nullptr),
        0);
    const std::string other = TempDir::Read(dir / "other");
    Build({{"y", other, uint32_t(other.size())}}, KS_LINKFLAG_PACKED);
    EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), ERR_PAKFORMAT);
}

TEST_F(Overlay, RecordNamesThatLeaveTheFolderAreRefused) {
    for (const std::string &name : {std::string("../evil"), std::string("a/b"), std::string("x\\y"),
                                    std::string(".."), std::string(256, 'n')}) {
        Build({{name, "data", 4}}, 0);
        EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), ERR_LINKPLUGIN) << name;
        // Deleted after each name, so that the check after the loop sees only files that escaped
        // the private folder.
        DeletePrivateTempDir();
    }
    EXPECT_FALSE(TempDir::Exists(dir / "evil.ksp"));
    // From inside the private folder, "../evil" would end up right here, beside it.
    EXPECT_TRUE(TempEntries().empty());
    // A long name alone is no reason to refuse: 200 characters pass, while the 256 above do not.
    Build({{std::string(200, 'n'), "data", 4}}, 0);
    EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), 0);
}

TEST_F(Overlay, WithoutTheMagicTheAppletStartsAtTheOverlay) {
    Build({}, 0, false);
    ASSERT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), 0);
    EXPECT_EQ(GetOverlayOffset(), 1000u);
    EXPECT_STREQ(GetPrivateTempDir(), ""); // no plugins, no folder
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(Overlay, ShortRecordsAreReadErrors) {
    // After the size field only 9 bytes remain: "abc", the end mark and the 5 applet bytes.
    Build({{"gui", "abc", 4000}}, 0); // says more than the file holds
    EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), ERR_READ);
    std::string exe(1000, '\x90');
    exe += "KSP!";
    // Four zero bytes of flags, then a name cut off by the end of the file. Linked mode and the
    // offset 1000 are still set from the Build call above.
    TempDir::Write(dir / "game", exe + std::string("\0\0\0\0gui", 7)); // the name never ends
    EXPECT_EQ(ExtractLinkedPlugins((dir / "game").c_str()), ERR_READ);
    // A file that does not exist gives a different code from one that ends too early, and its path
    // becomes the error string.
    EXPECT_EQ(ExtractLinkedPlugins((dir / "missing").c_str()), ERR_READFILE);
    EXPECT_STREQ(GetErrorString(), (dir / "missing").c_str());
}

} // namespace
