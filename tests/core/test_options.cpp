// The option table and the command-line tokeniser.
#include "core/runtime.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {
struct Parsed {
    int result;
    optionvalues values{};
    clargsinfo args{};
};

Parsed Parse(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrelle");
    std::vector<char *> argv;
    static std::vector<std::string> keep; // option values point into argv
    keep = words;
    for (std::string &w : keep) argv.push_back(w.data());
    Parsed p;
    p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &p.values, &p.args);
    return p;
}
} // namespace

TEST(OptionTable, HasEveryOptionOnceWithUniqueIds) {
    std::set<uint32_t> ids;
    int rows = 0;
    for (const optioninfo *o = OptionTable; o->name; o++, rows++) {
        EXPECT_TRUE(ids.insert(o->id).second) << o->name;
        EXPECT_LT(o->id, static_cast<uint32_t>(KS_NUM_OPTION_SLOTS));
    }
    EXPECT_EQ(rows, 74);
    EXPECT_NE(FindOption("printerror", 10), nullptr);
    EXPECT_EQ(FindOption("PRINT", 5), nullptr);
}

TEST(CommandLine, SwitchesArgumentsAndAppletPath) {
    Parsed p = Parse({"game.ksa", "-quiet", "-ScaleFactor", "2", "-ENCODING=iso8859_1"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.values.value[0], "game.ksa");
    EXPECT_TRUE(p.values.given(OPT_QUIET));
    EXPECT_STREQ(p.values.value[108], "2");
    EXPECT_STREQ(p.values.value[OPT_ENCODING], "iso8859_1");
    FreeScriptArguments(&p.args);
}

TEST(CommandLine, UnknownOptionsBecomeScriptArguments) {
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
    Parsed p = Parse({"my \"game\" -NOSOUND.ksa"});
    ASSERT_EQ(p.result, 0);
    EXPECT_STREQ(p.values.value[0], "my \"game\" -NOSOUND.ksa");
    EXPECT_FALSE(p.values.given(OPT_NOSOUND));
}

TEST(CommandLine, Errors) {
    EXPECT_EQ(Parse({"a.ksa", "b.ksa"}).result, ERR_ARGS);          // second applet path
    EXPECT_EQ(Parse({"a.ksa", "-TEMPDIR"}).result, ERR_ARGS);       // argument missing at the end
    EXPECT_EQ(Parse({"-TEMPDIR", "-QUIET", "x"}).result, ERR_ARGS); // option while one waits
}
