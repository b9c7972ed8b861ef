// Catalogs: both file forms, the checks of the IFF reader, the search in the user's language and
// the runtime's own catalogue behind CatalogText.
//
// tests/fixtures/catalogs/iff.catalog and text.catalog were written by make_catalogs.py in that
// folder; the damaged IFF variants are built here in memory.
#include "core/errors/catalog.h"
#include "core/errors/errors.h"
#include "platform/os/ksos.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string Fixture(const char *name) { return testfiles::Fixture(std::string("catalogs/") + name); }

std::vector<unsigned char> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders first, because an ofstream makes none itself. The stream is a
// temporary that closes at the end of the statement, so the bytes are in the file before a
// following call reads it.
void WriteBytes(const fs::path &path, const std::vector<unsigned char> &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value with its most significant byte first, as IFF stores numbers: 0x1000 becomes 00
// 00 10 00.
void PutBE32(std::vector<unsigned char> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Overwrites four existing bytes and never grows the vector, so at + 3 must lie inside it.
void SetBE32(std::vector<unsigned char> &out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// An IFF catalogue as the catalogue tools write it (ISO-8859-1 texts).
std::vector<unsigned char> BuildIff(const std::vector<std::pair<uint32_t, std::string>> &texts) {
    // Each entry is an id, a length that includes the terminating zero, the text, and zeros up to
    // a multiple of four. "eins" stores length 5 and fills 8 bytes, which makes the whole entry 16
    // bytes.
    std::vector<unsigned char> strs;
    for (const auto &[id, text] : texts) {
        PutBE32(strs, id);
        PutBE32(strs, static_cast<uint32_t>(text.size() + 1));
        strs.insert(strs.end(), text.begin(), text.end());
        // The do loop writes at least one zero, so a text whose length is already a multiple of
        // four still gets its terminator.
        do strs.push_back(0);
        while (strs.size() % 4);
    }
    // The padding lifts even a small catalogue above 100 bytes. A file that is too short would be
    // read as text, and the damage tests would then not reach the IFF checks.
    const std::string fver = "$VER: built.catalog 1.0 (padding to make it long enough)";
    std::vector<unsigned char> body = {'C', 'T', 'L', 'G', 'F', 'V', 'E', 'R'};
    // The chunk length counts the terminator but not the pad byte that keeps the next chunk on an
    // even offset: 57 is stored here, while 58 bytes follow.
    PutBE32(body, static_cast<uint32_t>(fver.size() + 1));
    body.insert(body.end(), fver.begin(), fver.end());
    do body.push_back(0);
    while (body.size() % 2);
    body.insert(body.end(), {'S', 'T', 'R', 'S'});
    PutBE32(body, static_cast<uint32_t>(strs.size()));
    body.insert(body.end(), strs.begin(), strs.end());
    std::vector<unsigned char> file = {'F', 'O', 'R', 'M'};
    // The FORM length covers everything after itself, the CTLG name included, so it is the file
    // size less 8.
    PutBE32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

kscatalog *Parse(const std::vector<unsigned char> &bytes) {
    return ParseCatalogData(bytes.data(), bytes.size());
}

// The marker "<default>" lets a test tell an absent id from a text that was found.
std::string Text(kscatalog *cat, uint32_t id) { return GetCatalogStr(cat, id, "<default>"); }

// A scratch folder that becomes the current directory, with the user's language set; both are
// restored afterwards.
class CatalogSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a modifiable array
        // and not a literal.
        char tmpl[] = "/tmp/ks_catalog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_ = fs::current_path();
        // The tests write below dir_ but open catalogues by bare name, so the search has to start
        // from this folder.
        fs::current_path(dir_);
        // LANGUAGE could outrank LC_ALL in choosing the message language. With it gone, Language()
        // alone decides.
        unsetenv("LANGUAGE");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override {
        // The runtime catalogue and the string encoding are shared by the whole process, so they
        // are reset here even if a test stopped early.
        CloseRuntimeCatalog();
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        // The old folder becomes current again before the scratch folder is deleted, so the
        // process is never left in a removed directory.
        fs::current_path(old_);
        fs::remove_all(dir_);
        unsetenv("LC_ALL");
    }
    // The last argument allows overwriting, so one test can switch languages several times.
    static void Language(const char *locale) { setenv("LC_ALL", locale, 1); }
    fs::path dir_, old_;
};
} // namespace

TEST(TextCatalog, LinesCommentsContinuationsAndEscapes) {
    kscatalog *cat = ReadCatalogFile(Fixture("text.catalog").c_str());
    ASSERT_NE(cat, nullptr);
    // The comment line joins the first text; blank lines do not count.
    EXPECT_EQ(Text(cat, 0), "First text");
    // A comment in the middle of a line continues the text with the next line.
    EXPECT_EQ(Text(cat, 1), "Second text\twith tab  and the next line");
    EXPECT_EQ(Text(cat, 2), "Quote \"q\" 's' semi ; back \\ nl\nend");
    // Octal codes; a backslash before another character stays and the character is dropped.
    EXPECT_EQ(Text(cat, 3), "Octal AB and \\ drop\r");
    EXPECT_EQ(Text(cat, 4), "Joined line");
    // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would
    // be read as one oversized code.
    EXPECT_EQ(Text(cat, 5), "Gr\xC3\xBC\xC3\x9F"
                            "e");
    EXPECT_EQ(Text(cat, 6), "<default>");
    CloseCatalog(cat);
}

TEST(TextCatalog, IsoModeGetsLatin1AndAnEmptyFileIsNoCatalog) {
    kscatalog *cat = ReadCatalogFile(Fixture("text.catalog").c_str());
    ASSERT_NE(cat, nullptr);
    // The switch comes after the catalogue was read as UTF-8, so this requires a lookup to follow
    // the encoding in force at that moment.
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(Text(cat, 5), "Gr\xFC\xDF"
                            "e");
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    CloseCatalog(cat);

    std::string blank = " \t\r\n\n;only a comment\n";
    EXPECT_EQ(ParseCatalogData(blank.data(), blank.size()), nullptr);
    // A null catalogue is a valid argument and yields the default, so callers can pass on the
    // result of a failed open without a check.
    EXPECT_EQ(GetCatalogStr(nullptr, 3, "built-in"), std::string("built-in"));
}

// A FIFO, a device or a file larger than any real catalogue is no catalogue: nothing waits for a
// writer and nothing reads until memory runs out.
TEST(TextCatalog, OnlyRegularFilesOfASaneSizeAreRead) {
    char folder[] = "/tmp/kscatalog.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string fifo = std::string(folder) + "/fifo.catalog", big = std::string(folder) + "/big.catalog";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A plain blocking open of a FIFO waits until a writer appears. A reader that did so would
    // hang the test here instead of failing it.
    EXPECT_EQ(ReadCatalogFile(fifo.c_str()), nullptr);
    EXPECT_EQ(ReadCatalogFile("/dev/zero"), nullptr);
    // One byte above the limit, so this checks the boundary itself.
    std::ofstream(big, std::ios::binary) << std::string(KS_MAX_CATALOG_SIZE + 1, 'a');
    EXPECT_EQ(ReadCatalogFile(big.c_str()), nullptr);
    // The same letters cut to 1000 bytes are accepted, which shows that the refusal above was
    // about size and not content.
    std::filesystem::resize_file(big, 1000);
    kscatalog *cat = ReadCatalogFile(big.c_str());
    EXPECT_NE(cat, nullptr);
    CloseCatalog(cat);
    std::filesystem::remove_all(folder);
}

TEST(IffCatalog, FixtureTextsAreConvertedToUtf8) {
    kscatalog *cat = ReadCatalogFile(Fixture("iff.catalog").c_str());
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 0), "Kein Fehler aufgetreten!");
    EXPECT_EQ(Text(cat, 1), "Schlie\xC3\x9F"
                            "en");
    EXPECT_EQ(Text(cat, 287), "Lade Applet %s");
    // Ids are keys and not positions: 2 is absent although 1 and 287 exist.
    EXPECT_EQ(Text(cat, 2), "<default>");
    CloseCatalog(cat);

    cat = ReadCatalogFile(Fixture("iff.catalog").c_str());
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(Text(cat, 1), "Schlie\xDF"
                            "en");
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    CloseCatalog(cat);
}

TEST(IffCatalog, EveryTruncationIsRefused) {
    std::vector<unsigned char> file = ReadBytes(Fixture("iff.catalog"));
    ASSERT_GT(file.size(), 120u);
    // Starts at 101 bytes because shorter files may be taken for text. Each cut keeps the FORM
    // length of the complete file, so it promises more bytes than remain.
    for (size_t size = 101; size < file.size(); size++) {
        std::vector<unsigned char> cut(file.begin(), file.begin() + static_cast<long>(size));
        EXPECT_EQ(Parse(cut), nullptr) << "cut at " << size;
    }
}

TEST(IffCatalog, DamagedFilesAreRefused) {
    // The undamaged file must parse first, otherwise the refusals below would prove nothing.
    const std::vector<unsigned char> good = BuildIff({{1, "eins"}, {2, "zwei"}});
    kscatalog *cat = Parse(good);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 2), "zwei");
    CloseCatalog(cat);

    size_t strs = 0;
    // Starts behind the FORM, CTLG and FVER names and steps by two, since chunks begin on even
    // offsets. The bound keeps the four compared bytes inside the file. Here the chunk is found at
    // offset 78.
    for (size_t i = 16; i + 4 <= good.size(); i += 2)
        if (memcmp(&good[i], "STRS", 4) == 0) strs = i;
    ASSERT_NE(strs, 0u);

    // Offsets from strs: 4 holds the chunk length, 8 the first id, 12 its text length, 16 the
    // eight bytes of "eins", 24 the second id and 28 its length. The FORM case stores the full
    // file size, which is 8 more than the bytes that follow it.
    struct damage {
        const char *what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"entry length past the chunk", strs + 12, 0x7FFFFFF0},
        {"second entry past the chunk", strs + 28, 100},
        {"chunk longer than the file", strs + 4, 0x1000},
        {"form longer than the file", 4, static_cast<uint32_t>(good.size())},
        {"no CTLG", 8, 0x43544C58},
        {"no STRS", strs, 0x53545258},
    };
    // Every case damages a fresh copy, so a refusal can be traced to that one change.
    for (const damage &d : cases) {
        std::vector<unsigned char> bad = good;
        SetBE32(bad, d.offset, d.value);
        EXPECT_EQ(Parse(bad), nullptr) << d.what;
    }

    // Short files are read as text, whatever their first bytes.
    std::vector<unsigned char> shortFile(good.begin(), good.begin() + 40);
    shortFile[20] = 'x';
    cat = Parse(shortFile);
    ASSERT_NE(cat, nullptr);
    CloseCatalog(cat);
}

TEST(IffCatalog, EndMarkerEndsTheEntries) {
    // The id 0xFFFFFFFF stops the reading without making the file invalid: the entry before it
    // stays usable and the one after it is ignored.
    std::vector<unsigned char> file = BuildIff({{1, "eins"}, {0xFFFFFFFF, "end"}, {2, "zwei"}});
    kscatalog *cat = Parse(file);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 1), "eins");
    EXPECT_EQ(Text(cat, 2), "<default>");
    CloseCatalog(cat);
}

TEST_F(CatalogSearch, UserLanguageFolderEnglishNameFirst) {
    WriteBytes(dir_ / "Catalogs/german/Game.catalog", BuildIff({{0, "englischer Ordnername"}}));
    WriteBytes(dir_ / "Catalogs/deutsch/Game.catalog", BuildIff({{0, "einheimischer Ordnername"}}));
    Language("de_DE.UTF-8");
    kscatalog *cat = OpenCatalog("Game.catalog");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 0), "englischer Ordnername");
    CloseCatalog(cat);

    // With the first candidate folder gone, the search must go on to the native name.
    fs::remove_all(dir_ / "Catalogs/german");
    cat = OpenCatalog("Game.catalog");
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(Text(cat, 0), "einheimischer Ordnername");
    CloseCatalog(cat);

    EXPECT_EQ(OpenCatalog("Other.catalog"), nullptr);
}

TEST_F(CatalogSearch, EnglishAndUnknownLanguagesOpenNothing) {
    // The file does exist, so the null result shows that English is skipped and not that nothing
    // was found.
    WriteBytes(dir_ / "Catalogs/english/Game.catalog", BuildIff({{0, "english"}}));
    Language("en_GB.UTF-8");
    EXPECT_EQ(OpenCatalog("Game.catalog"), nullptr);
    Language("C");
    EXPECT_EQ(OpenCatalog("Game.catalog"), nullptr);
}

TEST_F(CatalogSearch, FirstFileThatOpensDecidesEvenWhenBroken) {
    std::vector<unsigned char> broken = BuildIff({{0, "kaputt, aber lang genug"}});
    broken.resize(broken.size() - 3);
    // The cut file has 115 bytes, still long enough to be judged as IFF and refused. A much
    // shorter one could pass as text.
    ASSERT_GE(broken.size(), 101u);
    WriteBytes(dir_ / "Catalogs/german/Game.catalog", broken);
    // This intact file would be the next candidate. The null result shows that a damaged file ends
    // the search.
    WriteBytes(dir_ / "Catalogs/deutsch/Game.catalog", BuildIff({{0, "heil"}}));
    Language("de_DE.UTF-8");
    EXPECT_EQ(OpenCatalog("Game.catalog"), nullptr);
}

TEST_F(CatalogSearch, RuntimeCatalogueTranslatesMessagesWithMatchingDirectives) {
    WriteBytes(
        dir_ / "Catalogs/german/Kestrelle.catalog",
        BuildIff(
            {{95, "fertig"}, {287, "Lade Applet %s"}, {8, "Falsche %s Argumente %d!"}, {402, "Fehler %n"}}));
    Language("de_DE.UTF-8");
    // The file and the language must both be in place before this call, which looks for the
    // catalogue.
    OpenRuntimeCatalog();
    EXPECT_STREQ(CatalogText(95), "fertig");
    EXPECT_STREQ(CatalogText(287), "Lade Applet %s");
    // Translations whose directives differ from the built-in text's are not used.
    EXPECT_STREQ(CatalogText(8), "Wrong arguments specified!");
    // A "%n" makes printf store through a pointer argument, so accepting this text as a format
    // would corrupt memory.
    EXPECT_STREQ(CatalogText(402), "Error");
    // Id 94 is not in the translated file, so the built-in text fills the gap.
    EXPECT_STREQ(CatalogText(94), "OK");
    CloseRuntimeCatalog();
    EXPECT_STREQ(CatalogText(95), "done");
}

// Directives must agree in type and order, while width and precision may differ. "%%" prints a
// percent sign and does not count. A "*" takes an extra argument, so "%*s" does not match "%s",
// and neither does a lone "%".
TEST(FormatDirectives, Comparison) {
    struct row {
        const char *a, *b;
        bool same;
    } rows[] = {
        {"Loading %s", "Lade %s", true},
        {"100%% of %d", "%d zu 100%%", true},
        {"%s and %d", "%d and %s", false},
        {"File %s", "Datei", false},
        {"Text", "Text %s", false},
        {"%5.2f", "%f", true},
        {"%s", "%n", false},
        {"%s", "%*s", false},
        {"%s", "%", false},
        {"no directives", "keine", true},
    };
    for (const row &r : rows) EXPECT_EQ(SameFormatDirectives(r.a, r.b), r.same) << r.a << " / " << r.b;
}
