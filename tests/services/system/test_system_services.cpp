// The system library's service commands called the way the interpreter calls them: catalogs, language and country,
// folders and memory, notifications, and the commands of other platforms and of the "arexx"
// library, which fail on this one.
#include "services/syslib_fixture.h"

#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "platform/tempdir.h"
#include "support/xvfb.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// A clipboard kind that SetClipboard must refuse, used at the end of the test of other platforms'
// commands.
constexpr int kClipSound = 3;

// The string field of the table that the last command left as its first result.
std::string Field(vmstateinfo *L, const char *name) {
    vm_PushString(L, name);
    vm_RawGet(L, 1);
    // The text is copied before the value is popped, since the pointer belongs to a value on the
    // stack. The marker keeps a missing field apart from an empty one.
    std::string text = vm_IsString(L, -1) ? vm_ToString(L, -1) : "<absent>";
    // Pops the value so that the table stays in place at index 1 and several fields can be read
    // after one command.
    vm_SetTop(L, -2);
    return text;
}

using SystemServices = SystemLibTest;

TEST_F(SystemServices, LanguageCountryAndCatalogAnswers) {
    ASSERT_EQ(Call("GetLanguageInfo", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0); // LANGUAGE_GERMAN
    EXPECT_EQ(Field(L, "code"), "de");
    EXPECT_EQ(Field(L, "name"), "german");
    // An unknown number is no error; the table holds placeholders instead.
    ASSERT_EQ(Call("GetLanguageInfo", [](vmstateinfo *S) { vm_PushNumber(S, 9999); }), 0);
    EXPECT_EQ(Field(L, "code"), "??");
    EXPECT_EQ(Field(L, "name"), "unknown");
    ASSERT_EQ(Call("GetCountryInfo", [](vmstateinfo *S) { vm_PushNumber(S, 9999); }), 0);
    EXPECT_EQ(Field(L, "alpha2"), "??");
    EXPECT_EQ(Field(L, "alpha3"), "???");
    ASSERT_EQ(Call("GetCountryInfo", [](vmstateinfo *S) { vm_PushNumber(S, 9); }), 0); // COUNTRY_GERMANY
    EXPECT_EQ(Field(L, "alpha2"), "DE");

    // No catalog has been opened yet, so the default text comes back.
    ASSERT_EQ(
        Call("GetCatalogString", [](vmstateinfo *S) { vm_PushNumber(S, 5), vm_PushString(S, "default"); }),
        0);
    EXPECT_EQ(ResultText(), "default");
    ASSERT_EQ(Call("OpenCatalog", [](vmstateinfo *S) { vm_PushString(S, "nosuch.catalog"); }), 0);
    ASSERT_EQ(
        Call("GetCatalogString", [](vmstateinfo *S) { vm_PushNumber(S, 5), vm_PushString(S, "default"); }),
        0);
    EXPECT_EQ(ResultText(), "default") << "a catalog that does not open is no error";
    // Closing succeeds although the catalog above did not open.
    EXPECT_EQ(Call("CloseCatalog"), 0);
}

TEST_F(SystemServices, SystemInformationOnThisDesktop) {
    TempDir dir;
    // Neither part of this path exists yet, so the preferences folder can only be found below if
    // the command made the whole chain.
    const std::string config = dir / "fresh/config";
    xvfb::scopedenv env(xvfb::variables{{"XDG_CONFIG_HOME", config}, {"HOME", dir.path()}});
    ASSERT_EQ(Call("GetSystemInfo"), 0);
    // Folders that this platform does not have are left out of the table instead of being set to
    // an empty text.
    EXPECT_EQ(Field(L, "windows"), "<absent>");
    EXPECT_EQ(Field(L, "sdcard"), "<absent>");
    EXPECT_EQ(Field(L, "programfiles"), "<absent>");
    EXPECT_EQ(Field(L, "userhome"), dir.path());
    EXPECT_EQ(Field(L, "appdata"), dir / ".local/share");
    const std::string prefs = Field(L, "preferences");
    EXPECT_EQ(prefs, config + "/BrackenMillwork/Kestrelle/Preferences");
    struct stat st {};
    EXPECT_EQ(stat(prefs.c_str(), &st), 0) << "made on first use with its parents";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(Field(L, "appbundle"), "<absent>");
    // The path must be absolute: its first slash is at position 0.
    EXPECT_EQ(Field(L, "appbundle").find('/'), 0u);

    ASSERT_EQ(Call("GetMemoryInfo", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), 0);
    const double chip = Result();
    ASSERT_EQ(Call("GetMemoryInfo", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    // Kinds 0 and 1 give the same number, the physical memory, and kind 2 is refused.
    EXPECT_EQ(Result(), chip);
    EXPECT_EQ(chip, double(ksos_GetPhysicalMemory()));
    EXPECT_EQ(Call("GetMemoryInfo", [](vmstateinfo *S) { vm_PushNumber(S, 2); }), ERR_WRONGUSAGE);

    ASSERT_EQ(Call("IsUnicode"), 0);
    EXPECT_EQ(Result(), 1);
    // The encoding is global to the process, so it has to be set back to UTF-8 below or later
    // tests would run with this one.
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    ASSERT_EQ(Call("IsUnicode"), 0);
    EXPECT_EQ(Result(), 0);
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
}

// The plugins' api_GetSystemPath answers as GetSystemInfo does, the player's own folders included,
// and never writes past the buffer.
TEST_F(SystemServices, PluginsGetTheSameSystemPaths) {
    TempDir dir;
    const std::string config = dir / "fresh/config";
    xvfb::scopedenv env(xvfb::variables{{"XDG_CONFIG_HOME", config}, {"HOME", dir.path()}});
    using pathfn = int (*)(int, char *, size_t);
    pathfn path;
    // The plugin interface stores its functions as plain data pointers. Copying the bytes turns
    // one into a function pointer without a cast between the two kinds.
    void *slot = GetPluginSysBase()->api_GetSystemPath;
    memcpy(&path, &slot, sizeof path);
    // The table from this command stays at index 1 while the loop compares each plugin answer with
    // its field.
    ASSERT_EQ(Call("GetSystemInfo"), 0);
    struct pathcase {
        int kind;
        const char *field;
    };
    for (const pathcase c :
         {pathcase{KSOS_FOLDER_USERHOME, "userhome"}, pathcase{KSOS_FOLDER_APPDATA, "appdata"},
          pathcase{KSOS_FOLDER_PREFERENCES, "preferences"}, pathcase{KSOS_FOLDER_APPBUNDLE, "appbundle"}}) {
        char buffer[4096] = "x";
        EXPECT_EQ(path(c.kind, buffer, sizeof buffer), 1) << c.field;
        EXPECT_EQ(buffer, Field(L, c.field)) << c.field;
    }
    // The buffer starts with a text, so the empty string found afterwards shows that a failed call
    // clears it.
    char buffer[8] = "x";
    EXPECT_EQ(path(KSOS_FOLDER_WINDOWS, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Three letters and the end byte fill the buffer. A path that is too long gives 0 and an empty
    // text, not a shortened path.
    char small[4] = "abc";
    EXPECT_EQ(path(KSOS_FOLDER_PREFERENCES, small, sizeof small), 0) << "does not fit";
    EXPECT_STREQ(small, "");
}

// In a TZ value a positive number lies west of Greenwich, so EST5 is 5 * 60 = 300 minutes. The
// value names no summer time, and the second result is 0.
TEST_F(SystemServices, TimeZoneFiveHoursWestIs300) {
    xvfb::scopedenv zone(xvfb::variables{{"TZ", "EST5"}});
    // Makes the C library read the TZ value that was just set.
    tzset();
    ASSERT_EQ(Call("GetTimeZone"), 0);
    EXPECT_EQ(Result(), 300);
    EXPECT_EQ(Result(2), 0);
    tzset();
}

TEST_F(SystemServices, NotificationsMapTheirDurations) {
    TempDir dir;
    // Stands in for notify-send and writes each argument on a line of its own. Every run replaces
    // the file, so a case sees only its own arguments.
    TempDir::Write(dir / "notify-send",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$NOTIFY_OUT\"\n");
    chmod((dir / "notify-send").c_str(), 0755);
    xvfb::scopedenv env(
        xvfb::variables{{"PATH", dir.path() + ":/usr/bin:/bin"}, {"NOTIFY_OUT", dir / "out"}});
    // The two negative values are named durations of 2000 and 3500 milliseconds, a positive value
    // is passed on as it is, and 0 leaves the option out. The double dash ends the options, so a
    // title that starts with a dash is not taken for one.
    const struct {
        int timeout;
        const char *arguments;
    } cases[] = {
        {-1, "--expire-time\n2000\n--\nTitle\nText\n"},
        {-2, "--expire-time\n3500\n--\nTitle\nText\n"},
        {750, "--expire-time\n750\n--\nTitle\nText\n"},
        {0, "--\nTitle\nText\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Call("ShowNotification",
                       [&](vmstateinfo *S) {
                           vm_PushString(S, "Title"), vm_PushString(S, "Text");
                           vm_NewTable(S);
                           SetFieldInt(S, "timeout", c.timeout);
                       }),
                  0);
        // The file is read as soon as the command returns, so the program must have finished by
        // then.
        EXPECT_EQ(TempDir::Read(dir / "out"), c.arguments) << c.timeout;
    }
}

TEST_F(SystemServices, CommandsOfOtherPlatformsFailWithoutReadingArguments) {
    for (const char *name : {"OpenAmigaGuide", "CloseAmigaGuide", "ShowRinghioMessage", "GetApplicationList",
                             "SendApplicationMessage", "ReadRegistryKey", "WriteRegistryKey",
                             "CreateShortcut", "GetShortcutPath", "ShowToast", "PerformSelector",
                             "ImageRequest", "PermissionRequest", "Vibrate", "CallJavaMethod"}) {
        // Called once with nothing and once with arguments of odd types. Both must give the same
        // error, which would differ if a command checked its arguments first.
        EXPECT_EQ(Call(name), ERR_UNSUPPORTEDFEAT) << name;
        EXPECT_EQ(Call(name, [](vmstateinfo *S) { vm_NewTable(S), vm_PushString(S, "x"); }),
                  ERR_UNSUPPORTEDFEAT)
            << name;
    }
    // SetClipboard itself works here, so a kind it does not take counts as wrong usage and not as
    // an unsupported command.
    EXPECT_EQ(
        Call("SetClipboard", [](vmstateinfo *S) { vm_PushNumber(S, kClipSound), vm_PushString(S, "x"); }),
        ERR_WRONGUSAGE);
}

// Registers only the other library, so the tear-down has no system library to free.
class ArexxLibrary : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitArexxLibrary); }
    void TearDown() override { Close(); }
};

TEST_F(ArexxLibrary, EveryCommandIsUnsupported) {
    for (const char *name : {"SendRexxCommand", "RunRexxScript", "CreateRexxPort"}) {
        EXPECT_EQ(Call(name), ERR_UNSUPPORTEDFEAT) << name;
        // An argument makes no difference to the error.
        EXPECT_EQ(Call(name, [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_UNSUPPORTEDFEAT) << name;
    }
}

} // namespace
