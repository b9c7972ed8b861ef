// The option table and the command-line tokeniser.
#include "core/options.h"
#include "vm/vm_errcodes.h"

#include "run_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {
// Checks how options travel from text to settings, and ends by running the player itself.
// ParseCommandLine sorts words into option texts, held by option id in optionvalues, and unknown
// options, kept as a list of script arguments. ParseConfigText then writes over the same values,
// and EvaluateOptions turns the texts into numbers, modes and flags on top of SetOptionDefaults.
// The helpers Parse, Configure and Evaluate each build one stage for the tests. Script arguments
// and evaluated texts have their own release functions, called by whoever made them.
struct Parsed {
    int result;
    optionvalues values{};
    clargsinfo args{};
};

Parsed Parse(std::vector<std::string> words) {
    // The first word stands for the program name, which the parser passes over when it looks for
    // the applet path.
    words.insert(words.begin(), "kestrelle");
    std::vector<char *> argv;
    static std::vector<std::string> keep; // option values point into argv
    // The static copy keeps the texts alive after the return, but each call overwrites it. Texts
    // in one Parsed must not be read once Parse has run again.
    keep = words;
    // The pointers are taken only after the copy is complete, since assigning to keep may move its
    // strings.
    for (std::string &w : keep) argv.push_back(w.data());
    Parsed p;
    p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &p.values, &p.args);
    return p;
}
} // namespace

TEST(OptionTable, HasEveryOptionOnceWithUniqueIds) {
    std::set<uint32_t> ids;
    int rows = 0;
    // The table ends at a row without a name. Ids index the slots of optionvalues, so a repeated
    // id would make two options share a slot, and one past the limit would lie outside it.
    for (const optioninfo *o = OptionTable; o->name; o++, rows++) {
        EXPECT_TRUE(ids.insert(o->id).second) << o->name;
        EXPECT_LT(o->id, static_cast<uint32_t>(KS_NUM_OPTION_SLOTS));
    }
    // This count has to change with the table when an option is added or removed.
    EXPECT_EQ(rows, 74);
    // The lookup takes a length, ignores case and wants the whole name: the first five letters of
    // PRINTERROR find nothing.
    EXPECT_NE(FindOption("printerror", 10), nullptr);
    EXPECT_EQ(FindOption("PRINT", 5), nullptr);
}

TEST(CommandLine, SwitchesArgumentsAndAppletPath) {
    // A value may follow as the next word or after an equals sign, and option names match in any
    // case.
    Parsed p = Parse({"game.ksa", "-quiet", "-ScaleFactor", "2", "-ENCODING=iso8859_1"});
    ASSERT_EQ(p.result, 0);
    // Slot 0 holds the applet path, the one word that belongs to no option.
    EXPECT_STREQ(p.values.value[0], "game.ksa");
    EXPECT_TRUE(p.values.given(OPT_QUIET));
    EXPECT_STREQ(p.values.value[108], "2");
    EXPECT_STREQ(p.values.value[OPT_ENCODING], "iso8859_1");
    FreeScriptArguments(&p.args);
}

TEST(CommandLine, UnknownOptionsBecomeScriptArguments) {
    // A word after an unknown option becomes its value, so "3" goes to level and game.ksa is left
    // to be the applet path. With nothing after it, fast has a null value.
    Parsed p = Parse({"-level", "3", "game.ksa", "-fast"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.values.value[0], "game.ksa");
    ASSERT_NE(p.args.scriptargs, nullptr);
    EXPECT_STREQ(p.args.scriptargs->name, "level");
    EXPECT_STREQ(p.args.scriptargs->value, "3");
    ASSERT_NE(p.args.scriptargs->next, nullptr);
    EXPECT_STREQ(p.args.scriptargs->next->name, "fast");
    EXPECT_EQ(p.args.scriptargs->next->value, nullptr);
    FreeScriptArguments(&p.args);
}

TEST(CommandLine, QuotesInsideAnArgumentCannotInjectOptions) {
    // The whole text is a single argument. Spaces and quotes inside it must not split it, or
    // -NOSOUND would be taken for an option.
    Parsed p = Parse({"my \"game\" -NOSOUND.ksa"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.values.value[0], "my \"game\" -NOSOUND.ksa");
    EXPECT_FALSE(p.values.given(OPT_NOSOUND));
}

// A known option that needs a value fails without one, unlike an unknown option, which may end the
// line alone.
TEST(CommandLine, Errors) {
    EXPECT_EQ(Parse({"a.ksa", "b.ksa"}).result, ERR_ARGS);          // second applet path
    EXPECT_EQ(Parse({"a.ksa", "-TEMPDIR"}).result, ERR_ARGS);       // argument missing at the end
    EXPECT_EQ(Parse({"-TEMPDIR", "-QUIET", "x"}).result, ERR_ARGS); // option while one waits
}

// ---- Evaluation, configuration file, SETCONSTANTS, quiet flag, and the player itself ----

#include "core/errors/errors.h"
#include "core/options.h"
#include "platform/os/ksos.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

namespace {
struct Evaluated {
    int result;
    clargsinfo args{};
    appletinfo applet{};
    const cldisplayinfo &display() const { return applet.cldisplay; }
};

// Evaluates option values given as {id, text}; a null text is a switch.
std::unique_ptr<Evaluated> Evaluate(std::initializer_list<std::pair<uint32_t, const char *>> options) {
    auto e = std::make_unique<Evaluated>();
    optionvalues v{};
    // A null slot means the option was not given, so a switch needs the non-null marker
    // KS_OPTION_SWITCH.
    for (const auto &[id, text] : options) v.value[id] = text ? text : KS_OPTION_SWITCH;
    // Defaults must be in place before evaluation: fields that no option sets keep them, such as
    // scrwidth at -1.
    SetOptionDefaults(&e->args, &e->applet);
    e->result = EvaluateOptions(v, &e->args, &e->applet);
    // The texts in args are released before the result is returned. A test that wants to read
    // them, as for the plugin lists, has to call EvaluateOptions itself.
    FreeOptionTexts(&e->args);
    return e;
}

// Parses a configuration text after the command line (given as words).
struct Configured {
    int result;
    Parsed cmd;
};
std::unique_ptr<Configured> Configure(std::vector<std::string> words, const std::string &config) {
    auto c = std::make_unique<Configured>();
    c->cmd = Parse(std::move(words));
    EXPECT_EQ(c->cmd.result, 0);
    // The values own this writable copy of the text, so it lasts as long as they do. The extra
    // byte is for the terminator.
    c->cmd.values.configtext.reset(new char[config.size() + 1]);
    memcpy(c->cmd.values.configtext.get(), config.c_str(), config.size() + 1);
    // Filling the same values a second time is what lets the file override the command line.
    c->result = ParseConfigText(c->cmd.values.configtext.get(), &c->cmd.values, &c->cmd.args);
    return c;
}

std::string ScratchDir(const char *name) {
    std::string dir = std::string(KS_TEST_BINARY_DIR) + "/" + name;
    // Files from an earlier run would change results: a leftover game.ini would be read by the
    // first player run, which expects none.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteFile(const std::string &path, const std::string &contents) {
    // Binary mode keeps line ends and high bytes exact. The stream is a temporary and closes at
    // the end of this statement, so the file is complete before anyone reads it.
    std::ofstream(path, std::ios::binary) << contents;
}

// A plain applet's first bytes: magic, version section (tag 10, major, minor), then section 36
// with the option word.
std::string AppletHead(unsigned major, uint32_t optionword) {
    // The explicit length keeps the zero byte, at which a plain C string would end.
    std::string s("KSA\0", 4);
    s += '\x0A';
    s += static_cast<char>(major);
    s += '\x01';
    // The character '$' has the code 36, which is the section number.
    s += '$';
    // Highest byte first: 256 becomes 0, 0, 1, 0. The head is 12 bytes long in all.
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(optionword >> shift);
    return s;
}

using PlayerRun = RunResult;
PlayerRun RunKestrelle(const std::string &args) {
    return RunCommand(std::string(KS_PLAYER_PATH) + " " + args);
}
} // namespace

TEST(CommandLine, UnknownOptionAfterTheAppletIsAScriptArgument) {
    // Had bar not been taken as the value of foo, it would be a second applet path and an error.
    // Parsing then goes on as usual and still recognises -QUIET.
    Parsed p = Parse({"game.ksa", "-foo", "bar", "-QUIET"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.values.value[0], "game.ksa");
    ASSERT_NE(p.args.scriptargs, nullptr);
    EXPECT_STREQ(p.args.scriptargs->name, "foo");
    EXPECT_STREQ(p.args.scriptargs->value, "bar");
    EXPECT_EQ(p.args.scriptargs->next, nullptr);
    EXPECT_TRUE(p.values.given(OPT_QUIET));
    FreeScriptArguments(&p.args);
}

TEST(EvaluateOptions, ModeRequestsOneAtMost) {
    EXPECT_EQ(Evaluate({{OPT_WINDOW, nullptr}, {OPT_FULLSCREEN, nullptr}})->result, ERR_CONSOLEARG);
    EXPECT_EQ(Evaluate({{OPT_AUTOFULLSCREEN, nullptr}, {OPT_LAYERFULLSCREEN, nullptr}})->result,
              ERR_CONSOLEARG);
    // Each option alone must give its own mode number. The numbers have gaps (there is no 5 or 9),
    // so they cannot be derived from the order of the rows.
    struct row {
        uint32_t option;
        int32_t mode;
    } rows[] = {{OPT_WINDOW, 1},        {OPT_FULLSCREEN, 2},      {OPT_ASKDISPLAYMODE, 3},
                {OPT_MODEREQUESTER, 4}, {OPT_FAKEFULLSCREEN, 6},  {OPT_FULLSCREENSCALE, 7},
                {OPT_SYSTEMSCALE, 8},   {OPT_AUTOFULLSCREEN, 10}, {OPT_LAYERFULLSCREEN, 11}};
    for (const row &r : rows) {
        auto e = Evaluate({{r.option, nullptr}});
        EXPECT_EQ(e->result, 0);
        EXPECT_EQ(e->display().mode, r.mode) << r.option;
    }
    EXPECT_EQ(Evaluate({})->display().mode, 0);
}

TEST(EvaluateOptions, SizesPercentagesAndScaling) {
    auto e = Evaluate({{OPT_WINWIDTH, "50%"}, {OPT_WINHEIGHT, "$1E0"}});
    ASSERT_EQ(e->result, 0);
    // A percentage is stored as a negative number, which sets it apart from a size in pixels. The
    // hexadecimal $1E0 is 256 + 224 = 480.
    EXPECT_EQ(e->display().restorewidth, -50);
    EXPECT_EQ(e->display().restoreheight, 480);

    // Scale options count only with AUTOSCALE or LAYERSCALE; SCALEFACTOR then wins.
    e = Evaluate({{OPT_SCALEFACTOR, "2"}, {OPT_SCALEWIDTH, "800"}});
    EXPECT_EQ(e->display().scalefactor, 1.0);
    EXPECT_EQ(e->display().scalewidth, 0);
    e = Evaluate({{OPT_AUTOSCALE, nullptr}, {OPT_SCALEFACTOR, "1.5"}, {OPT_SCALEWIDTH, "800"}});
    EXPECT_EQ(e->display().scalefactor, 1.5);
    // The width was given and scaling is on, yet it stays 0 because the factor takes precedence.
    EXPECT_EQ(e->display().scalewidth, 0);
    EXPECT_EQ(e->display().styleflags, 1u << 6);
    e = Evaluate({{OPT_LAYERSCALE, nullptr}, {OPT_SCALEWIDTH, "800"}, {OPT_SCALEHEIGHT, "75%"}});
    EXPECT_EQ(e->display().scalewidth, 800);
    EXPECT_EQ(e->display().scaleheight, -75);
    EXPECT_EQ(e->display().styleflags, 1u << 8);
    // The two kinds of scaling exclude each other, as the display modes do.
    EXPECT_EQ(Evaluate({{OPT_AUTOSCALE, nullptr}, {OPT_LAYERSCALE, nullptr}})->result, ERR_CONSOLEARG);

    e = Evaluate({});
    EXPECT_EQ(e->display().scrwidth, -1);
    EXPECT_EQ(e->display().scrdepth, -1);
    EXPECT_EQ(e->display().backfill.x, KS_CENTER);
    EXPECT_EQ(e->display().backfill.transcolor, 0xFFFFFFFFu);
}

TEST(EvaluateOptions, StyleAndMoreFlags) {
    auto e = Evaluate({{OPT_BORDERLESS, nullptr},
                       {OPT_NATIVEUNITS, nullptr},
                       {OPT_SMOOTHSCALE, nullptr},
                       {OPT_NOSMOOTHSCALE, nullptr},
                       {OPT_KEEPPROPORTIONS, nullptr},
                       {OPT_NOKEEPPROPORTIONS, nullptr},
                       {OPT_SCALESWITCH, nullptr},
                       {OPT_NOSCALESWITCH, nullptr},
                       {OPT_VSYNC, nullptr},
                       {OPT_NOSCALEENGINE, nullptr}});
    ASSERT_EQ(e->result, 0);
    // Opposite switches given together are no error; each sets its own bits. The ten options end
    // up as three bits here and four in moreflags. The constants are unsigned because bit 31 does
    // not fit a signed int.
    EXPECT_EQ(e->display().styleflags, (1u << 0) | (1u << 30) | (1u << 31));
    EXPECT_EQ(e->display().moreflags, (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6));
}

TEST(EvaluateOptions, ErrorsOfSingleOptions) {
    // The error tells what went wrong: text that is no number gives ERR_VALUEEXPECTED, a "$"
    // without digits gives ERR_SYNTAXERROR, and a number too large for 32 bits gives
    // ERR_CONSOLEARG.
    struct row {
        uint32_t option;
        const char *text;
        int error;
    } rows[] = {
        {OPT_MONITOR, "0", ERR_MONITORRANGE},       {OPT_NUMCHANNELS, "0", ERR_CONSOLEARG},
        {OPT_ENCODING, "klingon", ERR_BADENCODING}, {OPT_WINWIDTH, "wide", ERR_VALUEEXPECTED},
        {OPT_WINWIDTH, "$", ERR_SYNTAXERROR},       {OPT_SCRWIDTH, "99999999999", ERR_CONSOLEARG},
        {OPT_BACKFILL, "STRIPES", ERR_BACKFILL},
    };
    for (const row &r : rows)
        EXPECT_EQ(Evaluate({{r.option, r.text}})->result, r.error) << r.option << " " << r.text;

    auto e = Evaluate({{OPT_MONITOR, "2"}, {OPT_NUMCHANNELS, "16"}, {OPT_ENCODING, "ISO8859_1"}});
    ASSERT_EQ(e->result, 0);
    // Users count monitors from 1 and the field counts from 0, so 2 becomes 1, and 0 is out of
    // range.
    EXPECT_EQ(e->display().monitor, 1);
    EXPECT_EQ(e->args.channels, 16);
    EXPECT_EQ(e->args.encoding, KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_UTF8); // switched only after the applet loads
}

TEST(EvaluateOptions, BackfillRules) {
    // Each fill type demands its companions: a color needs a start color, a gradient also an end
    // color, and a texture or picture a brush source. Naming both a brush and a brush file is an
    // error too.
    struct row {
        std::initializer_list<std::pair<uint32_t, const char *>> options;
        int error;
    } rows[] = {
        {{{OPT_BACKFILL, "color"}}, ERR_BACKFILL},
        {{{OPT_BACKFILL, "COLOR"}, {OPT_STARTCOLOR, "$FF0000"}}, 0},
        {{{OPT_BACKFILL, "gradient"}, {OPT_STARTCOLOR, "0"}}, ERR_BACKFILL},
        {{{OPT_BACKFILL, "rainbow"}, {OPT_STARTCOLOR, "0"}, {OPT_ENDCOLOR, "$FFFFFF"}}, 0},
        {{{OPT_BACKFILL, "texture"}}, ERR_BACKFILL},
        {{{OPT_BACKFILL, "texture"}, {OPT_BRUSH, "3"}}, 0},
        {{{OPT_BACKFILL, "picture"}, {OPT_BRUSHFILE, "bg.png"}}, 0},
        {{{OPT_BACKFILL, "picture"}, {OPT_BRUSHFILE, "bg.png"}, {OPT_BRUSH, "1"}}, ERR_BACKFILL},
    };
    for (const row &r : rows) EXPECT_EQ(Evaluate(r.options)->result, r.error) << r.options.begin()->second;

    auto e = Evaluate({{OPT_BACKFILL, "Picture"},
                       {OPT_BRUSHFILE, "bg.png"},
                       {OPT_PICXPOS, "10"},
                       {OPT_PICTRANS, "-1"},
                       {OPT_SCALEPICTURE, nullptr},
                       {OPT_HIDETITLEBAR, nullptr}});
    ASSERT_EQ(e->result, 0);
    const ksos_backfillstyle &b = e->display().backfill;
    EXPECT_EQ(b.type, 4);
    EXPECT_STREQ(b.brushfile, "bg.png");
    EXPECT_EQ(b.x, 10);
    // Only the x position was given, so y keeps its default.
    EXPECT_EQ(b.y, KS_CENTER);
    // The text "-1" read into an unsigned field sets every bit, the same value the field has by
    // default.
    EXPECT_EQ(b.transcolor, 0xFFFFFFFFu);
    EXPECT_EQ(b.scalepicture, 1);
    EXPECT_EQ(b.hidetitlebar, 1);
    // Without BACKFILL its companions are not read; HIDETITLEBAR still is.
    e = Evaluate({{OPT_STARTCOLOR, "nonsense"}, {OPT_HIDETITLEBAR, nullptr}});
    EXPECT_EQ(e->result, 0);
    EXPECT_EQ(e->display().backfill.type, 0);
    EXPECT_EQ(e->display().backfill.hidetitlebar, 1);
}

TEST(EvaluateOptions, PluginListsAreSplitAtBars) {
    optionvalues v{};
    v.value[OPT_SKIPPLUGINS] = "alpha|beta";
    v.value[OPT_REQUIRETAGS] = "alpha={x=1}";
    clargsinfo args{};
    appletinfo applet{};
    SetOptionDefaults(&args, &applet);
    ASSERT_EQ(EvaluateOptions(v, &args, &applet), 0);
    ASSERT_NE(args.skipplugins, nullptr);
    // The bar becomes a zero byte and an empty name ends the list: 6 + 5 + 1 = 12 bytes. A string
    // comparison would stop after alpha.
    EXPECT_EQ(memcmp(args.skipplugins, "alpha\0beta\0\0", 12), 0);
    // A list that was not given stays null and does not become an empty list.
    EXPECT_EQ(args.requireplugins, nullptr);
    EXPECT_STREQ(args.requiretags, "alpha={x=1}");
    FreeOptionTexts(&args);
    EXPECT_EQ(args.skipplugins, nullptr);
}

TEST(ConfigFile, ValuesOverrideTheCommandLine) {
    // The section line and the "#" line have no effect. Blanks around keys and values and the
    // carriage return are dropped, as are the quotes around 50%.
    auto c = Configure({"game.ksa", "-QUIET", "-WINWIDTH", "640", "-NOSOUND"}, "# settings\r\n"
                                                                               "[Display]\n"
                                                                               "  quiet = off\n"
                                                                               "WinWidth=\"50%\"  \n"
                                                                               "nosound = 0\n"
                                                                               "FORCESOUND=Yes\t\n"
                                                                               "DebugOutput = 2\n"
                                                                               "Level = hard  \r\n"
                                                                               "TempDir =\n");
    ASSERT_EQ(c->result, 0);
    const optionvalues &v = c->cmd.values;
    // A switch set to off is cleared again, as if -QUIET had never been on the command line.
    EXPECT_FALSE(v.given(OPT_QUIET));
    EXPECT_FALSE(v.given(OPT_NOSOUND));
    EXPECT_TRUE(v.given(OPT_FORCESOUND));
    // Numbers other than 0 turn a switch on too, here 2.
    EXPECT_TRUE(v.given(OPT_DEBUGOUTPUT));
    EXPECT_STREQ(v.value[OPT_WINWIDTH], "50%");
    // An empty value is an empty string, not null, so the option still counts as having a text.
    EXPECT_STREQ(v.value[OPT_TEMPDIR], "");
    ASSERT_NE(c->cmd.args.scriptargs, nullptr);
    // Unknown keys become script arguments, as on the command line, and keep their spelling.
    EXPECT_STREQ(c->cmd.args.scriptargs->name, "Level");
    EXPECT_STREQ(c->cmd.args.scriptargs->value, "hard");
    FreeScriptArguments(&c->cmd.args);
}

TEST(ConfigFile, SyntaxErrors) {
    const char *bad[] = {
        "1key = 1\n",               // a key starts with a letter
        "key 1\n",                  // '=' missing
        "key = \"open\nquoted\"\n", // a quote closes on its line
        "key = \"closed\" extra\n", // nothing but blanks after the quote
        "_key = 1\n",
        "key- = 1\n",
    };
    for (const char *text : bad) {
        auto c = Configure({"game.ksa"}, text);
        EXPECT_EQ(c->result, ERR_INISYNTAX) << text;
        FreeScriptArguments(&c->cmd.args);
    }
    std::string longKey(128, 'k');
    // Keys may have at most 127 characters: 128 fail here, and one fewer passes below.
    EXPECT_EQ(Configure({"game.ksa"}, longKey + "=1")->result, ERR_INISYNTAX);
    auto c = Configure({"game.ksa"}, longKey.substr(1) + "=1");
    EXPECT_EQ(c->result, 0);
    FreeScriptArguments(&c->cmd.args);
}

TEST(ConfigFile, NameComesFromTheAppletFileNameOnly) {
    EXPECT_EQ(ConfigFilePath("/games/game.ksa", "/usr/bin/kestrelle", false), "/games/game.ini");
    // The dot in the directory v1.2 is no file extension. Only a dot after the last slash counts,
    // and the last such dot, so my.game.ksa gives my.game.ini.
    EXPECT_EQ(ConfigFilePath("/games/v1.2/game", "/usr/bin/kestrelle", false), "/games/v1.2/game.ini");
    EXPECT_EQ(ConfigFilePath("my.game.ksa", "/usr/bin/kestrelle", false), "my.game.ini");
    std::string linked = ConfigFilePath("", "/opt/app.v2/MyGame", true);
    // A linked applet has no path of its own, so the name comes from the program. Only the last 11
    // characters, the length of "/MyGame.ini", are compared, leaving the directory open.
    EXPECT_EQ(linked.substr(linked.size() - 11), "/MyGame.ini");
}

TEST(ConfigFile, ReadFromDiskMissingIsNoError) {
    std::string dir = ScratchDir("cfg_read");
    Parsed p = Parse({"game.ksa"});
    EXPECT_EQ(ReadConfigFile((dir + "/missing.ini").c_str(), &p.values, &p.args), 0);
    // An ISO-8859-1 file reaches the options as UTF-8.
    WriteFile(dir + "/game.ini", "BRUSHFILE = caf\xE9.png\nSCRWIDTH=800\n");
    ASSERT_EQ(ReadConfigFile((dir + "/game.ini").c_str(), &p.values, &p.args), 0);
    // The single byte E9 is not valid UTF-8 before a dot, and it arrives as the two bytes C3 A9.
    EXPECT_STREQ(p.values.value[OPT_BRUSHFILE], "caf\xC3\xA9.png");
    EXPECT_STREQ(p.values.value[OPT_SCRWIDTH], "800");
}

TEST(SetConstants, Grammar) {
    std::vector<userconstantinfo> c;
    // Names come out in lower case, and bars separate the definitions. Inside a bracketed string a
    // doubled bracket stands for one, so "[[hi]]" gives "[hi]". Numbers may be decimal, "$" or
    // "0x", with a sign.
    ASSERT_EQ(ParseSetConstants(" Level = 3 | Name=[Say [[hi]] now]|_a$!=$FF |neg=-0x10|e=[]", &c), 0);
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].name, "level");
    EXPECT_FALSE(c[0].isstring);
    EXPECT_EQ(c[0].value, 3);
    EXPECT_EQ(c[1].name, "name");
    EXPECT_TRUE(c[1].isstring);
    EXPECT_EQ(c[1].text, "Say [hi] now");
    EXPECT_EQ(c[2].name, "_a$!");
    EXPECT_EQ(c[2].value, 255);
    EXPECT_EQ(c[3].value, -16);
    EXPECT_TRUE(c[4].isstring);
    EXPECT_EQ(c[4].text, "");
    // The longest name allowed has 63 characters; 64 are refused by the error test.
    ASSERT_EQ(ParseSetConstants(std::string(63, 'n').append("=1").c_str(), &c), 0);
}

TEST(SetConstants, Errors) {
    // Faults in the shape of the list give ERR_ARGS, including a bar with nothing after it and a
    // lone bracket inside a string. A hexadecimal prefix without digits is a syntax error, and a
    // value that is neither number nor string is reported as missing.
    struct row {
        std::string text;
        int error;
    } rows[] = {
        {"", ERR_ARGS},
        {"   ", ERR_ARGS},
        {"a=1|", ERR_ARGS},
        {"a=1 | ", ERR_ARGS},
        {"1a=2", ERR_ARGS},
        {"a 1", ERR_ARGS},
        {"a=[x[y]", ERR_ARGS},
        {"a=[open", ERR_ARGS},
        {"a=1 2", ERR_ARGS},
        {"a=1;b=2", ERR_ARGS},
        {"a=[x] y", ERR_ARGS},
        {std::string(64, 'n') + "=1", ERR_ARGS},
        {"a=$", ERR_SYNTAXERROR},
        {"a=0x|b=1", ERR_SYNTAXERROR},
        {"a=", ERR_VALUEEXPECTED},
        {"a=b", ERR_VALUEEXPECTED},
    };
    std::vector<userconstantinfo> c;
    for (const row &r : rows) EXPECT_EQ(ParseSetConstants(r.text.c_str(), &c), r.error) << r.text;
}

TEST(SetConstants, SecondDefinitionOfANameFails) {
    clargsinfo args{};
    char list[] = "Speed=1|other=[x]|SPEED=2";
    args.setconstants = list;
    EXPECT_EQ(DefineStartupConstants(nullptr, &args), ERR_CSTDOUBLEDEF);
    // Speed and SPEED are the same constant once in lower case, and the error text carries that
    // lower-case form.
    EXPECT_STREQ(GetErrorString(), "speed");
    char good[] = "a=1|b=2";
    args.setconstants = good;
    EXPECT_EQ(DefineStartupConstants(nullptr, &args), 0);
    // No list at all means the option was not given, which succeeds, while an empty list is an
    // error in ParseSetConstants.
    args.setconstants = nullptr;
    EXPECT_EQ(DefineStartupConstants(nullptr, &args), 0);
}

TEST(AppletQuietFlag, ReadFromSection36OfPlainApplets) {
    std::string dir = ScratchDir("quiet_flag");
    // The flag is the bit of value 256 in the option word; other bits, such as 8, neither set nor
    // disturb it. Whatever cannot be read as a plain applet of version 9 counts as not quiet.
    struct row {
        std::string bytes;
        int quiet;
    } rows[] = {
        {AppletHead(9, 256), 1},
        {AppletHead(9, 256 | 8), 1},
        {AppletHead(9, 8), 0},
        {AppletHead(8, 256), 0},               // version 8 and older have no section 36 there
        {AppletHead(9, 256).substr(0, 11), 0}, // too short for the option word
        {std::string("KSZ\0", 4) + std::string(20, '\0'), 0},
        {"@OPTIONS {quiet = true}", 0},
    };
    for (size_t i = 0; i < std::size(rows); i++) {
        std::string path = dir + "/a" + std::to_string(i) + ".ksa";
        WriteFile(path, rows[i].bytes);
        EXPECT_EQ(AppletQuietFlag(path.c_str()), rows[i].quiet) << i;
    }
    // A file that does not exist gives 0 as well, not an error.
    EXPECT_EQ(AppletQuietFlag((dir + "/none.ksa").c_str()), 0);
}

TEST(Player, ConfigFileBesideTheAppletOverridesQuiet) {
    std::string dir = ScratchDir("player_ini");
    // The applet's own flag is off, so in the first run only -QUIET can hide the banner. The runs
    // below share this directory and depend on their order, each rewriting the files of the one
    // before.
    WriteFile(dir + "/game.ksa", AppletHead(9, 0));
    PlayerRun quiet = RunKestrelle(dir + "/game.ksa -QUIET -PRINTERROR");
    EXPECT_EQ(quiet.out.find("KestrellePlayer"), std::string::npos) << quiet.out;
    WriteFile(dir + "/game.ini", "; not a comment\n");
    PlayerRun bad = RunKestrelle(dir + "/game.ksa -QUIET -PRINTERROR");
    // A semicolon starts no comment, so the file is malformed. The exact match also shows that the
    // banner stays hidden in this case.
    EXPECT_EQ(bad.out, "\nError: Syntax error in configuration file!\n");
    WriteFile(dir + "/game.ini", "[Options]\nquiet=off\n");
    PlayerRun loud = RunKestrelle(dir + "/game.ksa -QUIET -PRINTERROR");
    // A match at position 0 means the output begins with the banner: the file's quiet=off beats
    // -QUIET.
    EXPECT_EQ(loud.out.rfind("KestrellePlayer", 0), 0u) << loud.out;
    // The applet's own quiet flag applies when QUIET is not given.
    WriteFile(dir + "/game.ini", "");
    // The configuration file was emptied first, or its quiet=off would still apply and hide the
    // effect of the applet's flag.
    WriteFile(dir + "/game.ksa", AppletHead(9, 256));
    EXPECT_EQ(RunKestrelle(dir + "/game.ksa -PRINTERROR").out.find("KestrellePlayer"), std::string::npos);
}

TEST(Player, OptionErrorsAndAMissingApplet) {
    // This test creates no game.ksa, yet the message is about the options: they are checked before
    // the applet is needed. With -QUIET there is no banner, so the whole output can be compared.
    PlayerRun r = RunKestrelle("game.ksa -WINDOW -FULLSCREEN -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: Invalid parameter for console argument!\n");
    r = RunKestrelle("-PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: No applet filename specified!\n");
    r = RunKestrelle("game.ksa -MONITOR 0 -PRINTERROR -QUIET");
    EXPECT_EQ(r.out, "\nError: Specified monitor is out of range!\n");
}
