// Language and country tables and the user's language from the environment, temporary names,
// requester button sets and random bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/os/ksos.h"
#include "platform/tempdir.h"

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnv : public ::testing::Test {
protected:
    // Each test starts with none of the variables set, so the locale of the machine running it
    // cannot change the results.
    void SetUp() override {
        for (const char *name : kNames) {
            const char *value = std::getenv(name);
            // The value is copied into a string before unsetenv, because the pointer from getenv
            // need not stay valid once the environment changes. A variable that was not set gets
            // no entry.
            if (value) saved[name] = value;
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char *name : kNames) {
            // Unsetting first covers the variables without a saved entry: they end the test unset,
            // as they began, even if the test set them.
            unsetenv(name);
            auto it = saved.find(name);
            if (it != saved.end()) setenv(name, it->second.c_str(), 1);
        }
    }
    // LC_MESSAGES is cleared and restored too, although no case below sets it, so that a value
    // from outside cannot decide a result.
    static constexpr const char *kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> saved;
};

// Language and country are looked up separately, with 18 and 38 as the answers for no match: "de"
// has no country part and gives 1 and 38, while "xx_GB" gives 18 and 0. The encoding or modifier
// is cut off, LC_ALL wins over LANG, and of a LANGUAGE list the first entry counts, so "fr_BE:de"
// gives fr_BE.
TEST_F(LocaleEnv, LanguageAndCountryComeFromTheLocaleVariables) {
    struct {
        const char *language, *lcall, *lang;
        const char *preferred;
        uint32_t languagenumber, country;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de_DE", 1, 9},
        {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "en_US", 0, 1},
        {"fr_BE:de", nullptr, "de_DE.UTF-8", "fr_BE", 4, 3},
        {"fr", nullptr, "C", "C", 18, 38}, // LANGUAGE counts only with a real locale
        {nullptr, nullptr, "sr_RS@latin", "sr_RS", 144, 200},
        {nullptr, nullptr, "de", "de", 1, 38},
        {nullptr, nullptr, "xx_GB", "xx_GB", 18, 0},
        {nullptr, nullptr, nullptr, "", 18, 38},
    };
    for (const auto &c : cases) {
        // A null in a row means unset, so whatever the row before has set must go first.
        unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        unsetenv("LANG");
        if (c.language) setenv("LANGUAGE", c.language, 1);
        if (c.lcall) setenv("LC_ALL", c.lcall, 1);
        if (c.lang) setenv("LANG", c.lang, 1);
        char preferred[64];
        ksos_GetPreferredLanguage(preferred, sizeof preferred);
        EXPECT_STREQ(preferred, c.preferred);
        EXPECT_EQ(ksos_GetSystemLanguage(), c.languagenumber) << c.preferred;
        EXPECT_EQ(ksos_GetSystemCountry(), c.country) << c.preferred;
    }
}

TEST(KsosLocale, CodesAreComparedExactly) {
    EXPECT_EQ(ksos_LanguageFromCode("de"), 1u);
    EXPECT_EQ(ksos_LanguageFromCode("zu"), 183u);
    // Codes in the wrong case find no row: "DE" falls back to 18 here, and "gb" to 38 below.
    EXPECT_EQ(ksos_LanguageFromCode("DE"), 18u);
    EXPECT_EQ(ksos_LanguageFromCode("xx"), 18u);
    EXPECT_EQ(ksos_CountryFromCode("UK"), 0u);
    EXPECT_EQ(ksos_CountryFromCode("GB"), 0u);
    EXPECT_EQ(ksos_CountryFromCode("GBR"), 0u);
    EXPECT_EQ(ksos_CountryFromCode("gb"), 38u);
    EXPECT_EQ(ksos_CountryFromCode("GRE"), 12u);
    EXPECT_EQ(ksos_CountryFromCode("GRC"), 38u);
    EXPECT_EQ(ksos_CountryFromCode("ZMB"), 232u);
    EXPECT_EQ(ksos_CountryFromCode(""), 38u);

    // Number 0 is reached from both UK and GB, but the way back has to settle on one of them, and
    // that is GB.
    const char *code2 = nullptr, *code3 = nullptr;
    ASSERT_EQ(ksos_GetCountryCodes(0, &code2, &code3), 1);
    EXPECT_STREQ(code2, "GB");
    EXPECT_STREQ(code3, "GBR");
    EXPECT_EQ(ksos_GetCountryCodes(38, &code2, &code3), 0);

    const char *code = nullptr, *english = nullptr;
    ASSERT_EQ(ksos_GetLanguageCodes(16, &code, &english), 1);
    EXPECT_STREQ(code, "hr");
    EXPECT_STREQ(english, "croatian");
    EXPECT_EQ(ksos_GetLanguageCodes(18, &code, &english), 0);
    EXPECT_EQ(ksos_GetLanguageNativeName(17), nullptr);
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the "a" of "ais" would become part of \xA7. The "e" after \x8D below needs the same.
    EXPECT_STREQ(ksos_GetLanguageNativeName(4), "fran\xC3\xA7"
                                                "ais");
    EXPECT_STREQ(ksos_GetLanguageNativeName(14), "\xC4\x8D"
                                                 "e\xC5\xA1tina");
    EXPECT_STREQ(ksos_GetLanguageEnglishName(87), "centralkhmer");
    EXPECT_EQ(ksos_GetLanguageEnglishName(18), nullptr);
}

// Every number has exactly one row (the UK two), and each row's code leads back to its number.
TEST(KsosLocale, TablesCoverEveryNumberOnce) {
    std::set<std::string> codes;
    // 0 to 183 are 184 numbers. 18 means no match and has no row, which leaves the 183 distinct
    // codes expected after the loop.
    for (uint32_t n = 0; n <= 183; n++) {
        const char *code = nullptr, *english = nullptr;
        int found = ksos_GetLanguageCodes(n, &code, &english);
        EXPECT_EQ(found, n == 18 ? 0 : 1) << n;
        if (!found) continue;
        EXPECT_EQ(ksos_LanguageFromCode(code), n) << code;
        // The insert reports false for a code already in the set, so two numbers sharing a code
        // fail here.
        EXPECT_TRUE(codes.insert(code).second) << code;
        // Only numbers 0 to 16 have a native name; for the others the lookup gives null, so
        // callers must check for it.
        EXPECT_EQ(ksos_GetLanguageNativeName(n) != nullptr, n < 17) << n;
    }
    EXPECT_EQ(codes.size(), 183u);

    std::set<std::string> threes;
    // The same count for countries: 233 numbers less the gap at 38 give 232 three-letter codes.
    for (uint32_t n = 0; n <= 232; n++) {
        const char *code2 = nullptr, *code3 = nullptr;
        int found = ksos_GetCountryCodes(n, &code2, &code3);
        EXPECT_EQ(found, n == 38 ? 0 : 1) << n;
        if (!found) continue;
        EXPECT_EQ(ksos_CountryFromCode(code2), n) << code2;
        EXPECT_EQ(ksos_CountryFromCode(code3), n) << code3;
        EXPECT_TRUE(threes.insert(code3).second) << code3;
    }
    EXPECT_EQ(threes.size(), 232u);
}

TEST(KsosTemp, NamesAreUniqueFilesAndFoldersInTheTemporaryFolder) {
    TempDir dir;
    // This setting is shared by the whole process and stays until it is set again, hence the reset
    // at the end of the test.
    ksos_SetTempDir(dir.path().c_str());
    char a[KSOS_PATH_MAX], b[KSOS_PATH_MAX], folder[KSOS_PATH_MAX];
    ASSERT_EQ(ksos_GetTempFileName(a, sizeof a), 1);
    ASSERT_EQ(ksos_GetTempFileName(b, sizeof b), 1);
    EXPECT_STRNE(a, b);
    for (const char *name : {a, b}) {
        // The call creates the file and does not just make up a name: it must exist, be empty and
        // be open to its owner alone.
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(std::string(name).rfind(dir / "kestrelle.", 0), 0u) << name;
    }
    ASSERT_EQ(ksos_MakeTempDir(folder, sizeof folder), 1);
    struct stat st;
    ASSERT_EQ(stat(folder, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name that does not fit leaves nothing behind.
    char small[8];
    // Eight bytes cannot even hold the ten characters of "kestrelle.". The buffer starts
    // uninitialised, so the empty string must come from the call itself.
    EXPECT_EQ(ksos_GetTempFileName(small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    // A temporary folder that does not exist makes both calls fail; it is not created on demand.
    ksos_SetTempDir((dir / "missing").c_str());
    EXPECT_EQ(ksos_GetTempFileName(a, sizeof a), 0);
    EXPECT_EQ(ksos_MakeTempDir(a, sizeof a), 0);

    // Null brings back the default folder, so later tests do not depend on this test's own one.
    ksos_SetTempDir(nullptr);
    ksos_GetTempDir(a, sizeof a);
    EXPECT_STREQ(a, "/tmp");
}

// The whole text must match a known set, whatever its case: "ok|cancel" gives 0, but "OK|" with
// its empty last button gives none.
TEST(KsosRequester, ButtonSetsMapToNativeKinds) {
    struct {
        const char *text;
        int kind; // -1: not a native set
    } cases[] = {{"OK", 3},
                 {"ok|cancel", 0},
                 {"OK|Cancel", 0},
                 {"YES|no", 1},
                 {"Yes|No|Cancel", 2},
                 {"Yes|No|Maybe", -1},
                 {"OK|", -1},
                 {"", -1}};
    for (const auto &c : cases) {
        const char *text = c.text;
        int kind = -1;
        // Both arguments are in and out: a match stores the kind and sets the text to null,
        // otherwise the text stays non-null and the kind reads -1.
        ksos_MapRequesterButtons(&text, &kind);
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(text == nullptr, c.kind >= 0) << c.text;
    }
}

TEST(KsosRandom, FillsLargeAndSmallBuffers) {
    unsigned char small[16] = {};
    // Asking for zero bytes counts as success.
    EXPECT_EQ(ksos_GetRandomBytes(small, 0), 1);
    std::string big(100000, '\0');
    ASSERT_EQ(ksos_GetRandomBytes(big.data(), big.size()), 1);
    // All byte values turn up in 100000 random bytes; a buffer left partly unfilled would not
    // have its tail varied.
    EXPECT_EQ(std::set<char>(big.begin(), big.end()).size(), 256u);
    // An unfilled tail would still hold the zeros from the constructor, a single distinct value.
    // 4000 random bytes show nearly all 256, so the limit of 200 leaves a wide margin.
    EXPECT_EQ(std::set<char>(big.end() - 4000, big.end()).size() > 200, true);
}

// A regular file is refused just like a missing path, because only folders can be watched. Ending
// a null monitor must be harmless, so the result of a failed start can be passed on unchecked.
TEST(KsosDirMonitor, MissingFoldersAndFilesCannotBeWatched) {
    EXPECT_EQ(ksos_StartDirMonitor("/nonexistent/folder", ksidinfo{1, nullptr}, 0, 0), nullptr);
    EXPECT_EQ(ksos_StartDirMonitor("/etc/passwd", ksidinfo{1, nullptr}, 0, 0), nullptr);
    ksos_EndDirMonitor(nullptr);
}

} // namespace
