// The dos library's file objects: opening and closing, lines, characters, strings and bytes, text
// encodings and byte-order marks, positions, and streams that cannot seek (pipes).
#include "dos_fixture.h"

#include "ksasm/ksapplet.h"
#include "run_command.h"

#include <sys/stat.h>

#include <thread>

namespace {
// Drives the dos library's file commands by name against files in a temporary folder and checks
// both the error code and the value each call hands back. Call yields the error code, with 0 for
// success, while CallStr and CallNum yield the first result. A file number stays open from one
// call to the next, so the calls of a test form a sequence in which position, encoding and
// direction carry over. The last test leaves the fixture aside and runs an assembled program in
// the player, with a real pipe as its standard input.
const int kRead = MODE_READ, kWrite = MODE_WRITE, kReadWrite = MODE_READWRITE;

} // namespace

class DosFileTest : public DosTest {
protected:
    // The lines of file 1 up to and including the empty line read at its end.
    std::vector<std::string> Lines(bool keep) {
        // Asks for eof after each line, so the final empty line is read separately once eof turns
        // 1. For "a\r\nb\rc\n" that gives a, b and c, then eof, then "". An empty file would yield
        // two empty lines here, which is why LastLinesAndEmptyFiles asks for eof first.
        std::vector<std::string> lines;
        // The bound keeps a file whose eof never turns 1 from looping forever; the contents used
        // here need far fewer than ten lines.
        for (int i = 0; i < 10; i++) {
            EXPECT_EQ(Call("readline", {1, DosArg::Bool(keep)}), 0);
            lines.push_back(Str(1));
            if (CallNum("eof", {1}) == 1) {
                // Reading at the end of the file must succeed with an empty line rather than fail.
                EXPECT_EQ(Call("readline", {1, DosArg::Bool(keep)}), 0);
                lines.push_back(Str(1));
                break;
            }
        }
        return lines;
    }
};

TEST_F(DosFileTest, LineEndsOfEveryKindEndALine) {
    const std::string path = File("lines.txt", "a\r\nb\rc\n");
    const std::vector<std::string> plain = {"a", "b", "c", ""};
    const std::vector<std::string> kept = {"a\r\n", "b\r", "c\n", ""};
    ASSERT_EQ(Call("openfile", {1, path}), 0);
    EXPECT_EQ(Lines(false), plain);
    // Lines has left the position at the end, so the second pass has to go back to the start.
    ASSERT_EQ(Call("seek", {1, 0}), 0);
    EXPECT_EQ(Lines(true), kept);
    // The same through the unbuffered transfers.
    ASSERT_EQ(Call("setiomode", {1}), 0);
    ASSERT_EQ(Call("seek", {1, 0}), 0);
    EXPECT_EQ(Lines(true), kept);
}

TEST_F(DosFileTest, LinesComeThroughAPipeThatCannotSeek) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool keep : {false, true}) {
        // Opening one end of a FIFO blocks until the other end is opened, so the writer needs its
        // own thread; writing from this thread would wait forever before openfile is reached.
        std::thread writer([&] { TempDir::Write(fifo, "a\r\nb\rc\n"); });
        ASSERT_EQ(Call("openfile", {1, fifo}), 0);
        std::vector<std::string> want = keep ? std::vector<std::string>{"a\r\n", "b\r", "c\n", ""}
                                             : std::vector<std::string>{"a", "b", "c", ""};
        // A '\r' ends a line only after a look at the byte behind it. After "a\r" that byte is
        // '\n' and belongs to the line; after "b\r" it is 'c', which must be kept for the next
        // line although the pipe cannot step back.
        EXPECT_EQ(Lines(keep), want);
        // The empty read at the end must not clear the end state.
        EXPECT_EQ(CallNum("eof", {1}), 1);
        // Closed before the next round, which opens the same FIFO under the same number with a new
        // writer.
        ASSERT_EQ(Call("closefile", {1}), 0);
        writer.join();
    }
}

TEST_F(DosFileTest, LastLinesAndEmptyFiles) {
    // In "\r\r\n" the first '\r' ends one empty line, "\r\n" together ends a second, and the read
    // at the end gives the third. A last line without a line end, as in "x", still counts as a
    // line.
    struct Case {
        const char *contents;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"x", {"x", ""}},
        {"x\r", {"x", ""}},
        {"\r\r\n", {"", "", ""}},
    };
    for (const Case &c : cases) {
        // File number 1 is reused without a closefile, since openfile closes what the number held
        // before.
        ASSERT_EQ(Call("openfile", {1, File("last.txt", c.contents)}), 0);
        std::vector<std::string> lines;
        // An empty file is at its end before any read, so it must give just one empty line and
        // does not go through Lines.
        if (CallNum("eof", {1}) == 1) {
            lines.push_back(CallStr("readline", {1}));
        } else {
            lines = Lines(false);
        }
        EXPECT_EQ(lines, c.lines) << c.contents;
    }
}

TEST_F(DosFileTest, ByteOrderMarkWrittenOnlyForWriteModeWithUtf8OrUnsetEncoding) {
    struct Case {
        int mode;
        int encoding;
        bool mark;
    } cases[] = {
        {kWrite, 1, true},      {kWrite, -1, true},      {kWrite, 0, false},
        {kReadWrite, 1, false}, {kReadWrite, -1, false},
    };
    for (const Case &c : cases) {
        const std::string path = Path("bom.txt");
        // The call is built by hand because the options table needs two fields: the function
        // first, then number, path, mode and table as its four arguments.
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_SetTop(S, 0);
                      vm_PushString(S, "openfile");
                      vm_GetTable(S, VM_GLOBALSINDEX);
                      vm_PushNumber(S, 1);
                      vm_PushString(S, path.c_str());
                      vm_PushNumber(S, c.mode);
                      vm_NewTable(S);
                      // An encoding of -1 stands for the unset case and must behave like 1 here,
                      // while 0 suppresses the mark even though writebom is set.
                      SetFieldInt(S, "encoding", c.encoding);
                      SetFieldInt(S, "writebom", 1);
                      vm_Call(S, 4, 0);
                  }),
                  0);
        ASSERT_EQ(Call("writebytes", {1, "x"}), 0);
        ASSERT_EQ(Call("closefile", {1}), 0);
        // The mark must be in front of the first written byte, so a marked file holds EF BB BF and
        // then x.
        EXPECT_EQ(TempDir::Read(path), c.mark ? "\xEF\xBB\xBFx" : "x") << c.mode << " " << c.encoding;
        // Each case starts without the file, so bytes left by the case before cannot decide its
        // result.
        std::remove(path.c_str());
    }
}

TEST_F(DosFileTest, ByteOrderMarkIsStrippedFromEveryLine) {
    // The literal is cut after the mark because 'a' and 'b' are hexadecimal digits and would
    // otherwise be taken into the \xBF escape.
    const std::string path = File("marks.txt", "\xEF\xBB\xBF"
                                               "a\n\xEF\xBB\xBF"
                                               "b\n");
    ASSERT_EQ(Call("openfile", {1, path}), 0);
    // Encoding 1 is the one in which the three bytes count as a mark; the last part of the test
    // reads the same bytes under encoding 0.
    ASSERT_EQ(Call("setfileencoding", {1, 1}), 0);
    EXPECT_EQ(CallStr("readline", {1}), "a");
    EXPECT_EQ(CallStr("readline", {1}), "b");
    // ReadChr skips a mark wherever it stands.
    ASSERT_EQ(Call("seek", {1, 0}), 0);
    EXPECT_EQ(CallNum("readchr", {1}), 'a');
    EXPECT_EQ(CallNum("readchr", {1}), '\n');
    // The second mark stands in the middle of the file, behind the first line end, and is passed
    // over just like the one at the start.
    EXPECT_EQ(CallNum("readchr", {1}), 'b');
    // In ISO-8859-1 the mark is three characters of the line.
    ASSERT_EQ(Call("setfileencoding", {1, 0}), 0);
    ASSERT_EQ(Call("seek", {1, 0}), 0);
    // Each byte of the mark becomes one character converted to UTF-8: EF gives C3 AF, BB gives C2
    // BB and BF gives C2 BF.
    EXPECT_EQ(CallStr("readline", {1}), "\xC3\xAF\xC2\xBB\xC2\xBF"
                                        "a");
}

TEST_F(DosFileTest, StringsAndBytes) {
    const std::string path = File("five.txt", "hello");
    ASSERT_EQ(Call("openfile", {1, path}), 0);
    // A count is a demand: ten characters from a file of five is an error, not a short result.
    EXPECT_EQ(Call("readstring", {1, 10}), ERR_READ);
    // Returns to a known position, so that nothing depends on where the failed read stopped.
    ASSERT_EQ(Call("seek", {1, 0}), 0);
    EXPECT_EQ(CallStr("readstring", {1, 2}), "he");
    EXPECT_EQ(CallStr("readstring", {1}), "llo");
    // Without a count the rest of the file is taken, and at the end that rest is an empty string,
    // not an error. A single byte has no such empty result, so readbyte fails there.
    EXPECT_EQ(CallStr("readstring", {1}), "");
    EXPECT_EQ(CallStr("readbytes", {1}), "");
    EXPECT_EQ(Call("readbyte", {1}), ERR_READ);

    // Bytes pass unchanged whatever the encoding; ReadString converts.
    File("latin.txt", "\xE9t\xE9");
    ASSERT_EQ(Call("openfile", {2, Path("latin.txt")}), 0);
    ASSERT_EQ(Call("setfileencoding", {2, 0}), 0);
    EXPECT_EQ(CallStr("readbytes", {2, 1}), "\xE9");
    // The raw read took the first E9 as it stood; the remaining "t" and E9 are converted, so E9
    // arrives as C3 A9.
    EXPECT_EQ(CallStr("readstring", {2}), "t\xC3\xA9");
}

TEST_F(DosFileTest, SingleBytesAndCharacters) {
    const std::string path = Path("bytes.bin");
    ASSERT_EQ(Call("openfile", {1, path, kWrite}), 0);
    // Only the low eight bits are written: 300 is 0x12C and leaves 2C, and -1 leaves FF just as
    // 255 does.
    ASSERT_EQ(Call("writebyte", {1, 300}), 0);
    ASSERT_EQ(Call("writebyte", {1, 255}), 0);
    ASSERT_EQ(Call("writebyte", {1, -1}), 0);
    ASSERT_EQ(Call("writechr", {1, 0x20AC}), 0);
    // Zero and 0x110000, one past the last Unicode code point, are refused, and the file contents
    // checked below show that neither wrote a byte.
    EXPECT_EQ(Call("writechr", {1, 0}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("writechr", {1, 0x110000}), ERR_WRONGUSAGE);
    // The third argument picks encoding 0 for this one call, so the character goes out as the
    // single byte E9 instead of C3 A9.
    ASSERT_EQ(Call("writechr", {1, 0xE9, 0}), 0);
    ASSERT_EQ(Call("closefile", {1}), 0);
    EXPECT_EQ(TempDir::Read(path), "\x2C\xFF\xFF\xE2\x82\xAC\xE9");

    ASSERT_EQ(Call("openfile", {1, path}), 0);
    EXPECT_EQ(CallNum("readbyte", {1}), 0x2C);
    // The same byte FF reads as -1 with IO_SIGNED and as 255 without it, as the next line shows.
    EXPECT_EQ(CallNum("readbyte", {1, IO_SIGNED}), -1);
    EXPECT_EQ(CallNum("readbyte", {1}), 255);
    EXPECT_EQ(CallNum("readchr", {1}), 0x20AC);
    EXPECT_EQ(Call("readchr", {1}), ERR_READ); // E9 starts a sequence that the file cuts short
    // C0 AF is a two-byte spelling of '/', which UTF-8 allows only as the single byte 2F. That is
    // malformed text, unlike a sequence cut short by the end of the file, and has its own error
    // code.
    ASSERT_EQ(Call("openfile", {1, File("overlong.txt", "\xC0\xAF")}), 0);
    EXPECT_EQ(Call("readchr", {1}), ERR_INVALIDUTF8);
}

TEST_F(DosFileTest, WriteStringCountsCharactersOfItsEncoding) {
    const std::string path = Path("chars.txt");
    ASSERT_EQ(Call("openfile", {1, path, kWrite}), 0);
    // The text has three characters, so five cannot be written, and none of the three may reach
    // the file.
    EXPECT_EQ(Call("writestring", {1, "abc", 5}), ERR_STRTOOSHORT);
    // The count is in characters, so 1 writes both bytes of the first character; writebytes below
    // counts bytes and takes "xy" from "xyz".
    ASSERT_EQ(Call("writestring", {1, "\xC3\xA9z", 1}), 0);
    ASSERT_EQ(Call("writebytes", {1, "xyz", 2}), 0);
    // A count of 0 writes the text rather than nothing, and encoding 0 as an argument lets E9
    // through unchanged. Setting the file's own encoding to 0 is different: there C3 A9 is
    // converted to E9.
    ASSERT_EQ(Call("writestring", {1, "\xE9", 0, 0}), 0);
    // A file in ISO-8859-1 gets UTF-8 text converted.
    ASSERT_EQ(Call("setfileencoding", {1, 0}), 0);
    ASSERT_EQ(Call("writestring", {1, "\xC3\xA9"}), 0);
    ASSERT_EQ(Call("writeline", {1, "\xC3\xA9"}), 0);
    // The unknown encoding is accepted here and causes an error only when text has to be
    // converted.
    ASSERT_EQ(Call("setfileencoding", {1, 7}), 0);
    EXPECT_EQ(Call("writeline", {1, "x"}), ERR_TEXTCONVERT2);
    ASSERT_EQ(Call("closefile", {1}), 0);
    // In order: C3 A9, then xy, then E9 from the call with its own encoding, E9 from writestring
    // and E9 with a line end from writeline.
    EXPECT_EQ(TempDir::Read(path), "\xC3\xA9xy\xE9\xE9\xE9\n");
}

TEST_F(DosFileTest, CarriageReturnFlagChangesWrittenLineEnds) {
    const std::string path = Path("crlf.txt");
    ASSERT_EQ(Call("openfile", {1, path, kWrite}), 0);
    ASSERT_EQ(Call("writeline", {1, "a"}), 0);
    // The flag takes no file number and acts on a file already open, but only for lines written
    // afterwards.
    ASSERT_EQ(Call("usecarriagereturn", {DosArg::Bool(true)}), 0);
    ASSERT_EQ(Call("writeline", {1, "b"}), 0);
    ASSERT_EQ(Call("closefile", {1}), 0);
    EXPECT_EQ(TempDir::Read(path), "a\nb\r\n");
}

TEST_F(DosFileTest, DirectionsAndIdentifiers) {
    ASSERT_EQ(Call("openfile", {1, File("r.txt", "x"), kRead}), 0);
    ASSERT_EQ(Call("openfile", {2, Path("w.txt"), kWrite}), 0);
    EXPECT_EQ(Call("writeline", {1, "x"}), ERR_READONLY);
    EXPECT_EQ(Call("writeint", {1, 1}), ERR_READONLY);
    EXPECT_EQ(Call("readline", {2}), ERR_WRITEONLY);
    EXPECT_EQ(Call("readshort", {2}), ERR_WRITEONLY);
    EXPECT_EQ(Call("readline", {3}), ERR_FINDFILE);
    // The error number tells which file number was not found.
    EXPECT_EQ(GetErrorNumber(), 3);
    int dummy;
    // A pointer that openfile never returned is reported with a different code from an unused
    // number.
    EXPECT_EQ(Call("readline", {DosArg(static_cast<void *>(&dummy))}), ERR_FINDARRAY);
    EXPECT_EQ(Call("openfile", {3, Path("x"), 1234}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("openfile", {3, ""}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("setiomode", {2}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("openfile", {3, Path("missing")}), ERR_READFILE);
    // The error text is the path that could not be opened.
    EXPECT_EQ(std::string(GetErrorString()), Path("missing"));

    // An automatic handle is returned and works like a number.
    ASSERT_EQ(Call("openfile", {nullptr, Path("auto.txt"), kWrite}), 0);
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_EQ(Call("writeline", {handle, "h"}), 0);
    ASSERT_EQ(Call("closefile", {handle}), 0);
    // Closing ends the handle's life, so a second close finds nothing under it.
    EXPECT_EQ(Call("closefile", {handle}), ERR_FINDARRAY);
    EXPECT_EQ(TempDir::Read(Path("auto.txt")), "h\n");
}

TEST_F(DosFileTest, ReusingANumberClosesTheOldFileEvenWhenTheNewOpenFails) {
    const std::string path = Path("first.txt");
    ASSERT_EQ(Call("openfile", {1, path, kWrite}), 0);
    ASSERT_EQ(Call("writeline", {1, "kept"}), 0);
    // The old file must be closed before the new open is tried, so after this failure number 1
    // holds no file at all and the next writeline cannot reach first.txt.
    EXPECT_EQ(Call("openfile", {1, Path("no/such/folder/file"), kWrite}), ERR_WRITEFILE);
    EXPECT_EQ(Call("writeline", {1, "x"}), ERR_FINDFILE);
    // No closefile was called, yet the line is on disk: giving up the number also wrote out what
    // was pending.
    EXPECT_EQ(TempDir::Read(path), "kept\n");
}

TEST_F(DosFileTest, PositionsAndSeeking) {
    ASSERT_EQ(Call("openfile", {1, File("pos.txt", "0123456789")}), 0);
    EXPECT_EQ(CallNum("filelength", {1}), 10);
    // An offset of -1 means the end only when no mode is given. With mode 0 it is relative, so the
    // later call moves from 10 to 9.
    ASSERT_EQ(Call("seek", {1, -1}), 0); // EOF
    EXPECT_EQ(CallNum("filepos", {1}), 10);
    EXPECT_EQ(CallNum("eof", {1}), 1);
    ASSERT_EQ(Call("seek", {1, -1, 0}), 0); // one byte back
    EXPECT_EQ(CallNum("filepos", {1}), 9);
    EXPECT_EQ(CallStr("readstring", {1}), "9");
    // Three bytes before the end of ten is position 7, hence "78".
    ASSERT_EQ(Call("seek", {1, -3, 2}), 0);
    EXPECT_EQ(CallStr("readbytes", {1, 2}), "78");
}

// The player reading lines from its standard input, a pipe.
TEST(DosPlayer, ReadLineFromStandardInputPipe) {
    TempDir dir;
    // The operands of CALL are counts plus one: "3 1" passes two arguments and keeps no result,
    // and "3 2" keeps one.
    std::string body =
        ".function main\n  GETGLOBAL r0 \"openfile\"\n  LOADCONST r1 1\n  LOADCONST r2 \"::stdin\"\n"
        "  CALL r0 3 1\n";
    // Three lines and the empty one at the end make four rounds. The bar appended to each shows
    // where the kept line end stops.
    for (int i = 0; i < 4; i++)
        body += "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"readline\"\n  LOADCONST r2 1\n"
                "  LOADCONST r3 1\n  CALL r1 3 2\n  LOADCONST r2 \"|\"\n  CONCAT r1 r1 r2\n  CALL r0 2 1\n";
    body += "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"eof\"\n  LOADCONST r2 1\n  CALL r1 2 2\n"
            "  CALL r0 2 1\n  RETURN r0 1\n.end\n";
    ksasm::Function main;
    ksasm::AppletDescription desc;
    ksasm::Error error;
    std::vector<uint8_t> chunk;
    // The text becomes a function, then a chunk, then an applet file that the player can load;
    // each step needs the result of the one before.
    ASSERT_TRUE(ksasm::ParseApplet(".applet\n" + body, &main, &desc, &error))
        << error.message << " " << error.line;
    ASSERT_TRUE(ksasm::WriteChunk(main, &chunk, &error)) << error.message;
    ksasm::AppletWriter writer;
    ASSERT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &writer, &error)) << error.message;
    std::string path = dir / "stdin.ksa", message;
    ASSERT_TRUE(writer.WriteFile(path, desc.packed, &message)) << message;
    // The doubled backslashes leave the escapes for the shell's printf to turn into real line-end
    // bytes.
    RunResult r = RunCommand("printf 'a\\r\\nb\\rc\\n' | " + std::string(KS_PLAYER_PATH) + " " + path +
                             " -QUIET -PRINTERROR");
    // consoleprint adds its own '\n' after each bar. The fourth line is only a bar, and the
    // closing 1 is the answer of eof.
    EXPECT_EQ(r.out, "a\r\n|\nb\r|\nc\n|\n|\n1\n");
    EXPECT_EQ(r.status, 0);
}
