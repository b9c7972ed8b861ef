// The system library's preferences: a file per applet identifier in a private configuration
// folder, written whole under a temporary name and renamed, read back into the given table.
#include "core/appletinfo.h"
#include "platform/tempdir.h"
#include "services/dos/serializer.h"
#include "services/system/prefs.h"
#include "syslib_fixture.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Saves, loads and deletes an applet's preferences through the script commands, with the
// configuration folder moved into a temporary directory. SetUp sets XDG_CONFIG_HOME before any
// command runs, and TearDown removes it again. MakeTable builds a global table, WithTable hands it
// to SavePrefs or LoadPrefs, and FieldOf reads single fields back. FileText and FolderNames look
// past the commands at what is really on disk.
class Prefs : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        UseIdentifier("com.example.prefs");
        // The registry is given a pointer to the fixture's own applet, so a later UseIdentifier
        // changes the file the commands use without registering again.
        Run([this](vmstateinfo *S) { vm_SetRegistryPointer(S, "applet", &applet); });
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        SystemLibTest::TearDown();
    }
    // snprintf cuts a long identifier to the size of the field and still ends it with a zero byte.
    void UseIdentifier(const char *id) { snprintf(applet.identifier, sizeof applet.identifier, "%s", id); }
    std::string Folder() const { return dir / "BrackenMillwork/Kestrelle/Preferences"; }
    std::string FileText() const {
        std::ifstream in(Folder() + "/" + applet.identifier, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> FolderNames() const {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list, just like an empty folder. Names
        // beginning with a dot are skipped, which covers "." and "..", and the order is whatever
        // readdir yields.
        if (DIR *d = opendir(Folder().c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // A global table with the pairs name = value.
    void MakeTable(const char *global, std::vector<std::pair<const char *, double>> pairs) {
        // The new table replaces any global of that name, so MakeTable("u", {}) is how a test
        // empties "u" before a load.
        Run([&](vmstateinfo *S) {
            vm_PushString(S, global);
            vm_NewTable(S);
            for (const auto &[name, value] : pairs) SetFieldNumber(S, name, value);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    }
    double FieldOf(const char *global, const char *field) {
        // -1 stands for a field that is absent or not a number, so tests should not store -1 as a
        // real value.
        double n = -1;
        Run([&](vmstateinfo *S) {
            PushGlobal(S, global);
            vm_PushString(S, field);
            vm_RawGet(S, -2);
            n = vm_GetType(S, -1) == VMT_NUMBER ? vm_ToNumber(S, -1) : -1;
        });
        return n;
    }
    int WithTable(const char *command, const char *global, const char *adapter = nullptr) {
        return Call(command, [=](vmstateinfo *S) {
            PushGlobal(S, global);
            // Without an adapter no second argument is pushed at all, which is different from
            // passing an empty options table.
            if (adapter) {
                vm_NewTable(S);
                SetFieldString(S, "adapter", adapter);
            }
        });
    }

    TempDir dir;
    appletinfo applet{};
};

TEST_F(Prefs, AMissingFileLoadsAsEmpty) {
    MakeTable("u", {{"keep", 1}});
    ASSERT_EQ(WithTable("LoadPrefs", "u"), 0);
    EXPECT_EQ(FieldOf("u", "keep"), 1);
    // Deleting when no file was ever saved succeeds as well.
    EXPECT_EQ(Call("DeletePrefs"), 0);
}

TEST_F(Prefs, TheInbuiltFormatRoundTrips) {
    MakeTable("t", {{"volume", 7}, {"level", 3}});
    ASSERT_EQ(WithTable("SavePrefs", "t", "inbuilt"), 0);
    EXPECT_EQ(FileText().substr(0, 4), "PRFS");
    // Only the file: the temporary name is gone.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"com.example.prefs"});

    // Stored pairs overwrite the same keys and leave the others; no adapter name reads "PRFS" files.
    MakeTable("u", {{"volume", 1}, {"other", 9}});
    ASSERT_EQ(WithTable("LoadPrefs", "u"), 0);
    EXPECT_EQ(FieldOf("u", "volume"), 7);
    EXPECT_EQ(FieldOf("u", "level"), 3);
    EXPECT_EQ(FieldOf("u", "other"), 9);

    // Saving again replaces the file whole.
    MakeTable("t", {{"volume", 8}});
    // The adapter name is matched without case. "u" is emptied before the load, so the -1 for
    // "level" shows that the earlier file's pair is gone.
    ASSERT_EQ(WithTable("SavePrefs", "t", "INBUILT"), 0);
    MakeTable("u", {});
    ASSERT_EQ(WithTable("LoadPrefs", "u", "inbuilt"), 0);
    EXPECT_EQ(FieldOf("u", "volume"), 8);
    EXPECT_EQ(FieldOf("u", "level"), -1);

    ASSERT_EQ(Call("DeletePrefs"), 0);
    EXPECT_TRUE(FolderNames().empty());
}

TEST_F(Prefs, AdaptersThatDoNotExistAreNotFound) {
    MakeTable("t", {{"a", 1}});
    EXPECT_EQ(WithTable("SavePrefs", "t", "nosuch"), ERR_FINDPLUGIN);
    EXPECT_TRUE(FolderNames().empty()); // nothing written when the table cannot be encoded
    ASSERT_EQ(WithTable("SavePrefs", "t", "inbuilt"), 0);
    // A valid file exists by now, so the error comes from the adapter name and not from a missing
    // file.
    EXPECT_EQ(WithTable("LoadPrefs", "t", "nosuch"), ERR_FINDPLUGIN);
}

TEST_F(Prefs, TheDefaultAdapterWritesJson) {
    MakeTable("t", {{"volume", 7}});
    ASSERT_EQ(WithTable("SavePrefs", "t"), 0);
    EXPECT_EQ(FileText(), "{\n\t\"volume\": 7\n}\n");
    MakeTable("u", {{"other", 1}});
    // No adapter is named here either, yet the JSON file loads, as the "PRFS" file did.
    ASSERT_EQ(WithTable("LoadPrefs", "u"), 0);
    EXPECT_EQ(FieldOf("u", "volume"), 7);
    EXPECT_EQ(FieldOf("u", "other"), 1);
    ASSERT_EQ(WithTable("LoadPrefs", "u", "DEFAULT"), 0);
}

TEST_F(Prefs, AnIdentifierMustNameAFileOfTheFolder) {
    MakeTable("t", {{"a", 1}});
    for (const char *id : {"", "../escape", "a/b", ".."}) {
        UseIdentifier(id);
        EXPECT_EQ(WithTable("SavePrefs", "t", "inbuilt"), ERR_WRONGUSAGE) << id;
        EXPECT_EQ(WithTable("LoadPrefs", "t"), ERR_WRONGUSAGE) << id;
        EXPECT_EQ(Call("DeletePrefs"), ERR_WRONGUSAGE) << id;
    }
    // Taken from the Preferences folder, "../escape" would land here, one level up; access returns
    // -1 because nothing was written.
    EXPECT_EQ(access((dir / "BrackenMillwork/Kestrelle/escape").c_str(), F_OK), -1);
}

TEST_F(Prefs, AStoredFileThatIsBrokenFailsAndLeavesTheStack) {
    const std::string folder = Folder();
    MakeTable("t", {{"a", 1}});
    ASSERT_EQ(WithTable("SavePrefs", "t", "inbuilt"), 0);
    {
        // Cuts the saved file down to five bytes, the "PRFS" mark and one more. The inner block
        // closes the stream, so the bytes are on disk before LoadPrefs reads them.
        std::ofstream out(folder + "/" + applet.identifier, std::ios::binary | std::ios::trunc);
        out << "PRFS\x02";
    }
    MakeTable("u", {});
    EXPECT_NE(WithTable("LoadPrefs", "u"), 0);
}

} // namespace
