// The plugin loader and manager with real plugins (tests/plugins, written in C): the identity,
// version and capability checks, binding, the folder scan, loading on demand, the installed
// commands and constants, saver formats, loader chains, the function table and shutdown.
#include "core/applet/declarations.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/assembled_chunk.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "core/vmstate_fixture.h"
#include "platform/tempdir.h"
#include "vm/vm_aux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// KS_TEST_PLUGIN_DIR holds the built plugins; the name must carry its .ksp extension and, where
// there is one, the leading underscore.
std::string PluginFile(const std::string &name) { return std::string(KS_TEST_PLUGIN_DIR) + "/" + name; }

// The code alone does not hold the file name or version that the text shows: they come from the
// failure that was reported before. So ask for the message right after the failing call, before
// another error can replace its argument.
std::string Message(int code) {
    char text[1024];
    FormatErrorMessage(code, text, sizeof text);
    return text;
}

// Each test gets an empty plugin manager, a private folder and the trace file the plugins write.
class PluginTest : public VmStateTest {
protected:
    // The log variable and the function table have to be in place before a test loads its first
    // plugin: plugins write their trace to the file named there, and without the table a load ends
    // in ERR_LOADPLUGIN.
    void SetUp() override {
        VmStateTest::SetUp();
        log_ = dir_ / "trace.log";
        setenv("KSPTEST_LOG", log_.c_str(), 1);
        // Quiet keeps the folder scan from printing its progress; the scan test switches this off
        // while it captures the output.
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        SetPluginApiTable(GetPluginApi());
    }
    // The order matters. Library plugins get their freelibrary call while they are still loaded
    // and the state is alive, then FreeLoaderChains unloads them, which runs their close function.
    // The log variable goes after that, so the closing calls can still be traced.
    void TearDown() override {
        FreePluginLibraries(L);
        FreeLoaderChains();
        unsetenv("KSPTEST_LOG");
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        VmStateTest::TearDown();
    }
    // Returns the whole log since the test began, so expected texts must include the records of
    // earlier loads in the same test. It is empty as long as no plugin function has run.
    std::string Trace() const { return TempDir::Read(log_); }
    // A copy of a built plugin under another file name in the test's folder.
    std::string CopyAs(const std::string &plugin, const std::string &name, const std::string &folder = "") {
        // An empty folder argument stands for the test's own folder.
        std::string target = (folder.empty() ? dir_.path() : folder) + "/" + name;
        TempDir::Write(target, TempDir::Read(PluginFile(plugin)));
        // Sets the mode outright, so that the result does not hang on the umask: the loader
        // refuses a file that others could write.
        chmod(target.c_str(), 0755);
        return target;
    }
    // Without a handle pointer the plugin is unloaded at once, so its close record is in the trace
    // when Load returns. With one, the plugin stays loaded and the caller has to pass the handle
    // to UnloadPluginHandle or leave it to the cleanup. A failed load leaves h null, and there is
    // nothing to unload.
    int Load(const std::string &path, pluginhandleinfo **handle = nullptr) {
        pluginhandleinfo *h = nullptr;
        uint32_t caps = 0;
        int err = LoadPluginHandle(path.c_str(), &caps, &h);
        if (handle)
            *handle = h;
        else if (h)
            UnloadPluginHandle(h);
        return err;
    }
    // Reads the program's first result from the top of the stack as a number. On an error *result
    // keeps its old value; the stack is emptied in both cases, so calls can follow one another.
    int CallGlobal(const char *program, double *result) {
        int err = RunAssembledChunk(L, program);
        if (!err && result) *result = vm_ToNumber(L, -1);
        vm_SetTop(L, 0);
        return err;
    }
    TempDir dir_;
    std::string log_;
};

} // namespace

// ---- The loader ----

TEST_F(PluginTest, LoaderChecksRefuseWithTheirCodeAndArgument) {
    // One plugin file for each outcome; code 0 means that it loads, and its message is null
    // because there is no text to compare.
    struct Case {
        const char *file;
        int code;
        const char *message;
    } cases[] = {
        {"kspwrongname.ksp", ERR_LOADPLUGIN, "Error loading plugin \"kspwrongname.ksp\"!"},
        {"default.ksp", ERR_LOADPLUGIN, "Error loading plugin \"default.ksp\"!"},
        {"kspnewer.ksp", ERR_NEWKSPLUGIN, "This plugin requires at least Kestrelle 9.2!"},
        {"kspfailinit.ksp", ERR_LOADPLUGIN, "Error loading plugin \"kspfailinit.ksp\"!"},
        {"kspnocaps.ksp", ERR_PLUGINTYPE, "Plugin type not recognized! (0)"},
        {"kspnosym.ksp", ERR_PLUGINSYMBOL, "Error loading plugin symbol: GetFormatName"},
        {"kspv91.ksp", 0, nullptr},
        {"kspv85.ksp", 0, nullptr},
        {"kspextonly.ksp", 0, nullptr},
        {"_kspunder.ksp", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        int err = Load(PluginFile(c.file));
        EXPECT_EQ(err, c.code);
        if (c.message) {
            EXPECT_EQ(Message(err), c.message);
        }
    }
}

// SetUp has installed the table, so the test takes it away first. The same file loads once the
// table is back, which shows that the missing table was the reason for the refusal.
TEST_F(PluginTest, NoPluginLoadsBeforeStartUpInstallsTheFunctionTable) {
    SetPluginApiTable(nullptr);
    EXPECT_EQ(Load(PluginFile("ksptest.ksp")), ERR_LOADPLUGIN);
    SetPluginApiTable(GetPluginApi());
    EXPECT_EQ(Load(PluginFile("ksptest.ksp")), 0);
}

TEST_F(PluginTest, ClosePluginRunsOnlyAfterASuccessfulInit) {
    EXPECT_EQ(Load(PluginFile("kspnosym.ksp")), ERR_PLUGINSYMBOL);
    EXPECT_EQ(Load(PluginFile("kspfailinit.ksp")), ERR_LOADPLUGIN);
    EXPECT_EQ(Load(PluginFile("kspwrongname.ksp")), ERR_LOADPLUGIN);
    // The three refusals come at different points. kspnosym and the wrongly named plugin finish
    // their init and are refused afterwards, so they are closed again; kspfailinit reports failure
    // from init itself and gets no close. The third one traces the name it gives itself,
    // somethingelse, not its file name.
    EXPECT_EQ(Trace(), "init kspnosym\nclose kspnosym\n"
                       "init kspfailinit\n"
                       "init somethingelse\nclose somethingelse\n");
}

// One leading underscore is dropped and case is ignored: _KSPTEST.ksp becomes ksptest and matches.
// __ksptest.ksp keeps one underscore after that and does not match. A missing file fails earlier,
// with ERR_DLOPEN, as there is no module name to compare.
TEST_F(PluginTest, TheFileNameWithoutUnderscoreMustBeTheModuleName) {
    EXPECT_EQ(Load(CopyAs("ksptest.ksp", "_KSPTEST.ksp")), 0);
    EXPECT_EQ(Load(CopyAs("ksptest.ksp", "other.ksp")), ERR_LOADPLUGIN);
    EXPECT_EQ(Load(CopyAs("ksptest.ksp", "__ksptest.ksp")), ERR_LOADPLUGIN);
    EXPECT_EQ(Load(dir_ / "missing.ksp"), ERR_DLOPEN);
}

TEST_F(PluginTest, PluginsThatOtherUsersCouldWriteAreRefused) {
    std::string shared = dir_ / "shared";
    // A folder of its own lets the test change the folder's mode without touching the rest of the
    // test's files.
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    std::string path = CopyAs("ksptest.ksp", "ksptest.ksp", shared);
    EXPECT_EQ(Load(path), 0);

    // 0666 gives group and others the write bit, which is enough for a refusal even though the
    // folder is still closed to them.
    chmod(path.c_str(), 0666);
    EXPECT_EQ(Load(path), ERR_DLOPEN);
    EXPECT_NE(Message(ERR_DLOPEN).find("writable by other users"), std::string::npos);
    chmod(path.c_str(), 0755);

    // The file is back at 0755 here, so the refusal comes from the folder alone: whoever can write
    // the folder could swap the file.
    chmod(shared.c_str(), 0777);
    EXPECT_EQ(Load(path), ERR_DLOPEN);
    // A sticky folder lets no one else replace the owner's file.
    chmod(shared.c_str(), 01777);
    EXPECT_EQ(Load(path), 0);
}

TEST_F(PluginTest, TruncatedPluginsAndLinksInOpenFoldersAreRefused) {
    std::string whole = TempDir::Read(PluginFile("ksptest.ksp"));
    std::string cut = dir_ / "ksptest.ksp";
    // The first 5000 bytes keep the start of a library but lose its end, so the loader has to
    // notice the missing rest and not just check the beginning.
    TempDir::Write(cut, whole.substr(0, 5000));
    chmod(cut.c_str(), 0755);
    EXPECT_EQ(Load(cut), ERR_DLOPEN);
    EXPECT_EQ(Message(ERR_DLOPEN), "Cannot load plugin: " + cut + " is no complete library for this system");

    // A link found in a folder that everyone can write leads wherever others like.
    TempDir::Write(cut, whole);
    // The link gets a folder apart from its target's, so that the two folders can have different
    // modes.
    std::string open = dir_ / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    std::string link = open + "/ksptest.ksp";
    ASSERT_EQ(symlink(cut.c_str(), link.c_str()), 0);
    EXPECT_EQ(Load(link), 0);
    // The target and its folder stay as they were; just the folder that holds the link is opened.
    // The load now fails, so the loader looks at the place where the link lies as well as at the
    // file it leads to.
    chmod(open.c_str(), 0777);
    EXPECT_EQ(Load(link), ERR_DLOPEN);
    EXPECT_NE(Message(ERR_DLOPEN).find("writable by other users"), std::string::npos);
}

TEST_F(PluginTest, ImageLoadersJoinTheirChainUnlessNamedOnly) {
    pluginhandleinfo *image = nullptr, *named = nullptr;
    // Both handles are kept, because a plugin has to stay loaded to be found by the walks below.
    ASSERT_EQ(Load(PluginFile("kspimage.ksp"), &image), 0);
    ASSERT_EQ(Load(PluginFile("kspimagenamed.ksp"), &named), 0);
    // The descriptor of the plugin that loads by name carries 1 here, and the walk below passes it
    // by although it has been loaded like the other one.
    EXPECT_EQ(named->descriptor->extensions[2], 1u);

    std::vector<std::string> found;
    // The walk keeps its position between calls: NextLoaderPlugin answers 3 and sets current for a
    // plugin found, and 0 at the end. That is why the later checks start again with a fresh
    // structure.
    loaderwalkinfo walk = {PLUGINCAPS_IMAGE, 0, 1, nullptr, 0, nullptr};
    while (NextLoaderPlugin(&walk, nullptr) == 3) found.push_back(walk.current->modulename);
    EXPECT_EQ(found, std::vector<std::string>{"kspimage"});

    // A disabled plugin is skipped; a token that names another plugin admits none.
    SetPluginDisabled(image->descriptor, 1);
    loaderwalkinfo again = {PLUGINCAPS_IMAGE, 0, 1, nullptr, 0, nullptr};
    EXPECT_EQ(NextLoaderPlugin(&again, nullptr), 0);
    // The plugin is enabled again, so that the empty result of the next walk can only come from
    // its token list.
    SetPluginDisabled(image->descriptor, 0);
    loaderwalkinfo other = {PLUGINCAPS_IMAGE, 0, 1, nullptr, 0, nullptr};
    EXPECT_EQ(NextLoaderPlugin(&other, "inbuilt|kspzzz"), 0);

    // Unloading takes a plugin out of its chains.
    UnloadPluginHandle(image);
    UnloadPluginHandle(named);
    loaderwalkinfo gone = {PLUGINCAPS_IMAGE, 0, 1, nullptr, 0, nullptr};
    EXPECT_EQ(NextLoaderPlugin(&gone, nullptr), 0);
}

TEST_F(PluginTest, ChainsTakeOnlyTheirCapabilities) {
    // A zeroed descriptor on the stack stands in a chain without a plugin file behind it.
    plugindescinfo d = {};
    // Library plugins have no loader chain, so this capability is refused, while sound is
    // accepted. Adding the same descriptor a second time is no error either, and one removal at
    // the end of the test is enough to empty the chain.
    EXPECT_EQ(AddLoaderPlugin(&d, PLUGINCAPS_LIBRARY), ERR_WRONGUSAGE);
    EXPECT_EQ(AddLoaderPlugin(&d, PLUGINCAPS_SOUND), 0);
    EXPECT_EQ(AddLoaderPlugin(&d, PLUGINCAPS_SOUND), 0);
    SetLoaderFlags(&d, PLUGINCAPS_SOUND, 6);
    // Flags for a capability without a chain are ignored: the sound flags still read 6 afterwards,
    // not 9.
    SetLoaderFlags(&d, PLUGINCAPS_LIBRARY, 9);
    EXPECT_EQ(d.loaderflags[PLUGINCHAIN_SOUND], 6u);
    // Plugins whose loader flags meet the walk's flags wait until they are required.
    loaderwalkinfo walk = {PLUGINCAPS_SOUND, 2, 1, nullptr, 0, nullptr};
    // The plugin has loader flags 6 and the walk has 2. 6 & 2 is 2, not zero, so the plugin is
    // passed over until required is set below.
    EXPECT_EQ(NextLoaderPlugin(&walk, nullptr), 0);
    d.required = 1;
    d.modulename = "x";
    loaderwalkinfo required = {PLUGINCAPS_SOUND, 2, 1, nullptr, 0, nullptr};
    EXPECT_EQ(NextLoaderPlugin(&required, nullptr), 3);
    // The chain refers to the descriptor itself, as the change of required above shows. It must
    // leave the chain before the test ends and d goes out of scope.
    RemoveLoaderPlugin(&d, PLUGINCAPS_SOUND);
    loaderwalkinfo empty = {PLUGINCAPS_SOUND, 0, 1, nullptr, 0, nullptr};
    EXPECT_EQ(NextLoaderPlugin(&empty, nullptr), 0);
}

// ---- The manager ----

TEST_F(PluginTest, TheScanLoadsListsAndReportsFailuresOnly) {
    CopyAs("ksptest.ksp", "ksptest.ksp");
    CopyAs("_kspunder.ksp", "_kspunder.ksp");
    CopyAs("kspnewer.ksp", "kspnewer.ksp");
    TempDir::Write(dir_ / "notes.txt", "not a plugin");
    // A folder with the plugin extension must be neither counted nor loaded.
    ASSERT_EQ(mkdir((dir_ / "folder.ksp").c_str(), 0755), 0);

    int count = 0;
    // With a count pointer the scan just counts: ksptest, _kspunder and kspnewer make 3, while no
    // node is made and no plugin function runs.
    EXPECT_EQ(ScanPluginDirectory(dir_.path().c_str(), nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(GetPluginNodes(), nullptr);
    EXPECT_EQ(Trace(), "");

    SetRuntimeAttr(L, RTATTR_QUIET, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScanPluginDirectory(dir_.path().c_str(), nullptr, nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Loading plugin ksptest.ksp...done\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "Loading plugin kspnewer.ksp...failed\n(Reason: This plugin requires at least Kestrelle 9.2!)\n"),
        std::string::npos)
        << out;
    // The plugin with the underscore is put on the list without a load and without a word in the
    // output.
    EXPECT_EQ(out.find("kspunder"), std::string::npos) << out;

    std::vector<std::string> nodes;
    // A plus marks a loaded plugin, a minus one that is just listed. The underscore is gone from
    // the node's name, and kspnewer, which failed, leaves no node behind.
    for (pluginnodeinfo *n = GetPluginNodes(); n; n = n->next)
        nodes.push_back(std::string(n->name) + (n->handle ? "+" : "-"));
    // The order in which a folder's entries are read is not fixed, so the names are sorted before
    // they are compared.
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"ksptest.ksp+", "kspunder.ksp-"}));

    // A second scan finds every plugin known.
    SetRuntimeAttr(L, RTATTR_QUIET, 1);
    EXPECT_EQ(ScanPluginDirectory(dir_.path().c_str(), nullptr, nullptr), 0);
    // The first and the last place of the text are the same, so init has run once over both scans.
    EXPECT_EQ(Trace().find("init ksptest"), Trace().rfind("init ksptest"));
}

TEST_F(PluginTest, SkipListsListWithoutLoading) {
    CopyAs("ksptest.ksp", "ksptest.ksp");
    CopyAs("kspv91.ksp", "kspv91.ksp");
    // The literal's own terminator follows the written zero, so the list is one entry and then an
    // empty one that ends it. The star matches every plugin.
    const char all[] = "*\0";
    EXPECT_EQ(ScanPluginDirectory(dir_.path().c_str(), all, nullptr), 0);
    EXPECT_EQ(Trace(), "");
    int listed = 0;
    // Counts the nodes without a handle; both files are known, yet neither has been loaded.
    for (pluginnodeinfo *n = GetPluginNodes(); n; n = n->next) listed += n->handle == nullptr;
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(GetPluginList(), nullptr);
    // Forgets the listed nodes. Otherwise the next scan would find both plugins known and not
    // decide about them again.
    FreeLoaderChains();

    // The entry has no extension and is in capitals, and still keeps ksptest.ksp from loading;
    // kspv91 is not on the list and loads.
    const char one[] = "KSPTEST\0";
    EXPECT_EQ(ScanPluginDirectory(dir_.path().c_str(), one, nullptr), 0);
    EXPECT_EQ(Trace(), "init kspv91\n");
}

TEST_F(PluginTest, AListedPluginLoadsWhenFirstRequired) {
    CopyAs("_kspunder.ksp", "_kspunder.ksp");
    ASSERT_EQ(ScanPluginDirectory(dir_.path().c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(Trace(), "");

    // The tags form a list linked by hand, a number first and then a string, so the trace can show
    // both kinds and their order. They live on the stack, which is enough for the length of the
    // call.
    requiretaginfo smooth = {};
    smooth.name = const_cast<char *>("smooth");
    smooth.number = 1;
    requiretaginfo title = {};
    title.name = const_cast<char *>("title");
    title.isstring = 1;
    title.text = const_cast<char *>("x y");
    smooth.next = &title;
    uint32_t flags = 0;
    // The name is given in capitals, with the extension and without the underscore of the file,
    // and still finds the listed node. The two numbers are the version and revision asked for.
    EXPECT_EQ(RequirePluginProtected(L, "KSPUNDER.ksp", 1, 1, &smooth, &flags), 0);
    EXPECT_EQ(flags, uint32_t(PLUGINREQFLAG_SMOOTHSCALE));
    // Requiring a listed plugin runs the whole sequence: load and init, then the library's
    // initialisation, then the require call with the version, and last the tags in list order.
    EXPECT_EQ(Trace(), "init kspunder\ninitlibrary kspunder\nrequire 1.1 kspunder\ntag smooth=1 kspunder\n"
                       "tag title='x y' kspunder\n");

    // Its commands and constants are installed; a second requirement does not call it again.
    double sum = 0;
    // CALL and RETURN take their counts one too high: 3 stands for two arguments and 2 for one
    // result. The global exists although this test never calls RegisterPluginFormats, so the
    // requirement itself installed it.
    EXPECT_EQ(CallGlobal(".function\n GETGLOBAL r0 \"kspunderadd\"\n LOADCONST r1 2\n LOADCONST r2 40\n"
                         " CALL r0 3 2\n RETURN r0 2\n.end\n",
                         &sum),
              0);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(RequirePluginProtected(L, "kspunder", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Trace().find("require"), Trace().rfind("require"));
}

TEST_F(PluginTest, RequiringWhatIsMissingOrTooOldNamesIt) {
    // Version 0.0 asks for no particular version, and the message then names the file without a
    // number.
    EXPECT_EQ(RequirePluginProtected(L, "nothere", 0, 0, nullptr, nullptr), ERR_REQUIREPLUGIN);
    EXPECT_EQ(Message(ERR_REQUIREPLUGIN), "This program requires nothere.ksp!");

    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("ksptest.ksp").c_str(), 1, &node), 0);
    // Loading a known plugin again is answered with a code of its own, not treated as a failure to
    // load.
    EXPECT_EQ(LoadPluginFile(PluginFile("ksptest.ksp").c_str(), 1, &node), KS_PLUGIN_KNOWN);
    EXPECT_EQ(RequirePluginProtected(L, "ksptest", 2, 0, nullptr, nullptr), ERR_REQUIREPLUGIN);
    EXPECT_EQ(Message(ERR_REQUIREPLUGIN), "This program requires ksptest.ksp 2.0!");
    // The plugin satisfies 1.2 but not 1.3, so the revision counts when the version is equal.
    // Version 2 above fails before the revision can matter.
    EXPECT_EQ(RequirePluginProtected(L, "ksptest", 1, 3, nullptr, nullptr), ERR_REQUIREPLUGIN);
    EXPECT_EQ(RequirePluginProtected(L, "ksptest.ksp", 1, 2, nullptr, nullptr), 0);
}

TEST_F(PluginTest, ALibraryPluginsCommandsAndConstantsReachScripts) {
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("ksptest.ksp").c_str(), 1, &node), 0);
    // The installation needs a state and may raise errors in it, so it runs inside the fixture's
    // protected call.
    ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
    EXPECT_TRUE(node->handle->descriptor->libraryinitialised);

    double sum = 0;
    EXPECT_EQ(CallGlobal(".function\n GETGLOBAL r0 \"ksptestadd\"\n LOADCONST r1 1.5\n LOADCONST r2 2\n"
                         " CALL r0 3 2\n RETURN r0 2\n.end\n",
                         &sum),
              0);
    EXPECT_EQ(sum, 3.5);
    // Errors raised through the plugin's C frames reach the protected call.
    EXPECT_EQ(CallGlobal(".function\n GETGLOBAL r0 \"ksptestadd\"\n LOADCONST r1 \"x\"\n CALL r0 2 1\n "
                         "RETURN r0 1\n.end\n",
                         nullptr),
              ERR_NUMEXPECTED);
    EXPECT_EQ(CallGlobal(".function\n GETGLOBAL r0 \"ksptestfail\"\n LOADCONST r1 1234\n CALL r0 2 1\n "
                         "RETURN r0 1\n.end\n",
                         nullptr),
              1234);

    const char *text = nullptr;
    double number = 0;
    // One look-up serves both kinds of constant: a number comes back through the last argument, a
    // string through the one before it.
    EXPECT_EQ(vm_FindConstant(L, "KSPTEST_ANSWER", &text, &number), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(vm_FindConstant(L, "ksptest_greeting", &text, &number), 1);
    EXPECT_STREQ(text, "hello");
    // The command table is registered under "plugin" for the error reporter.
    vm_PushString(L, "ksptestadd");
    vm_GetTable(L, VM_GLOBALSINDEX);
    // The global is named in lower case, but the look-up goes from the function's address to the
    // plugin's command table and returns the spelling used there.
    EXPECT_STREQ(FindCommandName(vm_ToNativeFunction(L, -1)), "ksptestAdd");
    vm_SetTop(L, 0);

    // Does by hand what TearDown does, to see the trace of the shutdown; TearDown then finds
    // nothing left to free. The order gives freelibrary before close.
    FreePluginLibraries(L);
    FreeLoaderChains();
    EXPECT_EQ(Trace(), "init ksptest\ninitlibrary ksptest\nfreelibrary ksptest\nclose ksptest\n");
    // The unloaded plugin's table is no longer looked at: the look-up once read its unmapped memory.
    EXPECT_EQ(FindRegisteredCommandName("ksptestAdd"), nullptr);
    EXPECT_EQ(FindCommandName(nullptr), nullptr);
}

TEST_F(PluginTest, SaverFormatsBecomeConstantsAndATable) {
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("kspsaver.ksp").c_str(), 1, &node), 0);
    ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
    const pluginsaverformatinfo *table = node->handle->descriptor->imagesavers;
    ASSERT_NE(table, nullptr);
    // The saver's formats get consecutive ids from 1000 on, in table order: 1000, 1001 and 1002.
    // The entries after them stay zero, and a zero id marks the end.
    for (int i = 0; i < 3; i++) EXPECT_EQ(table[i].formatid, 1000u + i);
    EXPECT_EQ(table[3].formatid, 0u);
    EXPECT_EQ(table[4].formatid, 0u);
    EXPECT_EQ(table[4].name, nullptr);
    // The loop below overwrites the number at each name, so the check after it sees the last one,
    // IMGFMT_GAMMA with 1002. The text pointer may be null when no string is wanted.
    double number = 0;
    for (const char *name : {"IMGFMT_ALPHA", "imgfmt_beta", "IMGFMT_GAMMA"})
        EXPECT_EQ(vm_FindConstant(L, name, nullptr, &number), 1) << name;
    EXPECT_EQ(number, 1002);
    // Starts at -1, a value that is no table index, so that the 1 for format 1001 must have been
    // written by the look-up.
    int index = -1;
    EXPECT_EQ(FindSaverPlugin(1001, PLUGINCAPS_SAVEIMAGE, &index), node->handle->descriptor);
    EXPECT_EQ(index, 1);
    // The id alone is not enough: the plugin saves images, so asking for the same id as an
    // animation format finds nothing.
    EXPECT_EQ(FindSaverPlugin(1001, PLUGINCAPS_SAVEANIM, nullptr), nullptr);
    SetPluginDisabled(node->handle->descriptor, 1);
    EXPECT_EQ(FindSaverPlugin(1001, PLUGINCAPS_SAVEIMAGE, nullptr), nullptr);
}

TEST_F(PluginTest, ThePluginListEndsAtTheLastLoadedPlugin) {
    EXPECT_EQ(GetPluginList(), nullptr);
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("kspv91.ksp").c_str(), 1, &node), 0);
    ASSERT_EQ(LoadPluginFile(PluginFile("kspv85.ksp").c_str(), 1, &node), 0);
    // The 0 in place of 1 does not keep the plugin from loading: it appears in the list below,
    // underscore or not.
    ASSERT_EQ(LoadPluginFile(PluginFile("_kspunder.ksp").c_str(), 0, &node), 0);
    CopyAs("ksptest.ksp", "_ksptest.ksp");
    // Two zero bytes make a skip list without entries. The copy of ksptest is put on the list
    // because of its underscore and not loaded.
    const char none[] = "\0";
    ASSERT_EQ(ScanPluginDirectory(dir_.path().c_str(), none, nullptr), 0);
    pluginlistinfo *list = GetPluginList();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (pluginlistinfo *e = list; e; e = e->next) names.push_back(e->descriptor->modulename);
    // The list follows the order of loading and leaves out ksptest, which has a node but no
    // handle.
    EXPECT_EQ(names, (std::vector<std::string>{"kspv91", "kspv85", "kspunder"}));
    // GetPluginList builds the list for its caller, who has to give it back.
    FreePluginList(list);

    // The scan was not given the node variable, so it still points at the last plugin loaded by
    // name, kspunder.
    plugindescinfo *d = node->handle->descriptor;
    EXPECT_EQ(FindPluginNode(d), node);
    int value = 0;
    SetPluginUserValue(d, &value);
    EXPECT_EQ(GetPluginUserValue(d), &value);
    // File types are kept in the order they were added, and a missing MIME type stays null instead
    // of being filled in.
    EXPECT_EQ(AddPluginFileType(d, 1, "Test", nullptr, "tst|test", 7, 1), 1);
    EXPECT_EQ(AddPluginFileType(d, 2, "Other", "image/x-other", "oth", 0, 0), 1);
    ASSERT_NE(d->filetypes, nullptr);
    EXPECT_STREQ(d->filetypes->extensions, "tst|test");
    EXPECT_EQ(d->filetypes->mimetype, nullptr);
    EXPECT_STREQ(d->filetypes->next->mimetype, "image/x-other");
}

// ---- The function table ----

TEST_F(PluginTest, TheFunctionTableKeepsItsVersionAndSlots) {
    const pluginapiinfo *api = GetPluginApi();
    EXPECT_EQ(api->version, 9u);
    EXPECT_EQ(api->revision, 1u);
    // The pointers to the sub-tables lie one after the other from crtbase on, so they can be read
    // as an array. Plugins rely on this layout: a sub-table inserted or moved would shift the
    // index 8 of vmbase.
    const void *const *roots = reinterpret_cast<const void *const *>(&api->crtbase);
    EXPECT_EQ(roots[8], api->vmbase);
    EXPECT_EQ(api->vmbase->vm_GetTop, &vm_GetTop);
}

// Every slot of the sixteen sub-tables points somewhere, in the table as plugins see it and in the
// defaults that the layers' cleanups put back; the built-in fonts have sizes 0 until they exist.
TEST_F(PluginTest, NoSlotOfTheFunctionTableIsNull) {
    for (const pluginapiinfo *api : {GetPluginApi(), GetPluginApiDefaults()}) {
        const void *const *roots = reinterpret_cast<const void *const *>(&api->crtbase);
        // Slot counts of the sub-tables in their order; the built-in fonts (9) hold data.
        const size_t counts[16] = {59, 57, 39, 39, 3, 4, 1, 38, 79, 0, 15, 25, 5, 4, 21, 6};
        // Slots are compared through the raw pointers because their types differ. Sub-table 9 has
        // the count 0, so just its own pointer is checked here and its data after the loop.
        for (int t = 0; t < 16; t++) {
            ASSERT_NE(roots[t], nullptr) << t;
            const void *const *slots = static_cast<const void *const *>(roots[t]);
            for (size_t i = 0; i < counts[t]; i++)
                EXPECT_NE(slots[i], nullptr) << "sub-table " << t << " slot " << i;
        }
    }
    const plugindefaultfontbase *fonts = GetPluginApiDefaults()->defaultfontbase;
    for (int i = 0; i < 3; i++) EXPECT_EQ(fonts->size[i], 0u) << i;
}

// The stubs of slots whose subsystem is not there answer failure the way their function does.
TEST_F(PluginTest, EveryStubAnswersItsFailureValue) {
    using anyfn =
        intptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
    const pluginapiinfo *api = GetPluginApiDefaults();
    // Calls a slot by its number, whatever its real signature is, with more arguments than the
    // stubs need. The answer is cut to int, so a null pointer and a 0 read alike.
    auto call = [](const void *table, size_t slot) {
        anyfn fn;
        // Turns the slot number into a byte offset, with 8-byte pointers slot 3 into 24, and
        // copies the pointer found there.
        memcpy(&fn, static_cast<const char *>(table) + slot * sizeof(void *), sizeof fn);
        // The first argument doubles as a character (case mappings) and the second as an error
        // code (the error handler's caller): those stubs answer them unchanged.
        return int(fn(0x41, 1234, 0, 0, 0, 0, 0, 0));
    };
    // Groups the slots that share an answer, so a sub-table whose functions fail in different ways
    // takes several rows. A new slot belongs in the row with the value its function gives on
    // failure.
    struct Row {
        const char *table;
        const void *base;
        std::vector<size_t> slots;
        int answer;
    } rows[] = {
        {"graphics: NULL or 0",
         api->gfxbase,
         {0,  1,  2,  4,  5,  6,  7,  14, 15, 16, 17, 18, 20, 21, 22,
          23, 24, 25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36, 37, 38},
         0},
        {"graphics: error codes", api->gfxbase, {8, 9, 10, 11, 12, 13, 19, 29}, ERR_UNIMPLCMD},
        {"sound", api->audiobase, {0, 1}, 0},
        {"sound: its adapter", api->audiobase, {2}, ERR_UNIMPLCMD},
        {"requesters", api->requesterbase, {0, 1, 2}, 0},
        {"requesters: their adapter", api->requesterbase, {3}, ERR_UNIMPLCMD},
        {"fonts", api->fontbase, {0}, 0},
        {"FreeType: error codes",
         api->freetypebase,
         {0, 1, 2, 3, 4, 5, 6, 10, 12, 13, 18, 19, 20, 23, 25, 28, 29, 30, 32, 33, 36, 37},
         7},
        {"FreeType: values",
         api->freetypebase,
         {7, 8, 9, 11, 14, 15, 16, 17, 21, 22, 24, 26, 27, 31, 34, 35},
         0},
        {"Unicode: counts and offsets", api->unicodebase, {0, 17, 18}, -1},
        {"Unicode: case mappings", api->unicodebase, {3, 4}, 0x41},
        {"Unicode: tests", api->unicodebase, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20}, 0},
        {"utilities", api->utilitybase, {0, 1, 3}, 0},
        {"system: encodings, paths", api->sysbase, {41, 42, 53}, 0},
        {"system: satellite input", api->sysbase, {16}, ERR_UNIMPLCMD},
        {"system: the script's error handler", api->sysbase, {50}, 1234},
        {"files: virtual files", api->dosbase, {29, 36, 37, 38}, 0},
        {"files: saving memory", api->dosbase, {28}, ERR_UNIMPLCMD},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.table);
        for (size_t slot : row.slots) EXPECT_EQ(call(row.base, slot), row.answer) << "slot " << slot;
    }
    // The buffer starts with a character in it, so the empty string afterwards shows that the stub
    // wrote the terminator and did not just return.
    char date[8] = "x";
    reinterpret_cast<void (*)(char *, size_t)>(api->sysbase->FormatCurrentDate)(date, sizeof date);
    EXPECT_STREQ(date, "");
}

TEST_F(PluginTest, FunctionTableWrappers) {
    const pluginapiinfo *api = GetPluginApi();
    // Empty input answers 0xFFFFFFFF, where the common CRC-32 gives 0; the nine digits below give
    // the usual check value of CRC-32.
    EXPECT_EQ(api->utilitybase->api_Crc32("", 0), 0xFFFFFFFFu);
    EXPECT_EQ(api->utilitybase->api_Crc32("123456789", 9), 0xCBF43926u);

    // The two times are one year apart, 1971 and 1970. Both calls return the same buffer, so the
    // second overwrites the first and a reads 70 as well; a plugin must copy the result if it
    // wants to keep it.
    time_t t1 = 86400 * 365, t2 = 0;
    plugintimeinfo *a = api->crtbase->api_GmTime(&t1);
    plugintimeinfo *b = api->crtbase->api_GmTime(&t2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->year, 70);
    EXPECT_EQ(b->size, 64u);
    EXPECT_EQ(api->crtbase->api_MkTime(nullptr), -1);

    pluginstatinfo st = {};
    EXPECT_EQ(api->crtbase->api_Stat(dir_.path().c_str(), nullptr), -1);
    ASSERT_EQ(api->crtbase->api_Stat(dir_.path().c_str(), &st), 0);
    // The test's folder is private to its owner, so no bits for group or others appear beside the
    // directory bit.
    EXPECT_EQ(st.protection,
              PLUGINPROT_DIRECTORY | PLUGINPROT_OWNER_READ | PLUGINPROT_OWNER_WRITE | PLUGINPROT_OWNER_EXEC);

    char buffer[64];
    // Seventeen significant digits are enough to read the same double back, which is why 0.1 shows
    // its rounding error.
    api->crtbase->api_FormatDouble(buffer, 0.1);
    EXPECT_STREQ(buffer, "0.10000000000000001");
    EXPECT_EQ(api->crtbase->api_StrCaseCmp("Hello", "hELLO"), 0);
    EXPECT_EQ(api->crtbase->api_StrNCaseCmp("Hello world", "hELLO there", 5), 0);
    // An array and not a pointer to a literal, because both case functions change the text in
    // place; the second one works on the result of the first.
    char text[] = "MiXeD";
    EXPECT_STREQ(api->crtbase->api_StrLower(text), "mixed");
    EXPECT_STREQ(api->crtbase->api_StrUpper(text), "MIXED");

    void *mem = api->sysbase->api_AllocMem(16, 1);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(memcmp(mem, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
    api->sysbase->api_FreeMem(mem);

    // Files through the runtime's own streams; the API mode without bit 3 lets adapters serve.
    std::string file = dir_ / "data.bin";
    filestreaminfo *out = api->dosbase->api_OpenFile(file.c_str(), PLUGINOPEN_WRITE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(api->dosbase->WriteFileStream(out, "abc", 3), 3);
    // Closed before the file is examined, so that the three bytes are in it when its size is read.
    api->dosbase->CloseFileStream(out);
    pluginfileinfo info = {};
    ASSERT_EQ(api->dosbase->api_ExamineByName(file.c_str(), 0, &info), 1);
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.size, 3);
    EXPECT_NE(std::string(info.path).find("data.bin"), std::string::npos);
    // With this flag the path and the comment are allocated for the caller, who frees both with
    // the table's own api_FreeMem. The call without it above leaves nothing to free.
    ASSERT_EQ(api->dosbase->api_ExamineByName(file.c_str(), PLUGINEXAMINE_ALLOCATE, &info), 1);
    api->sysbase->api_FreeMem(info.path);
    api->sysbase->api_FreeMem(info.comment);
    EXPECT_EQ(api->dosbase->api_ExamineByName((dir_ / "none").c_str(), 0, &info), 0);
}

// ---- Adapters ----

TEST_F(PluginTest, AFileAdapterPluginServesTheFileLayer) {
    const char *name = "kspfiles:anything";
    // No file has this name, so the open fails as long as no adapter is there; the same call
    // succeeds after the load, without any further registration.
    EXPECT_EQ(OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr), nullptr);
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile(PluginFile("kspfiles.ksp").c_str(), 1, &node), 0);

    filestreaminfo *s = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(GetFileStreamAdapterName(s), "kspfiles");
    char text[64] = {};
    // Reads one byte less than the zeroed buffer holds, so the text stays terminated. The
    // adapter's text has 21 characters, fewer than the 63 asked for.
    EXPECT_EQ(ReadFileStream(s, text, sizeof text - 1), 21);
    EXPECT_STREQ(text, "served by the adapter");
    CloseFileStream(s);

    // A loader list that does not admit it, a disabled plugin and an unloaded one serve nothing.
    EXPECT_EQ(OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, "inbuilt"), nullptr);
    s = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, "kspfiles");
    ASSERT_NE(s, nullptr);
    CloseFileStream(s);
    // The stream is closed before the plugin is disabled and later unloaded, since its reads are
    // served by the plugin's code.
    SetPluginDisabled(node->handle->descriptor, 1);
    EXPECT_EQ(OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr), nullptr);
    FreeLoaderChains();
    EXPECT_EQ(OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, nullptr), nullptr);
}
