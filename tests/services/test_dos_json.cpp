// The JSON serializer behind the adapter "default": the exact text it writes, what it reads back,
// the keys and values it refuses, and the file commands that reach it.
#include "dos_fixture.h"
#include "ksasm/ksasm.h"
#include "services/dos/json.h"
#include "services/dos/kstable.h"
#include "services/dos/serializer.h"

#include <cmath>

// Checks the JSON adapter in both directions, mostly by calling WriteTableAdapter and
// ReadTableAdapter directly inside Run. Write builds a table on a cleared stack and collects the
// text, while Read parses a text and leaves its table at stack index 1, where At looks up single
// values. Any call that clears the stack therefore ends what At can see. One test writes and reads
// back functions and binary strings, and the last goes through writetable and readtable on a real
// file.
class DosJsonTest : public DosTest {
protected:
    // Runs build (which pushes a table) and writes that table as JSON; the error code or 0.
    int Write(const std::function<void(vmstateinfo *)> &build, std::string *text) {
        // Starts at -1 so that a run stopped before the adapter call cannot pass for success.
        int err = -1;
        std::vector<uint8_t> out;
        EXPECT_EQ(Run([&](vmstateinfo *S) {
                      vm_SetTop(S, 0);
                      build(S);
                      // Index 1 is the built table because the stack was cleared before build ran.
                      err = WriteTableAdapter(S, 1, "default", nullptr, -1, &out);
                  }),
                  0);
        text->assign(out.begin(), out.end());
        return err;
    }
    // Reads the text; the table stays at stack index 1.
    int Read(const std::string &text) {
        int err = -1;
        EXPECT_EQ(Run([&](vmstateinfo *S) {
                      // With an empty stack the table read lands at index 1, which At relies on.
                      vm_SetTop(S, 0);
                      // The name is spelled with a capital here on purpose or not, it must find
                      // the adapter that Write calls "default".
                      err = ReadTableAdapter(S, "Default", nullptr, -1,
                                             reinterpret_cast<const uint8_t *>(text.data()), text.size());
                  }),
                  0);
        return err;
    }
    // The value at key (a number or a string) of the table at index 1, as text.
    template <typename K>
    std::string At(K key) {
        // Number and string keys are different keys of a table, so At(7) and At("7") would not
        // find the same entry.
        if constexpr (std::is_arithmetic_v<K>)
            vm_PushNumber(L, key);
        else
            vm_PushString(L, key);
        vm_RawGet(L, 1);
        std::string text;
        switch (vm_GetType(L, -1)) {
        case VMT_NUMBER: {
            char buffer[64];
            // Seventeen significant digits are enough to tell any two doubles apart, while whole
            // numbers still print plainly, as in "-1500".
            snprintf(buffer, sizeof buffer, "%.17g", vm_ToNumber(L, -1));
            text = buffer;
            break;
        }
        // Taken by length, since a binary string may hold zero bytes.
        case VMT_STRING: text.assign(vm_ToString(L, -1), vm_GetStringLength(L, -1)); break;
        case VMT_TABLE: text = "<table>"; break;
        case VMT_FUNCTION: text = "<function>"; break;
        default: text = "<nil>";
        }
        // Drops only the value, so the table stays at index 1 for the next lookup.
        vm_SetTop(L, -2);
        return text;
    }
    static void Array(vmstateinfo *S, std::initializer_list<double> items) {
        vm_NewTable(S);
        int i = 0;
        for (double n : items) {
            vm_PushNumber(S, n);
            // Indices start at 0, the first index of a table written as a JSON list.
            vm_RawSetIndex(S, -2, i++);
        }
    }
};

TEST_F(DosJsonTest, TheWrittenTextIsExact) {
    struct Case {
        const char *what;
        std::function<void(vmstateinfo *)> build;
        const char *text;
    } cases[] = {
        {"empty", [](vmstateinfo *S) { vm_NewTable(S); }, "[]\n"},
        {"array",
         [](vmstateinfo *S) {
             Array(S, {10, 20});
         },
         "[\n\t10,\n\t20\n]\n"},
        {"keys",
         [](vmstateinfo *S) {
             Array(S, {10, 20});
             // One string key is enough to turn the list into an object, and the indices 0 and 1
             // then appear as quoted keys.
             SetFieldNumber(S, "x", 1.5);
         },
         "{\n\t\"0\": 10,\n\t\"1\": 20,\n\t\"x\": 1.5\n}\n"},
        {"nested",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushString(S, "list");
             Array(S, {1, 2});
             vm_RawSet(S, -3);
         },
         "{\n\t\"list\": [\n\t\t1,\n\t\t2\n\t]\n}\n"},
        {"empty inside",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // The inner table is empty and must be written as [] on one line, without the line
             // breaks of a filled list.
             vm_NewTable(S);
             vm_RawSetIndex(S, -2, 0);
         },
         "[\n\t[]\n]\n"},
        {"escapes",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushString(S, "a\"b\\c\td\n\x01");
             vm_RawSetIndex(S, -2, 0);
         },
         "[\n\t\"a\\\"b\\\\c\\td\\n\\u0001\"\n]\n"},
        {"large",
         [](vmstateinfo *S) {
             // 1e19 is beyond the signed 64-bit range and must keep its value in exponent form,
             // while -3 is written without a fraction.
             Array(S, {1e19, -3, 0.25});
         },
         "[\n\t1e+19,\n\t-3,\n\t0.25\n]\n"},
        {"binary",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // The bytes 61 00 62 are not plain text, so they are written in base64 as YQBi. The
             // mark for that is a space and "b" behind the key, which a list has no room for, so
             // even this table with the single index 0 becomes an object.
             vm_PushStringLen(S, "a\0b", 3);
             vm_RawSetIndex(S, -2, 0);
         },
         "{\n\t\"0 b\": \"YQBi\"\n}\n"},
    };
    for (const Case &c : cases) {
        std::string text;
        ASSERT_EQ(Write(c.build, &text), 0) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

TEST_F(DosJsonTest, KeysAndValuesNoReaderTakesBackAreRefused) {
    struct Case {
        const char *what;
        std::function<void(vmstateinfo *)> build;
        int err;
    } cases[] = {
        {"space",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // A space in a key separates the name from its type mark: "a b" would look like
             // binary data under the key a.
             SetFieldNumber(S, "a b", 1);
         },
         ERR_SERIALIZE},
        {"1.5",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushNumber(S, 1.5);
             vm_PushNumber(S, 1);
             vm_RawSet(S, -3);
         },
         ERR_SERIALIZE},
        {"long",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // The key has 129 characters, which is too long although each character is
             // acceptable.
             SetFieldNumber(S, std::string(129, 'k').c_str(), 1);
         },
         ERR_SERIALIZE},
        {"quote",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             SetFieldNumber(S, "a\"", 1);
         },
         ERR_SERIALIZE},
        {"nan", [](vmstateinfo *S) { Array(S, {NAN}); }, ERR_SERIALIZE},
        {"infinity", [](vmstateinfo *S) { Array(S, {-INFINITY}); }, ERR_SERIALIZE},
        {"userdata",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // A value of a type the format cannot express has its own code, apart from the one
             // for bad keys and for numbers that are not finite.
             vm_PushLightUserdata(S, S);
             vm_RawSetIndex(S, -2, 0);
         },
         ERR_SERIALIZETYPE},
        {"boolean",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushBoolean(S, 1);
             vm_RawSetIndex(S, -2, 0);
         },
         ERR_WRONGUSAGE},
        {"itself",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // The table is its own element 0, so the descent would never end; it has to stop with
             // an error instead of exhausting the stack.
             vm_PushValue(S, -1);
             vm_RawSetIndex(S, -2, 0);
         },
         ERR_STACK},
    };
    for (const Case &c : cases) {
        std::string text;
        EXPECT_EQ(Write(c.build, &text), c.err) << c.what;
    }
    std::string text;
    EXPECT_EQ(Run([&](vmstateinfo *S) {
                  vm_NewTable(S);
                  std::vector<uint8_t> out;
                  // The table is on top of the stack, so -1 addresses it; the unknown adapter name
                  // alone causes the error.
                  EXPECT_EQ(WriteTableAdapter(S, -1, "nosuch", nullptr, -1, &out), ERR_FINDPLUGIN);
              }),
              0);
}

TEST_F(DosJsonTest, ReadingGivesKeysAndValuesAsTheFormatSays) {
    ASSERT_EQ(Read("[true, false, null, -1.5e3]"), 0);
    // The constants arrive as numbers: true is 1, and false and null are both 0, so a null still
    // occupies its index.
    EXPECT_EQ(At(0), "1");
    EXPECT_EQ(At(1), "0");
    EXPECT_EQ(At(2), "0");
    EXPECT_EQ(At(3), "-1500");
    // Covers keys and text at once: "Abc" is stored in lower case, "7" becomes the number 7, and
    // blanks around the object are ignored.
    ASSERT_EQ(Read(" {\"Abc\": \"x\", \"7\": {\"in\": [1]}, \"s\": \"a\\u00e4\\/\\n\"} \n"), 0);
    EXPECT_EQ(At("abc"), "x");
    EXPECT_EQ(At("Abc"), "<nil>");
    EXPECT_EQ(At(7), "<table>");
    EXPECT_EQ(At("s"), ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? "a\xC3\xA4/\n" : "a\xE4/\n");
    ASSERT_EQ(Read("[]"), 0);
    EXPECT_EQ(At(0), "<nil>");
    ASSERT_EQ(Read("{\"0 b\": \"YQBi\"}"), 0);
    // The mark is taken off again: "0 b" is the number key 0, and its base64 text becomes three
    // bytes with a zero in the middle.
    EXPECT_EQ(At(0), std::string("a\0b", 3));

    // Includes texts that are valid JSON but break the key rules, such as a space in a key, an
    // empty key, or the mark "b" on a value that is not a string.
    const char *broken[] = {
        "",
        "x",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a b\": 1}",
        "{\" b\": 1}",
        "{\"\": 1}",
        "[1]]",
        "[1] x",
        "[\"a\x01\"]",
        "[\"\\x\"]",
        "[tru]",
        "[-]",
        "{\"k b\": 1}",
        "{\"k f\": \"!!\"}",
        "[1}",
        "{\"a\":1]",
        "[\"abc",
        "[\"\\u12\"]",
        "{1: 2}",
    };
    for (const char *text : broken) EXPECT_EQ(Read(text), ERR_DESERIALIZE) << text;
    // The 300 nested lists are properly closed, so only their depth can be the reason for the
    // refusal.
    EXPECT_EQ(Read(std::string(300, '[') + std::string(300, ']')), ERR_DESERIALIZE);
}

TEST_F(DosJsonTest, TablesRoundTripWithFunctionsAndBinaryStrings) {
    std::string text;
    ASSERT_EQ(Write(
                  [](vmstateinfo *S) {
                      vm_NewTable(S);
                      vm_PushString(S, "f");
                      std::vector<uint8_t> chunk;
                      ksasm::Error error;
                      // A real assembled function is needed, because its dump has to load again
                      // when the table is read.
                      ASSERT_TRUE(ksasm::Assemble(".function main\n  RETURN r0 1\n.end\n", &chunk, &error));
                      ASSERT_EQ(LoadFunctionDump(S, chunk.data(), chunk.size()), 0);
                      vm_RawSet(S, -3);
                      vm_PushString(S, "bin");
                      vm_PushStringLen(S, "\0\1\2", 3);
                      vm_RawSet(S, -3);
                      vm_PushString(S, "deep");
                      // 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal
                      // already rounds to 9007199254740992.
                      Array(S, {0.1, 9007199254740993.0});
                      vm_RawSet(S, -3);
                  },
                  &text),
              0);
    // A function is marked with "f" behind its key, so the key f is written as "f f".
    EXPECT_NE(text.find("\"f f\": \""), std::string::npos) << text;
    // AAEC is base64 for the bytes 00 01 02.
    EXPECT_NE(text.find("\"bin b\": \"AAEC\""), std::string::npos) << text;
    ASSERT_EQ(Read(text), 0);
    // The lookup uses the plain key, which shows that reading removed the mark.
    EXPECT_EQ(At("f"), "<function>");
    EXPECT_EQ(At("bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(At("deep"), "<table>");
}

TEST_F(DosJsonTest, TableFilesUseTheAdapterOption) {
    const std::string path = Path("t.json");
    ASSERT_EQ(Call("openfile", {1, path, MODE_WRITE}), 0);
    // The callback adds the table and then the options table behind the file number.
    ASSERT_EQ(Call("writetable", {1},
                   [](vmstateinfo *S) {
                       Array(S, {5});
                       vm_NewTable(S);
                       SetFieldString(S, "adapter", "default");
                   }),
              0);
    // Closed first, so that the text is on disk when the file is read directly.
    ASSERT_EQ(Call("closefile", {1}), 0);
    EXPECT_EQ(TempDir::Read(path), "[\n\t5\n]\n");
    ASSERT_EQ(Call("openfile", {1, path}), 0);
    ASSERT_EQ(
        CallWithOptions("readtable", {1}, [](vmstateinfo *S) { SetFieldString(S, "adapter", "DEFAULT"); }),
        0);
    // The file command also leaves its table at index 1, so At works on it unchanged.
    EXPECT_EQ(At(0), "5");
    ASSERT_EQ(Call("closefile", {1}), 0);
    // Opened anew so that the unknown adapter, and not a position at the end of the file, decides
    // the result.
    ASSERT_EQ(Call("openfile", {1, path}), 0);
    EXPECT_EQ(
        CallWithOptions("readtable", {1}, [](vmstateinfo *S) { SetFieldString(S, "adapter", "other"); }),
        ERR_FINDPLUGIN);
}
