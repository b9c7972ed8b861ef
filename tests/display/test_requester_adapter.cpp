// The requester front ends with a requester adapter plugin (tests/plugins/kspreq.c, a C shared object
// that records its calls and answers from the environment): the button, mode, type and style codes
// and tag lists it gets, its answers copied into the caller's memory and handed back, the kinds it
// does not take going to the platform, and when it may be installed.
#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/requesters/requesteradapter.h"
#include "display/requesters/requesters.h"
#include "display_adapter_fixture.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Loads the adapter plugin for each test and installs it directly with InstallRequesterAdapter. A
// test sets the plugin's next answer through KSPREQ_ variables, calls a Show function, and then
// reads the calls the plugin received back from the log file.
class RequesterAdapterTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        setenv("KSPTEST_LOG", (dir_ / "trace.log").c_str(), 1);
        SetPluginApiTable(GetPluginApi());
        pluginnodeinfo *node = nullptr;
        ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspreq.ksp").c_str(), 0, &node), 0);
        // Borrowed from the loaded plugin, so it is valid only until TearDown frees the plugin
        // libraries.
        adapter_ = node->handle->descriptor;
        InstallRequesterAdapter(adapter_, 0xFE);
    }
    // The adapter is taken out before FreePluginLibraries, as it points into the plugin. The
    // platform is reset because a test may have set one that lived on its own stack, and the
    // variables are removed because the environment outlasts the test and would answer for the
    // next one.
    void TearDown() override {
        InstallRequesterAdapter(nullptr, 0);
        SetRequesterPlatform(nullptr);
        FreePluginLibraries(L);
        FreeLoaderChains();
        for (const char *name : {"KSPTEST_LOG", "KSPREQ_BUTTON", "KSPREQ_FILE", "KSPREQ_TEXT", "KSPREQ_FONT",
                                 "KSPREQ_STYLE", "KSPREQ_COLOR", "KSPREQ_ERROR"})
            unsetenv(name);
        DisplayLibTest::TearDown();
    }
    std::vector<std::string> Trace() const { return Lines(TempDir::Read(dir_ / "trace.log")); }
    void ClearTrace() const { TempDir::Write(dir_ / "trace.log", ""); }
    TempDir dir_;
    plugindescinfo *adapter_ = nullptr;
};

// The code is a button set combined with 0x20 << icon. The sets seen here are 1 for OK, 2 for OK
// and Cancel, 4 for Yes and No, 8 for Yes, No and Cancel, matched without regard to case. So
// OK|Cancel with icon 2 gives 2 | 0x80 = 0x82. Other texts use 0x10 and travel in tag 2. Tag 1
// carries the argument that stands before the result pointer.
TEST_F(RequesterAdapterTest, ButtonTextsAndIconsMakeTheSystemRequestersCode) {
    const struct {
        const char *buttons;
        int icon;
        const char *call;
    } rows[] = {
        {"", 0, "SystemRequest (nil) Title Body 0x21 tags 1=1"},
        {"ok", 1, "SystemRequest (nil) Title Body 0x41 tags 1=1"},
        {"OK|Cancel", 2, "SystemRequest (nil) Title Body 0x82 tags 1=1"},
        {"yes|no", 3, "SystemRequest (nil) Title Body 0x104 tags 1=1"},
        {"YES|No|cancel", 4, "SystemRequest (nil) Title Body 0x208 tags 1=1"},
        {"Save|Discard|Cancel", 0, "SystemRequest (nil) Title Body 0x30 tags 1=1 2=Save|Discard|Cancel"},
    };
    setenv("KSPREQ_BUTTON", "2", 1);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.buttons);
        ClearTrace();
        int result = -1;
        ASSERT_EQ(ShowSystemRequester(L, nullptr, "Title", "Body", row.buttons, row.icon, 1, &result), 0);
        EXPECT_EQ(result, 2);
        // The whole log is compared, so a second call to the plugin would fail the row as well.
        EXPECT_EQ(Trace(), std::vector<std::string>{row.call});
    }
}

// The plugin answers with full paths joined by semicolons. The folder is taken from the answer,
// not from the start path: the second row starts in /d/ and comes back with /d/e/. The
// match-everything patterns #? and * are not sent as tag 2, while png|jpg is.
TEST_F(RequesterAdapterTest, FileAnswersComeBackAsFolderAndNames) {
    const struct {
        const char *answer; // nullptr: cancelled
        int mode;
        const char *pattern, *path, *file;
        const char *call;
        const char *folder;
        std::vector<std::string> names;
    } rows[] = {
        {"/d/a.png;/d/b.png", 1, "#?", "", "", "FileRequest (nil) T 1 tags 1=1", "/d/", {"a.png", "b.png"}},
        {"/d/e/c.txt",
         0,
         "png|jpg",
         "/d/",
         "c.txt",
         "FileRequest (nil) T 0 tags 1=1 2=png|jpg 3=/d/ 4=c.txt",
         "/d/e/",
         {"c.txt"}},
        {"/s.txt", 2, "*", "", "", "FileRequest (nil) T 2 tags 1=1", "/", {"s.txt"}},
        {nullptr, 1, "", "", "", "FileRequest (nil) T 1 tags 1=1", "", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.call);
        if (row.answer)
            setenv("KSPREQ_FILE", row.answer, 1);
        else
            unsetenv("KSPREQ_FILE");
        ClearTrace();
        filerequestinfo result{};
        ASSERT_EQ(ShowFileRequester(L, nullptr, "T", row.pattern, row.mode, row.path, row.file, 1, &result),
                  0);
        std::vector<std::string> expected{row.call};
        // An answer is handed back to the plugin once, with 0 as the kind for files. A cancelled
        // request has nothing to hand back.
        if (row.answer) expected.push_back("FreeRequest 0");
        EXPECT_EQ(Trace(), expected);
        EXPECT_EQ(result.chosen, row.answer ? 1 : 0);
        EXPECT_EQ(result.count, int32_t(row.names.size()));
        EXPECT_EQ(std::string(result.directory ? result.directory : ""), row.folder);
        std::vector<std::string> names;
        // The names lie one after another, each with its own terminator, so a.png is followed by
        // b.png 6 bytes on. The walk is bounded by count and does not look for an end mark.
        for (const char *n = result.names; n && names.size() < size_t(result.count); n += std::strlen(n) + 1)
            names.push_back(n);
        EXPECT_EQ(names, row.names);
        // Both blocks are the caller's own copies and stay usable after the adapter's answer has
        // been freed.
        ksos_FreeMem(result.directory);
        ksos_FreeMem(result.names);
    }
}

// An answer is name|size|colour, with the colour in decimal: 16711680 is 0xFF0000. A missing size
// or colour gives 0, and a name is cut to 255 characters.
TEST_F(RequesterAdapterTest, FontAnswersFillTheRecordAndMissingFieldsStayAbsent) {
    const std::string longname(300, 'n');
    const struct {
        std::string answer;
        uint32_t style;
        std::string name;
        int32_t size, weight, slant;
        uint32_t colour, bold, italic;
    } rows[] = {
        {"Foo|12|16711680", 0, "Foo", 12, 80, 0, 0xFF0000, 0, 0},
        {"Foo|12", 0, "Foo", 12, 80, 0, 0, 0, 0},
        {"Foo", 0, "Foo", 0, 80, 0, 0, 0, 0},
        {longname + "|9|1", 0, longname.substr(0, 255), 9, 80, 0, 1, 0, 0},
        // The first weight bit and the first slant bit count; bold and italic are flags of their own.
        {"Bar|10|0", 0x40 | 0x80 | 0x1000 | 0x2000 | 0x30000, "Bar", 10, 180, 100, 0, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.answer.substr(0, 20));
        setenv("KSPREQ_FONT", row.answer.c_str(), 1);
        setenv("KSPREQ_STYLE", std::to_string(row.style).c_str(), 1);
        fontrequestinfo record{};
        // A value from before the call: without a weight bit in the style it must still be 80
        // afterwards.
        record.weight = 80;
        ASSERT_EQ(ShowFontRequester(L, nullptr, "F", "Sans", 14, 0, &record), 0);
        EXPECT_EQ(record.name, row.name);
        EXPECT_EQ(record.size, row.size);
        EXPECT_EQ(record.weight, row.weight);
        EXPECT_EQ(record.slant, row.slant);
        EXPECT_EQ(record.color, row.colour);
        EXPECT_EQ(record.bold, row.bold);
        EXPECT_EQ(record.italic, row.italic);
    }
    EXPECT_EQ(Trace().back(), "FreeRequest 3");
    // The log is not cleared between rows, so the front is the first row's call and the back is
    // the last row's release.
    EXPECT_EQ(Trace().front(), "FontRequest (nil) F 0 tags 1=0 2=Sans 3=14");
    // Cancelled: the record stays as it was.
    unsetenv("KSPREQ_FONT");
    fontrequestinfo record{};
    std::strcpy(record.name, "Keep");
    // Cancelling also returns 0, so the untouched record is what tells the caller that no font was
    // picked.
    ASSERT_EQ(ShowFontRequester(L, nullptr, "F", "", 0, 1, &record), 0);
    EXPECT_STREQ(record.name, "Keep");
}

TEST_F(RequesterAdapterTest, TextListAndColourRequestersGetTheirCodesAndTags) {
    setenv("KSPREQ_TEXT", "answer", 1);
    setenv("KSPREQ_BUTTON", "1", 1);
    setenv("KSPREQ_COLOR", "255", 1);
    char *out = nullptr;
    // Type 3 with the flag 1 behind the 5 makes the code 0x14. The 5 travels as tag 3, and the 0
    // in the next call sends no such tag; its unknown type 9 gives code 0.
    ASSERT_EQ(ShowStringRequester(L, nullptr, "S", "B", "12", 3, 5, 1, 1, &out), 0);
    EXPECT_STREQ(out, "answer");
    ksos_FreeMem(out);
    ASSERT_EQ(ShowStringRequester(L, nullptr, "S", "B", "", 9, 0, 0, 1, &out), 0);
    ksos_FreeMem(out);
    ASSERT_EQ(ShowPathRequester(L, nullptr, "P", KSOS_REQ_SAVEMODE, "/x/", 1, &out), 0);
    EXPECT_STREQ(out, "answer");
    ksos_FreeMem(out);
    int chosen = -1;
    ASSERT_EQ(ShowListRequester(L, nullptr, "L", "B", "a", 2, 1, &chosen), 0);
    EXPECT_EQ(chosen, 1);
    // -1 stands for no preselected entry and leaves tag 2 out, as it does for the start colour
    // below.
    ASSERT_EQ(ShowListRequester(L, nullptr, "L", "B", "a", -1, 1, &chosen), 0);
    int32_t colour = 0;
    ASSERT_EQ(ShowColorRequester(L, nullptr, "C", 0x123456, 1, &colour), 0);
    EXPECT_EQ(colour, 255);
    ASSERT_EQ(ShowColorRequester(L, nullptr, "C", -1, 1, &colour), 0);
    // 1193046 is 0x123456 in decimal. Text and path answers are released with their own kinds, 2
    // and 1; list and colour answers are plain numbers, so no release follows them.
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "StringRequest (nil) S B 0x14 tags 1=1 2=12 3=5", "FreeRequest 2",
                           "StringRequest (nil) S B 0 tags 1=1", "FreeRequest 2",
                           "PathRequest (nil) P 1 tags 1=1 2=/x/", "FreeRequest 1",
                           "ListRequest (nil) L B a 0 tags 1=1 2=2", "ListRequest (nil) L B a 0 tags 1=1",
                           "ColorRequest (nil) C 0 tags 1=1 2=1193046", "ColorRequest (nil) C 0 tags 1=1"}));
    // The adapter's errors come back as they are.
    setenv("KSPREQ_ERROR", "1010", 1);
    EXPECT_EQ(ShowPathRequester(L, nullptr, "P", 0, "", 1, &out), 1010);
    // out still held the pointer freed after the earlier path request, so the null must have been
    // stored by this failing call.
    EXPECT_EQ(out, nullptr);
}

// A platform whose requesters only count their calls.
int g_platformCalls;
// Answers 7, which differs from the adapter's 255, so the colour alone shows who was asked.
int CountingColorRequest(vmstateinfo *, displaywindowinfo *, const char *, int32_t, int32_t *colour) {
    g_platformCalls++;
    *colour = 7;
    return 0;
}

// 0x80 is the flag for colours. 0xFE contains it, 0x7E is the same set without it and so reaches
// the platform, and 0x80 alone is enough for the adapter.
TEST_F(RequesterAdapterTest, KindsTheAdapterLacksGoToThePlatform) {
    requesterplatforminfo platform{};
    platform.ColorRequest = CountingColorRequest;
    SetRequesterPlatform(&platform);
    g_platformCalls = 0;
    const struct {
        uint32_t flags;
        int32_t colour;
        int platformcalls;
    } rows[] = {{0xFE, 255, 0}, {0x7E, 7, 1}, {0x80, 255, 0}};
    setenv("KSPREQ_COLOR", "255", 1);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.flags);
        InstallRequesterAdapter(adapter_, row.flags);
        g_platformCalls = 0;
        int32_t colour = 0;
        ASSERT_EQ(ShowColorRequester(L, nullptr, "C", -1, 1, &colour), 0);
        EXPECT_EQ(colour, row.colour);
        EXPECT_EQ(g_platformCalls, row.platformcalls);
    }
}

// Loading the plugin from the running state makes it try to install itself, and it logs the 1518
// it met. The load still succeeds, but no kind is taken over.
TEST_F(RequesterAdapterTest, TheAdapterIsSetOnlyAtStartUpByARequesterAdapter) {
    InstallRequesterAdapter(nullptr, 0);
    ClearTrace();
    ASSERT_EQ(RequirePluginProtected(L, "kspreq", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"SetRequesterAdapter 1518"});
    EXPECT_FALSE(RequesterAdapterTakes(REQADAPTER_FILE));
    // An empty descriptor is no requester adapter, so it is refused even with valid flags.
    plugindescinfo plain{};
    EXPECT_EQ(SetRequesterAdapter(&plain, 0xFE), ERR_WRONGUSAGE);
}

TEST_F(RequesterAdapterTest, TheAskModeAsksThroughTheRequesters) {
    const struct {
        int id;
        const char *button;
        // Button 2 picks the second text and the display opens; 0 is Cancel, which ends
        // OpenDisplay with ERR_USERABORT and leaves the display closed.
        int error;
    } rows[] = {{1, "2", 0}, {2, "0", ERR_USERABORT}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.button);
        setenv("KSPREQ_BUTTON", row.button, 1);
        ClearTrace();
        ASSERT_EQ(Create(row.id, {{"mode", 0, "ask"}, {"title", 0, "Game"}}), 0);
        EXPECT_EQ(WithId("OpenDisplay", row.id), row.error);
        EXPECT_EQ(Display(row.id)->state, row.error ? DISPSTATE_CLOSED : DISPSTATE_OPEN);
        ASSERT_FALSE(Trace().empty());
        EXPECT_EQ(Trace()[0], "SystemRequest (nil) Game Please select desired display mode! 0x210 tags 1=0 "
                              "2=Full screen (best fit)|Windowed|Full screen (manual select)|Cancel");
    }
}

TEST_F(RequesterAdapterTest, PluginsReachTheRequestersThroughTheirSlots) {
    const pluginrequesterbase *table = GetPluginApi()->requesterbase;
    setenv("KSPREQ_BUTTON", "3", 1);
    setenv("KSPREQ_FILE", "/f/g.txt", 1);
    setenv("KSPREQ_TEXT", "/f/", 1);
    // The slots are untyped, so these signatures must match the table's functions exactly; the
    // compiler cannot check the casts.
    auto system = reinterpret_cast<int32_t (*)(const char *, const char *, const char *)>(table->slot[0]);
    auto file = reinterpret_cast<int32_t (*)(const char *, char *, int32_t)>(table->slot[1]);
    auto path = reinterpret_cast<int32_t (*)(const char *, char *, int32_t)>(table->slot[2]);
    EXPECT_EQ(system("T", "B", "Yes|No"), 3);
    char buffer[16] = "unchanged";
    EXPECT_EQ(file("T", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/f/g.txt");
    // /f/g.txt has 8 characters and needs a ninth byte for its terminator, so a size of 8 is one
    // too small and counts as no answer.
    EXPECT_EQ(file("T", buffer, 8), 0); // does not fit
    EXPECT_EQ(path("T", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/f/");
    const std::vector<std::string> trace = Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "SystemRequest (nil) T B 0x24 tags 1=0");
    EXPECT_EQ(trace[1], "FileRequest (nil) T 0 tags 1=0"); // the pattern "#?" is not passed on
}

} // namespace
