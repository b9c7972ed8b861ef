// GetAttribute's rows of the dos library's objects: open files (open mode, text encoding, the
// adapter that serves them, a real adapter plugin included), directories on real folders, folders
// carried inside the applet and monitors, and step-wise operations, which only count.
#include "../core/attribute_command.h"
#include "dos_fixture.h"

#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "services/dos/dosdir.h"
#include "services/dos/doslib.h"

#include <sys/stat.h>

namespace {

// Runs the getattribute command against dos objects that each test first creates through the
// library's own commands. SetUp adds the command to the fixture's state, Attribute calls it, and
// Check walks a table of rows, comparing the return code and then the single result left on the
// stack. The tests also ask about objects that were closed or never opened, which separates a
// failed look-up from an attribute the type doesn't have.
class DosAttributes : public DosTest {
protected:
    // The base SetUp has to come first, since Run needs the state that it prepares. A failed
    // ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        DosTest::SetUp();
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    }
    int Attribute(int type, DosArg id, int attribute) { return Call("getattribute", {type, id, attribute}); }

    struct rowcase {
        const char *name;
        int type;
        DosArg id;
        int attribute, code;
        DosArg result; // a number or a string
    };
    // An ASSERT that fails in here leaves Check but not the calling test, so the statements after
    // Check still run. The trace names the row in the failure message.
    void Check(const std::vector<rowcase> &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(Attribute(c.type, c.id, c.attribute), c.code);
            // A failed call has no result to compare, so the 0 in the result column of error rows
            // is only a filler.
            if (c.code != 0) continue;
            ASSERT_EQ(results, 1);
            // The kind of the expected value picks the comparison, so a row tests a string just by
            // giving one.
            if (c.result.kind == DosArg::String)
                EXPECT_EQ(Str(1), c.result.text);
            else
                EXPECT_EQ(Num(1), c.result.number);
        }
    }
};

TEST_F(DosAttributes, FilesAnswerModeEncodingAndAdapter) {
    const std::string path = File("attr.txt", "text");
    ASSERT_EQ(Call("openfile", {1, path, MODE_READ}), 0);
    ASSERT_EQ(Call("openfile", {2, Path("out.txt"), MODE_WRITE}), 0);
    // The third file opens the same path as the first with its own mode and encoding, so the rows
    // below also show that these belong to the file object and not to the path.
    ASSERT_EQ(CallWithOptions("openfile", {3, path, MODE_READWRITE},
                              [](vmstateinfo *S) { SetFieldInt(S, "encoding", 0); }),
              0);
    // With nullptr as the id the command returns a handle of its own as its first result, which is
    // fetched before further calls are made.
    ASSERT_EQ(Call("openfile", {nullptr, path}), 0);
    void *handle = vm_ToUserdata(L, 1);
    // File 2 was opened without an encoding, so its row can only answer 1 if this later change is
    // stored in the object.
    ASSERT_EQ(Call("setfileencoding", {2, 1}), 0);
    Check({
        {"read", KS_TYPE_FILE, 1, ATTRMODE, 0, MODE_READ},
        {"write", KS_TYPE_FILE, 2, ATTRMODE, 0, MODE_WRITE},
        {"read and write", KS_TYPE_FILE, 3, ATTRMODE, 0, MODE_READWRITE},
        {"no encoding set is -1, not an unsigned value", KS_TYPE_FILE, 1, ATTRENCODING, 0, -1},
        {"encoding set later", KS_TYPE_FILE, 2, ATTRENCODING, 0, 1},
        {"encoding option", KS_TYPE_FILE, 3, ATTRENCODING, 0, 0},
        {"the runtime reads it", KS_TYPE_FILE, 1, ATTRADAPTER, 0, "inbuilt"},
        {"automatic handle", KS_TYPE_FILE, handle, ATTRMODE, 0, MODE_READ},
        {"not a file attribute", KS_TYPE_FILE, 1, ATTRSIZE, ERR_UNKNOWNATTR, 0},
        {"no file 9", KS_TYPE_FILE, 9, ATTRMODE, ERR_FINDFILE, 0},
    });
    // A closed handle fails with ERR_FINDARRAY, while the unused number 9 above fails with
    // ERR_FINDFILE: handles and numbers have different look-up errors.
    ASSERT_EQ(Call("closefile", {handle}), 0);
    EXPECT_EQ(Attribute(KS_TYPE_FILE, handle, ATTRMODE), ERR_FINDARRAY);
}

TEST_F(DosAttributes, AFileThatAnAdapterServesNamesIt) {
    SetPluginApiTable(GetPluginApi());
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspfiles.ksp").c_str(), 1, &node), 0);
    // The part before the colon is the name that ATTRADAPTER is expected to give back, instead of
    // the "inbuilt" of ordinary files.
    ASSERT_EQ(Call("openfile", {1, "kspfiles:anything"}), 0);
    ASSERT_EQ(Attribute(KS_TYPE_FILE, 1, ATTRADAPTER), 0);
    EXPECT_EQ(Str(1), "kspfiles");
    // The file is closed while the plugin that serves it is still loaded; the libraries are freed
    // only afterwards.
    ASSERT_EQ(Call("closefile", {1}), 0);
    FreePluginLibraries(L);
    FreeLoaderChains();
}

TEST_F(DosAttributes, DirectoriesNameTheirAdapterUnlessTheAppletCarriesThem) {
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
    ASSERT_EQ(Call("opendirectory", {1, Path("folder")}), 0);
    // No folder called "linked" is made on disk, so opening succeeds only because the option
    // replaces the real look-up.
    ASSERT_EQ(CallWithOptions("opendirectory", {2, "linked"},
                              [](vmstateinfo *S) { SetFieldInt(S, "__emptydir", 1); }),
              0);
    // Only the first character of the name and the kind are written, so the name's terminator and
    // the remaining fields depend on the allocation being zero-filled.
    auto *entry = static_cast<nametreeinfo *>(ksos_AllocMem(sizeof(nametreeinfo), 1));
    entry->name = static_cast<char *>(ksos_AllocMem(2, 1));
    entry->name[0] = 'x';
    entry->kind = 1;
    // The tree has to be issued before its address is passed in "__direntries"; an address that
    // wasn't issued is ignored and the path is tried as a real folder.
    ASSERT_EQ(IssueNameTree(entry), 0);
    ASSERT_EQ(CallWithOptions("opendirectory", {3, "linked"},
                              [&](vmstateinfo *S) {
                                  vm_PushString(S, "__direntries");
                                  vm_PushLightUserdata(S, entry);
                                  vm_SetTable(S, -3);
                              }),
              0);
    // Number 9 is asked for ATTRMODE, which directories don't support either. Getting ERR_FINDDIR
    // and not ERR_UNKNOWNATTR proves the order of the two checks.
    Check({
        {"a real folder", KS_TYPE_DIRECTORY, 1, ATTRADAPTER, 0, "inbuilt"},
        {"an empty folder of the applet", KS_TYPE_DIRECTORY, 2, ATTRADAPTER, ERR_WRONGUSAGE, 0},
        {"a folder of the applet", KS_TYPE_DIRECTORY, 3, ATTRADAPTER, ERR_WRONGUSAGE, 0},
        {"not a directory attribute", KS_TYPE_DIRECTORY, 1, ATTRMODE, ERR_UNKNOWNATTR, 0},
        {"the look-up comes first", KS_TYPE_DIRECTORY, 9, ATTRMODE, ERR_FINDDIR, 0},
    });
}

TEST_F(DosAttributes, StepwiseOperationsHaveNoAttributes) {
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    File("dir/1", "x");
    // With "async" set the command returns a handle to an operation and leaves it pending, so
    // there is a live object to query until it is cancelled below.
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("dir")}, [](vmstateinfo *S) { SetFieldInt(S, "async", 1); }), 0);
    void *handle = vm_ToUserdata(L, 1);
    Check({
        {"a live operation", KS_TYPE_ASYNCOBJ, handle, ATTRTYPE, ERR_UNKNOWNATTR, 0},
        {"no operation 4", KS_TYPE_ASYNCOBJ, 4, ATTRTYPE, ERR_FINDASYNCOBJ, 0},
    });
    ASSERT_EQ(Call("cancelasyncoperation", {handle}), 0);
    EXPECT_EQ(Attribute(KS_TYPE_ASYNCOBJ, handle, ATTRTYPE), ERR_FINDARRAY);
}

} // namespace
