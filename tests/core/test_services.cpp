// The runtime core's small services: numbers, CRC-32, lists, text files, encodings, status lines,
// runtime attributes, temporary files and the start-up records in the registry.
#include "core/appletinfo.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

namespace {
// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path goes back and the caller reads the file. Binary mode keeps the bytes as given, and a file
// left by an earlier run is truncated.
std::string WriteTemp(const char *name, const std::string &contents) {
    std::string path = std::string(KS_TEST_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

// Copies the text by its length, so zero bytes inside it survive, and then frees the buffer. An
// empty file and a failed read both come back as an empty string; only *err tells them apart. The
// default limit is 1 MiB.
std::string ReadText(const std::string &path, int *err, size_t limit = 1 << 20) {
    char *text = nullptr;
    size_t length = 0;
    *err = ReadTextFile(path.c_str(), &text, &length, limit);
    std::string out = text ? std::string(text, length) : std::string();
    ksos_FreeMem(text);
    return out;
}
} // namespace

// `used` counts sign and prefix too: "-0x10" uses 5 characters, while "12abc" stops after 2. The
// minus may stand before or after a `$`. A lone `%` is 0 with one character used, and an overflow
// such as "1e999" gives infinity without an error.
TEST(ParseNumber, Forms) {
    struct row {
        const char *text;
        double value;
        int used;
    } rows[] = {
        {"$FF", 255, 3},  {"%101", 5, 4},     {"-0x10", -16, 5}, {".5", 0.5, 2},
        {"42", 42, 2},    {"0X1f", 31, 4},    {"$-10", -16, 4},  {"-$a", -10, 3},
        {"12abc", 12, 2}, {"1.25e2", 125, 6}, {"007", 7, 3},     {"%", 0, 1},
        {"50%", 50, 2},   {"0x1G", 1, 3},     {"3.", 3, 2},      {"1e999", HUGE_VAL, 5},
    };
    for (const row &r : rows) {
        // Both start at -1, which no row expects, so a result the call leaves unwritten fails the
        // test.
        int used = -1, err = -1;
        double v = ParseNumber(r.text, &used, &err);
        EXPECT_EQ(err, 0) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
        EXPECT_EQ(used, r.used) << r.text;
    }
}

// A hexadecimal prefix without a digit after it is a syntax error. Text that doesn't begin a
// number at all lacks a value instead, and that includes a leading blank or plus sign.
TEST(ParseNumber, Errors) {
    struct row {
        const char *text;
        int error;
    } rows[] = {
        {"$", ERR_SYNTAXERROR},     {"0x", ERR_SYNTAXERROR},   {"$-", ERR_SYNTAXERROR},
        {"-0xg", ERR_SYNTAXERROR},  {"", ERR_VALUEEXPECTED},   {"-", ERR_VALUEEXPECTED},
        {"abc", ERR_VALUEEXPECTED}, {".x", ERR_VALUEEXPECTED}, {" 1", ERR_VALUEEXPECTED},
        {"+1", ERR_VALUEEXPECTED},
    };
    for (const row &r : rows) {
        int used, err;
        ParseNumber(r.text, &used, &err);
        EXPECT_EQ(err, r.error) << r.text;
    }
}

TEST(DoubleToInteger, RejectsNanInfinityAndOutOfRange) {
    // The 7 is a marker: the four refused conversions below must leave the output untouched.
    int64_t out = 7;
    EXPECT_FALSE(DoubleToInteger(NAN, INT32_MIN, INT32_MAX, &out));
    EXPECT_FALSE(DoubleToInteger(HUGE_VAL, INT64_MIN, INT64_MAX, &out));
    // This is 2^63, one more than INT64_MAX. INT64_MAX has no exact double and rounds up to this
    // very number, so a plain "greater than the maximum" comparison in doubles would let it
    // through. The minimum, -2^63, is exact and must be accepted.
    EXPECT_FALSE(DoubleToInteger(9223372036854775808.0, INT64_MIN, INT64_MAX, &out));
    EXPECT_FALSE(DoubleToInteger(2147483648.0, INT32_MIN, INT32_MAX, &out));
    EXPECT_EQ(out, 7);
    ASSERT_TRUE(DoubleToInteger(-9223372036854775808.0, INT64_MIN, INT64_MAX, &out));
    EXPECT_EQ(out, INT64_MIN);
    // The fraction is cut towards zero, so -2.9 becomes -2 and not -3.
    ASSERT_TRUE(DoubleToInteger(-2.9, INT32_MIN, INT32_MAX, &out));
    EXPECT_EQ(out, -2);
    // The bounds come from the caller: a value above INT32_MAX passes here because the upper bound
    // is UINT32_MAX.
    ASSERT_TRUE(DoubleToInteger(4294967295.0, INT32_MIN, UINT32_MAX, &out));
    EXPECT_EQ(out, 4294967295);
}

TEST(Crc32, StandardCheckValue) {
    EXPECT_EQ(ComputeCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(ComputeCrc32("", 0), 0u);
    // A negative length counts as no data and gives the same 0 as the empty text.
    EXPECT_EQ(ComputeCrc32("abc", -1), 0u);
}

TEST(SplitBarList, EveryBarBecomesAZeroAndTwoZerosEnd) {
    char *list = SplitBarList("ab|c||d");
    ASSERT_NE(list, nullptr);
    // Compared as 9 raw bytes, since a string comparison would stop at the first zero. The empty
    // item in "c||d" already yields two zeros in a row, so a reader that stops at a double zero
    // never reaches "d".
    EXPECT_EQ(memcmp(list, "ab\0c\0\0d\0\0", 9), 0);
    ksos_FreeMem(list);
    list = SplitBarList("");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(list[1], 0);
    ksos_FreeMem(list);
}

TEST(DuplicatePercents, DoublesEveryPercent) {
    char *s = DuplicatePercents("100%");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "100%%");
    ksos_FreeMem(s);
    // Pairs that are already doubled get no special treatment: three percents become six.
    s = DuplicatePercents("%s%%");
    EXPECT_STREQ(s, "%%s%%%%");
    ksos_FreeMem(s);
    // Null here means that there was nothing to double, so the caller has to go on with its own
    // text.
    EXPECT_EQ(DuplicatePercents(""), nullptr);
    EXPECT_EQ(DuplicatePercents("plain"), nullptr);
}

TEST(ReadTextFile, BomRemovedLatin1ConvertedUtf8Kept) {
    int err;
    EXPECT_EQ(ReadText(WriteTemp("rt_bom.txt", "\xEF\xBB\xBFkey=1\n"), &err), "key=1\n");
    EXPECT_EQ(err, 0);
    // A lone E9 at the end is no complete UTF-8 sequence, so the file is read as ISO-8859-1 and
    // the byte becomes C3 A9. The next file holds those two bytes already and must not be
    // converted a second time.
    EXPECT_EQ(ReadText(WriteTemp("rt_latin1.txt", "caf\xE9"), &err), "caf\xC3\xA9");
    EXPECT_EQ(ReadText(WriteTemp("rt_utf8.txt", "caf\xC3\xA9"), &err), "caf\xC3\xA9");
    // An overlong form is no valid UTF-8: the bytes are taken as ISO-8859-1.
    EXPECT_EQ(ReadText(WriteTemp("rt_overlong.txt", "\xC0\xAF"), &err), "\xC3\x80\xC2\xAF");
    EXPECT_EQ(ReadText(WriteTemp("rt_empty.txt", ""), &err), "");
    EXPECT_EQ(err, 0);

    std::string missing = std::string(KS_TEST_BINARY_DIR) + "/rt_missing.txt";
    ReadText(missing, &err);
    EXPECT_EQ(err, ERR_READFILE);
    EXPECT_EQ(GetErrorString(), missing);
}

TEST(ReadTextFile, OnlyRegularFilesUpToTheLimitAreRead) {
    int err;
    // A folder, a device and a FIFO without a writer are refused at once: nothing is read from
    // /dev/zero until memory runs out, and the FIFO's open does not wait for a writer.
    std::string fifo = std::string(KS_TEST_BINARY_DIR) + "/rt_fifo.txt";
    // mkfifo fails if the name exists, which would happen after a run that ended before its
    // clean-up.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {std::string(KS_TEST_BINARY_DIR), std::string("/dev/zero"), fifo}) {
        ReadText(path, &err);
        EXPECT_EQ(err, ERR_READFILE) << path;
        EXPECT_EQ(GetErrorString(), path);
    }
    unlink(fifo.c_str());

    std::string path = WriteTemp("rt_limit.txt", std::string(100, 'a'));
    // The limit is inclusive: 100 bytes pass a limit of 100. With 99 the read fails as a whole
    // instead of returning a shortened text.
    EXPECT_EQ(ReadText(path, &err, 100).size(), 100u);
    EXPECT_EQ(err, 0);
    ReadText(path, &err, 99);
    EXPECT_EQ(err, ERR_READFILE);
    EXPECT_EQ(GetErrorString(), path);
}

TEST(Encodings, Utf8ToLatin1RefusesWhatItCannotRepresent) {
    std::string out;
    // The literal is split because a hex escape takes in every hex digit that follows: "\x9Fe"
    // would be read as one escape, 9FE.
    ASSERT_TRUE(Utf8ToLatin1("Gr\xC3\xBC\xC3\x9F"
                             "e",
                             &out));
    EXPECT_EQ(out, "Gr\xFC\xDF"
                   "e");
    EXPECT_FALSE(Utf8ToLatin1("\xC4\x8D", &out)); // U+010D
    EXPECT_FALSE(Utf8ToLatin1("\xFC", &out));     // no UTF-8
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80", 3)); // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xE2\x82", 2));     // cut short
    EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x98\x80", 4));
}

TEST(StatusLines, PrintedUnlessQuiet) {
    SetRuntimeAttr(nullptr, RTATTR_QUIET, 0);
    testing::internal::CaptureStdout();
    // Only the file name of the path is printed, and a last argument of 1 adds the dots.
    PrintStatus("Loading applet %s", "/some/folder/game.ksa", 1);
    PrintStatusDone();
    PrintStatus("Preparing display", nullptr, 1);
    PrintStatusFailed();
    // With a null argument the text isn't used as a format, so `%` and `%s` come out literally.
    PrintStatus("100% sure %s", nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Loading applet game.ksa...done\nPreparing display...failed\n100% sure %s");

    SetRuntimeAttr(nullptr, RTATTR_QUIET, 1);
    testing::internal::CaptureStdout();
    PrintStatus("Loading applet %s", "game.ksa", 1);
    PrintStatusDone();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    SetRuntimeAttr(nullptr, RTATTR_QUIET, 0);

    // At most 511 bytes of the text, then the dots.
    testing::internal::CaptureStdout();
    PrintStatus(std::string(600, 'x').c_str(), nullptr, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'x') + "...");
}

namespace {
int g_seen[3];
// A handler returns 1 to claim a tag and 0 to pass it on to the next one.
int SetterA(vmstateinfo *, int tag, int value) {
    if (tag != 40) return 0;
    g_seen[0] = value;
    return 1;
}
// Claims whatever tag reaches it and packs tag and value into one number: tag 41 with value 8
// gives 41008.
int SetterB(vmstateinfo *, int tag, int value) {
    g_seen[1] = tag * 1000 + value;
    return 1;
}
int GetterA(vmstateinfo *, int tag, int *value) {
    if (tag != 40) return 0;
    *value = 4040;
    return 1;
}
} // namespace

TEST(RuntimeAttributes, CoreTagsAndHandlersInRegistrationOrder) {
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 1);
    // The attribute counts instead of storing: 1 goes one level deeper and 0 one level back, so 1,
    // 1, 0 leaves a depth of 1. A stored value would read 0.
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 1);
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 0);
    EXPECT_EQ(GetRuntimeAttr(RTATTR_CALLBACKDEPTH), 1);
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 0);

    ASSERT_EQ(AddAttrSetHandler(SetterA), 0);
    ASSERT_EQ(AddAttrSetHandler(SetterB), 0);
    ASSERT_EQ(AddAttrGetHandler(GetterA), 0);
    // Tag 0 ends the list. The error position stands last on purpose: if the core passed it on,
    // SetterB would claim it and overwrite 41008.
    rtattrpair pairs[] = {{40, 7}, {41, 8}, {RTATTR_ERRORPOSITION, 1}, {0, 0}};
    SetRuntimeAttrs(nullptr, pairs);
    EXPECT_EQ(g_seen[0], 7);
    EXPECT_EQ(g_seen[1], 41008); // 40 was taken by the first handler

    int quiet = -1, exitOnError = -1, errorPosition = -1, custom = -1, unknown = -1;
    rtattrquery queries[] = {{RTATTR_QUIET, &quiet},
                             {RTATTR_EXITONERROR, &exitOnError},
                             {RTATTR_ERRORPOSITION, &errorPosition},
                             {40, &custom},
                             {77, &unknown},
                             {0, nullptr}};
    // Quiet, exit-on-error and tag 40 are answered, which makes 3. The other two aren't counted
    // and keep their -1.
    EXPECT_EQ(GetRuntimeAttrs(nullptr, queries), 3);
    EXPECT_EQ(exitOnError, 1);
    EXPECT_EQ(errorPosition, -1); // set only
    EXPECT_EQ(custom, 4040);
    EXPECT_EQ(unknown, -1);
    // SetterB claims any tag, so it must not stay registered for the tests that follow.
    FreeAttrHandlers();
    SetRuntimeAttr(nullptr, RTATTR_ERRORPOSITION, 0);
}

TEST(TempFiles, DeletedAtShutdown) {
    std::string a = WriteTemp("tf_a.tmp", "a"), b = WriteTemp("tf_b.tmp", "b");
    ASSERT_EQ(AddTempFile(a.c_str()), 1);
    ASSERT_EQ(AddTempFile(b.c_str()), 1);
    DeleteTempFiles();
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
}

TEST(StartDirectory, IsTheDirectoryCurrentAtStart) {
    InitStartDirectory();
    char cwd[1024], copy[1024], tiny[4];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CopyStartDirectory(copy, sizeof copy);
    EXPECT_STREQ(copy, cwd);
    // A short buffer gets a cut but terminated text, here 3 characters and the zero. The check
    // needs a current directory of at least 3 characters.
    CopyStartDirectory(tiny, sizeof tiny);
    EXPECT_EQ(strlen(tiny), 3u);
}

namespace {
// Stores the bare address, not a copy, so the record must outlive its use through the registry;
// the test gets back the same pointer.
void StoreRecords(vmstateinfo *L, void *data) {
    vm_PushString(L, "clargs");
    vm_PushLightUserdata(L, data);
    vm_RawSet(L, VM_REGISTRYINDEX);
}
} // namespace

TEST(StartupRecords, FoundThroughTheRegistry) {
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(GetClArgsRecord(L), nullptr);
    clargsinfo args{};
    ASSERT_EQ(vm_RunProtected(L, StoreRecords, &args), 0);
    EXPECT_EQ(GetClArgsRecord(L), &args);
    EXPECT_EQ(GetAppletRecord(L), nullptr);
    // The lookups, found or not, must leave the stack as it was.
    EXPECT_EQ(vm_GetTop(L), 0);
    vm_CloseState(L);
}

TEST(ConvertStartupPaths, SwitchesToLatin1AndConvertsTheStartupTexts) {
    clargsinfo args{};
    appletinfo applet{};
    strcpy(args.appletpath, "/spiele/caf\xC3\xA9.ksa");
    strcpy(args.appletgiven, "caf\xC3\xA9.ksa");
    strcpy(args.executablepath, "/bin/kestrelle");
    strcpy(applet.cldisplay.backfill.brushfile, "\xC3\xBC.png");
    char tags[] = "x=\xC3\xA4";
    args.requiretags = tags;
    ConvertStartupPaths(nullptr, &args, &applet);
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_ISO8859_1);
    EXPECT_STREQ(args.appletpath, "/spiele/caf\xE9.ksa");
    EXPECT_STREQ(args.appletgiven, "caf\xE9.ksa");
    EXPECT_STREQ(args.executablepath, "/bin/kestrelle");
    EXPECT_STREQ(applet.cldisplay.backfill.brushfile, "\xFC.png");
    EXPECT_STREQ(args.requiretags, "x=\xE4");
    // The encoding is set without a machine state and outlasts this test, so UTF-8 is put back for
    // the others.
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    ksos_SetTempDir(nullptr);
}
