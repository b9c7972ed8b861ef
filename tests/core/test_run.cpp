// The run of an applet around its main chunk: the declarations (required plugins, display settings,
// the commands that create declared objects, warnings), the tags of required plugins, and shutdown
// with its fixed order of library cleanups and its single error report.
#include "core/applet/applet.h"
#include "core/applet/declarations.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/options.h"
#include "core/runtime.h"
#include "core/shutdown.h"
#include "ksasm/ksapplet.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include "run_command.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Shutdown ----

std::string g_order;

// A cleanup receives only the state and cannot be told which step it stands for, so the number is
// compiled into a separate function for each step.
template <int Step>
void RecordCleanup(vmstateinfo *) {
    g_order += std::to_string(Step) + " ";
}

// The fold over the comma operator runs from left to right, so step 0 is set first, then step 1,
// and so on. The step numbers have to be compile-time constants because they select the
// RecordCleanup instance.
template <int... Steps>
void SetRecorders(std::integer_sequence<int, Steps...>) {
    (SetLibraryCleanup(Steps, RecordCleanup<Steps>), ...);
}

// Each shutdown gets a fresh pair. The tests do not touch the records again after CleanupAndExit,
// and the second run makes new ones along with a new state.
struct Records {
    clargsinfo *args = static_cast<clargsinfo *>(ksos_AllocMem(sizeof(clargsinfo), 1));
    appletinfo *applet = static_cast<appletinfo *>(ksos_AllocMem(sizeof(appletinfo), 1));
};

} // namespace

TEST(Shutdown, FreesTheLibrariesInTheirOrderAndReportsAfterThem) {
    // The recorders are set in reverse, as inits in another order would set them.
    for (int step = KS_NUM_CLEANUP_STEPS - 1; step >= 0; step--) SetLibraryCleanup(step, nullptr);
    SetRecorders(std::make_integer_sequence<int, KS_NUM_CLEANUP_STEPS>{});
    g_order.clear();

    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    Records r;
    r.args->printerror = 1;
    SetErrorString("late");
    testing::internal::CaptureStdout();
    // The cleanups write into the same stream, so the report's place is visible.
    SetLibraryCleanup(CLEANUP_SYSTEM, [](vmstateinfo *) {
        // This replaces the recorder of the step CLEANUP_SYSTEM, so it has to add that step's
        // number itself. If the step were not number 12, g_order would no longer match the
        // ascending list built below.
        g_order += "12 ";
        printf("[cleanup]");
    });
    // The call returns the exit status instead of ending the process, so the test can go on to
    // inspect the output and start a second run.
    int status = CleanupAndExit(ERR_ERRORCALLED, L, r.args, r.applet);
    std::string out = testing::internal::GetCapturedStdout();

    std::string expected;
    for (int step = 0; step < KS_NUM_CLEANUP_STEPS; step++) expected += std::to_string(step) + " ";
    EXPECT_EQ(g_order, expected);
    EXPECT_EQ(out, "[cleanup]\nError: late\n");
    EXPECT_EQ(status, 1);

    // The cleanups ran once: the next run starts without them.
    g_order.clear();
    L = vm_OpenState();
    Records again;
    // A user abort ends with status 0, unlike the error above, which gives 1.
    EXPECT_EQ(CleanupAndExit(ERR_USERABORT, L, again.args, again.applet), 0);
    EXPECT_EQ(g_order, "");
}

// ---- Declarations ----

namespace {

// A stand-in for the brush library's LoadBrush: records its arguments.
std::vector<std::string> g_calls;

// The options table is argument 3 of the command. The field's value is copied into a string before
// vm_SetTop takes it off the stack, which leaves the stack as it was for the next field. A field
// that was not passed shows as "-", so the tests can tell it from one that was.
std::string Field(vmstateinfo *L, const char *name) {
    vm_PushString(L, name);
    vm_GetTable(L, 3);
    std::string value = vm_GetType(L, -1) == VMT_NIL ? "-" : vm_ToString(L, -1);
    vm_SetTop(L, -2);
    return value;
}

// Each call becomes one line: id, file name, then the option fields in a fixed order, so a whole
// call can be compared as text. Brush id 9 is reserved for failure: the call is still recorded but
// returns ERR_MEM.
int FakeLoadBrush(vmstateinfo *L) {
    std::string call = std::string(vm_ToString(L, 1)) + " " + vm_ToString(L, 2);
    for (const char *f :
         {"width", "transparency", "loadalpha", "loadpalette", "cache", "cachealpha", "cachedload", "loader"})
        call += std::string(" ") + f + "=" + Field(L, f);
    g_calls.push_back(call);
    return vm_ToNumber(L, 1) == 9 ? ERR_MEM : 0;
}

// Every test starts with a state in which this fixture has registered LoadBrush and no other
// object command. Brush declarations therefore succeed, and a sample declaration is a handy way to
// stop a run with ERR_UNIMPLCMD.
class Declarations : public ::testing::Test {
protected:
    void SetUp() override {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_SetCurrentState(L);
        SetOptionDefaults(args, applet);
        applet->appletloaded = 1;
        const commandinfo table[] = {{"LoadBrush", FakeLoadBrush}, {nullptr, nullptr}};
        vm_RunProtected(
            L,
            [](vmstateinfo *S, void *t) {
                // With the globals table on top of the stack and no library name given, LoadBrush
                // is registered as a global. The final vm_SetTop empties the stack again.
                vm_PushValue(S, VM_GLOBALSINDEX);
                vm_RegisterLibrary(S, nullptr, static_cast<const commandinfo *>(t), 0);
                vm_SetTop(S, 0);
            },
            const_cast<commandinfo *>(table));
        g_calls.clear();
        ResetCurrentFunctionName();
    }
    void TearDown() override {
        // The contents of the record have to go before the record itself, since FreeAppletRecord
        // still reads it.
        FreeAppletRecord(applet);
        ksos_FreeMem(applet);
        ksos_FreeMem(args);
        vm_CloseState(L);
        vm_SetCurrentState(nullptr);
    }

    // The value -1 stands for not given: a brush declared this way is created without a
    // transparency field. Tests that need a value set it on the returned declaration.
    declarationinfo *Add(int32_t kind, int32_t id, const char *file, int32_t line) {
        declarationinfo *d = AppendDeclaration(applet);
        d->kind = kind;
        d->id = id;
        d->line = line;
        d->value = -1;
        if (file) {
            d->filename = NewSharedName(strlen(file));
            memcpy(d->filename, file, strlen(file));
        }
        return d;
    }
    declarationinfo *AddBrush(int32_t id, const char *file, uint32_t flags, int32_t width) {
        declarationinfo *d = Add(DECL_BRUSH, id, file, 10 + id);
        auto *o = static_cast<brushoptionsinfo *>(ksos_AllocMem(sizeof(brushoptionsinfo), 1));
        o->width = width;
        o->globalalpha = -1;
        d->payload = o;
        d->flags = flags;
        return d;
    }

    vmstateinfo *L = nullptr;
    clargsinfo *args = static_cast<clargsinfo *>(ksos_AllocMem(sizeof(clargsinfo), 1));
    appletinfo *applet = static_cast<appletinfo *>(ksos_AllocMem(sizeof(appletinfo), 1));
};

int g_cacheReleases;
void CountCacheRelease() { g_cacheReleases++; }

} // namespace

TEST_F(Declarations, DeclaredObjectsAreCreatedByTheirCommandsAndShareTheirPictures) {
    g_cacheReleases = 0;
    SetPictureCacheRelease(CountCacheRelease);
    AddBrush(1, "pic.png", 0, 32);
    // Replaces the -1 from Add, so the command receives transparency 65280, which is 0xFF00 in
    // decimal.
    AddBrush(2, "PIC.PNG", 1, 64)->value = 0xFF00;            // loads alpha: the first one keeps it too
    std::strcpy(AddBrush(3, "pic.png", 4, 8)->loader, "png"); // loads the palette: its own picture
    Add(DECL_WARNING, 0, "check this", 20);
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunPreprocessorCommands(L, args, applet), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** WARNING check this ***\n");
    ASSERT_EQ(g_calls.size(), 3u);
    // Brush 1 comes first and fills the cache under its file name. It gets cachealpha=1 though it
    // did not ask for alpha itself, because brush 2 needs the alpha channel from the same picture.
    EXPECT_EQ(g_calls[0],
              "1 pic.png width=32 transparency=- loadalpha=- loadpalette=- cache=pic.png cachealpha=1 "
              "cachedload=- loader=-");
    // The file names differ only in case and still count as one picture, so brush 2 takes it from
    // the cache instead of storing it again.
    EXPECT_EQ(g_calls[1],
              "2 PIC.PNG width=64 transparency=65280 loadalpha=1 loadpalette=- cache=- cachealpha=- "
              "cachedload=PIC.PNG loader=-");
    // Brush 3 names the same file but has neither cache nor cachedload, as a picture loaded with
    // its palette is not shared.
    EXPECT_EQ(g_calls[2], "3 pic.png width=8 transparency=- loadalpha=- loadpalette=1 cache=- cachealpha=- "
                          "cachedload=- loader=png");
    // Everything ran: the declarations are gone, the position is reset.
    EXPECT_EQ(applet->declarations, nullptr);
    EXPECT_STREQ(CurrentScriptPosition().function, "----");
    EXPECT_EQ(CurrentScriptPosition().line, -1);
    // The pictures the declarations shared are let go once they all ran.
    EXPECT_EQ(g_cacheReleases, 1);
    SetPictureCacheRelease(nullptr);

    // Under NODEBUG a warning prints nothing.
    args->nodebug = 1;
    Add(DECL_WARNING, 0, "quiet", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunPreprocessorCommands(L, args, applet), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Declarations, AMissingLibraryOrAFailingCommandEndsTheStartAtItsLine) {
    AddBrush(1, "a.png", 0, 1);
    // Brush 1 succeeds, the sample finds no LoadSample command, and brush 5 is never reached. That
    // is why exactly one call is recorded below.
    Add(DECL_SAMPLE, 4, "boing.wav", 33);
    AddBrush(5, "b.png", 0, 1);
    g_cacheReleases = 0;
    SetPictureCacheRelease(CountCacheRelease);
    EXPECT_EQ(RunPreprocessorCommands(L, args, applet), ERR_UNIMPLCMD);
    SetPictureCacheRelease(nullptr);
    EXPECT_EQ(g_cacheReleases, 0); // a failed start frees the cache at shutdown
    EXPECT_EQ(g_calls.size(), 1u); // nothing after the failing declaration
    EXPECT_STREQ(CurrentScriptPosition().function, "LoadSample");
    EXPECT_EQ(CurrentScriptPosition().line, 33);

    // The command's own error is returned as it is, naming the command.
    FreeDeclarations(applet);
    ResetCurrentFunctionName();
    AddBrush(9, "c.png", 0, 1);
    EXPECT_EQ(RunPreprocessorCommands(L, args, applet), ERR_MEM);
    EXPECT_STREQ(CurrentScriptPosition().function, "LoadBrush");
    EXPECT_EQ(CurrentScriptPosition().line, 19);

    // Required plugins load before anything else; a plugin that is not there ends the run.
    FreeDeclarations(applet);
    // The earlier runs recorded calls, and the check at the end needs an empty list to show that
    // no brush was created.
    g_calls.clear();
    AddBrush(1, "a.png", 0, 1);
    // The requirement is added after the brush but has to be handled first, so the brush command
    // must not have been called when the run ends.
    Add(DECL_REQUIRE, 0, "glgalore", 2)->value = 0; // any version
    EXPECT_EQ(RunPreprocessorCommands(L, args, applet), ERR_REQUIREPLUGIN);
    EXPECT_STREQ(GetErrorString(), "glgalore.ksp");
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Declarations, DisplaySettingsAreRecordedWithTheCommandLinesDisplayOptions) {
    // Without a display declaration the applet gets display 1 with the defaults.
    applet->cldisplay.mode = 2;
    applet->cldisplay.scrwidth = 800;
    applet->cldisplay.styleflags = DSSTYLE_BORDERLESS;
    // A run that succeeds would free the declarations, so the failure is intended here and keeps
    // the recorded display settings available for FindDisplaySettings.
    Add(DECL_SAMPLE, 4, "boing.wav", 3); // stops the run before the declarations are freed
    ASSERT_EQ(RunPreprocessorCommands(L, args, applet), ERR_UNIMPLCMD);
    const displaysettingsinfo *s = FindDisplaySettings(applet, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->title, "Kestrelle");
    EXPECT_EQ(s->width, 640);
    EXPECT_EQ(s->height, 480);
    EXPECT_EQ(s->x, KS_CENTER);
    EXPECT_EQ(s->y, KS_CENTER);
    EXPECT_EQ(s->mode.mode, 2);
    EXPECT_EQ(s->mode.scrwidth, 800);
    // Only mode, width and style were given on the command line, so the height keeps its default
    // of 0.
    EXPECT_EQ(s->mode.scrheight, 0);
    EXPECT_EQ(s->styleflags, DSSTYLE_ACTIVE | DSSTYLE_BORDERLESS);
}

TEST(DisplayOptions, OnlyGivenValuesReplaceTheDeclarationsAndBitsAreOnlyAdded) {
    clargsinfo args = {};
    appletinfo applet = {};
    // After this the options count as not given, so the first merge must leave the declaration's
    // own values alone: depth stays 16 and monitor stays 2.
    SetOptionDefaults(&args, &applet);
    displaysettingsinfo s;
    InitDisplaySettings(&s, "Mine");
    s.styleflags |= DSSTYLE_SIZEABLE;
    s.mode.scrdepth = 16;
    s.monitor = 2;
    MergeCommandLineDisplay(&applet.cldisplay, &s);
    EXPECT_STREQ(s.title, "Mine");
    EXPECT_EQ(s.styleflags, DSSTYLE_ACTIVE | DSSTYLE_SIZEABLE);
    EXPECT_EQ(s.mode.scrdepth, 16);
    EXPECT_EQ(s.monitor, 2);
    EXPECT_EQ(s.scalefactor, 1.0);

    applet.cldisplay.scalefactor = 2.5;
    applet.cldisplay.monitor = 1;
    applet.cldisplay.backfill.hidetitlebar = 1;
    applet.cldisplay.moreflags = 0x40;
    // This merges into the same settings as before, so the results add up. The title bar setting
    // is taken over by itself, while the backfill type stays 0 because none was given.
    MergeCommandLineDisplay(&applet.cldisplay, &s);
    EXPECT_EQ(s.scalefactor, 2.5);
    EXPECT_EQ(s.monitor, 1);
    EXPECT_EQ(s.mode.backfill.hidetitlebar, 1);
    EXPECT_EQ(s.mode.backfill.type, 0);
    EXPECT_EQ(s.moreflags, 0x40u);

    // Once a type is given, the type and its colour are both taken over.
    applet.cldisplay.backfill.type = 1;
    applet.cldisplay.backfill.startcolor = 0x123456;
    MergeCommandLineDisplay(&applet.cldisplay, &s);
    EXPECT_EQ(s.mode.backfill.type, 1);
    EXPECT_EQ(s.mode.backfill.startcolor, 0x123456u);
}

TEST(RequireTags, GroupsAndTheirTags) {
    // The cases show the rules. Group gl is picked for glgalore, whatever its case, and only its
    // first occurrence counts. true and false become 1 and 0, 0x10 becomes 16, and 12px stays text
    // because it is not a number as a whole. A text without a matching group is no error, but a
    // malformed one is, even when the bad part follows a group for another plugin, as in the last
    // case.
    struct Case {
        const char *text;
        const char *plugin;
        int result;
        const char *tags; // name=value (s: text, n: number) ...
    } cases[] = {
        {"gl [depth=24, title='My game', fast=true]", "glgalore", 0, "depth=n24 title=sMy game fast=n1 "},
        {"  other[a=1]  GL[ x=false , y=0x10 ]", "glgalore", 0, "x=n0 y=n16 "},
        {"gl[a=1] gl[b=2]", "glgalore", 0, "a=n1 "},
        {"sound [name=abc-1]", "glgalore", 0, ""},
        {"gl []", "glgalore", 0, ""},
        {"gl [v=12px]", "glgalore", 0, "v=s12px "},
        {"[a=1]", "gl", ERR_REQUIRETAGFMT, ""},
        {"gl a=1", "gl", ERR_REQUIRETAGFMT, ""},
        {"gl [1a=2]", "gl", ERR_REQUIRETAGFMT, ""},
        {"gl [a]", "gl", ERR_REQUIRETAGFMT, ""},
        {"gl [a='open]", "gl", ERR_REQUIRETAGFMT, ""},
        {"gl [a=1", "gl", ERR_REQUIRETAGFMT, ""},
        {"other [a=1] bad", "gl", ERR_REQUIRETAGFMT, ""},
    };
    for (const Case &c : cases) {
        requiretaginfo *tags = nullptr;
        EXPECT_EQ(FindRequireTags(c.text, c.plugin, &tags), c.result) << c.text;
        std::string got;
        for (requiretaginfo *t = tags; t; t = t->next) {
            got += t->name;
            got += t->isstring ? "=s" : "=n";
            if (t->isstring) got += t->text;
            if (!t->isstring) {
                char buf[32];
                // %g writes whole numbers without decimals, so 24 appears as "24" in the expected
                // text.
                snprintf(buf, sizeof buf, "%g", t->number);
                got += buf;
            }
            got += " ";
        }
        EXPECT_EQ(got, c.tags) << c.text;
        // The list is empty for the failing cases and for groups without tags, so this is also
        // called with a null pointer.
        FreeRequireTags(tags);
    }
}

// ---- The player with declarations ----

namespace {
// The exit status is appended in brackets, so one comparison covers both: "main\n[0]" is the
// output "main" with status 0.
std::string RunPlayerOn(const std::string &args) {
    RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + args);
    return r.out + "[" + std::to_string(r.status) + "]";
}
} // namespace

TEST(PlayerDeclarations, ADeclarationWhoseLibraryIsMissingIsReportedAtItsLine) {
    TempDir dir;
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    // The main chunk prints "main", which makes it visible in the output whether the run got as
    // far as the chunk.
    ASSERT_TRUE(ksasm::Assemble(".function\n  GETGLOBAL r0 \"consoleprint\"\n  LOADCONST r1 \"main\"\n"
                                "  CALL r0 2 1\n  RETURN r0 1\n.end\n",
                                &chunk, &error));
    auto applet = [&](bool withSample) {
        ksasm::AppletWriter w;
        w.Version(9, 1).Includes('B', {{1, 50, 100, "decl.kss", ""}});
        std::vector<ksasm::AppletDeclaration> decls;
        ksasm::AppletDeclaration warning;
        warning.kind = DECL_WARNING;
        std::string text = "mind the gap";
        // A declaration refers to its name by offset and length in the applet's text, so the
        // length is stored without a terminator: 12 for "mind the gap".
        warning.nameoffset = w.AddText(text);
        warning.namelength = uint32_t(text.size());
        decls.push_back(warning);
        if (withSample) {
            // A video declaration without a file: OpenVideo's error is reported at its line.
            ksasm::AppletDeclaration sample;
            sample.kind = DECL_VIDEO;
            sample.id = 1;
            sample.line = 7;
            sample.value = -1;
            decls.push_back(sample);
        }
        w.Declarations(decls).Program(chunk);
        std::string path = dir / (withSample ? "sample.ksa" : "warn.ksa"), message;
        EXPECT_TRUE(w.WriteFile(path, false, &message)) << message;
        return path;
    };
    EXPECT_EQ(RunPlayerOn(applet(true) + " -QUIET -PRINTERROR -FORMATERROR"),
              "\n@_kserror107:decl.kss*Cannot read file  !\n[1]");
    // Without the video declaration the warning is printed before the main chunk runs, and the
    // player ends with status 0.
    EXPECT_EQ(RunPlayerOn(applet(false) + " -QUIET -PRINTERROR"), "*** WARNING mind the gap ***\nmain\n[0]");
}
