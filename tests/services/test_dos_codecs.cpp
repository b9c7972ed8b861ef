// Base64 (RFC 4648 vectors), MD5 (RFC 1321 vectors) and the CRC32 and MD5 commands on whole files.
#include "dos_fixture.h"

#include "services/dos/base64.h"
#include "services/dos/md5.h"

#include <cstring>

namespace {
// Tests the Base64 and MD5 functions directly and then the crc32 and md5 commands on files. The
// helpers turn the byte-oriented functions into string functions, so that tables of known vectors
// can be compared with plain equality. Md5Hex also serves as the reference for hashing in pieces
// and for the file command.
std::string Encode(const std::string &s) {
    return Base64EncodeText(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The output is filled from whatever was decoded, even on an error, so callers should look at it
// only when the result is 0.
int Decode(const std::string &text, std::string *out) {
    std::vector<uint8_t> bytes;
    int err = Base64Decode(text.data(), text.size(), &bytes);
    out->assign(bytes.begin(), bytes.end());
    return err;
}

// The order is fixed: initialise, update, finish, then format. The text buffer holds two hex
// digits for each of the 16 digest bytes plus the terminator.
std::string Md5Hex(const std::string &s) {
    md5contextinfo context;
    MD5Init(&context);
    MD5Update(&context, s.data(), uint32_t(s.size()));
    uint8_t digest[16];
    char text[33];
    MD5Final(&context, digest);
    MD5Hex(digest, text);
    return text;
}
} // namespace

TEST(Base64, Rfc4648Vectors) {
    // The lengths cover no, one and two padding characters. FF FE splits into the six-bit values
    // 63, 63 and 56, giving "//4=", so the last character of the alphabet is used too.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {"\xFF\xFE", "//4="},
    };
    for (const auto &[plain, text] : vectors) {
        EXPECT_EQ(Encode(plain), text) << plain;
        std::string decoded;
        EXPECT_EQ(Decode(text, &decoded), 0) << text;
        EXPECT_EQ(decoded, plain) << text;
    }
}

// Decoding ends with the first group that has padding, so "YWI=YWJj" gives only "ab". Padding at
// the front of a group counts as zero bits: "==Jj" is 0, 0, 9, 35, which makes the bytes 0, 2 and
// 'c'. An incomplete group such as "YWJ" and characters outside the alphabet are errors.
TEST(Base64, DecodingSkipsBlanksStopsAfterPaddingAndRefusesTheRest) {
    struct Case {
        const char *text;
        int error;
        std::string plain;
    } cases[] = {
        {"YW Jj", 0, "abc"},
        {"YW\r\nJj\n", 0, "abc"},
        {"YQ==garbage", 0, "a"},
        {"YWI=YWJj", 0, "ab"},
        {"==Jj", 0, std::string("\0\2c", 3)},
        {"YWJ", ERR_BADBASE64, ""},
        {"YW!j", ERR_BADBASE64, ""},
    };
    for (const Case &c : cases) {
        std::string decoded;
        EXPECT_EQ(Decode(c.text, &decoded), c.error) << c.text;
        if (!c.error) {
            EXPECT_EQ(decoded, c.plain) << c.text;
        }
    }
}

TEST(MD5, Rfc1321Vectors) {
    // The 62-character message leaves no room in its 64-byte block for the padding and length, so
    // a second block is needed. The 80-character one fills a block before its tail.
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[message, digest] : vectors) EXPECT_EQ(Md5Hex(message), digest) << message;
}

TEST(MD5, PiecesGiveTheSameDigestAsTheWhole) {
    const std::string data(1000, 'x');
    // The piece sizes sit around MD5's 64-byte block, where buffering between updates matters. The
    // last piece is shorter: with 65 there are 15 full pieces and one of 25 bytes.
    for (size_t piece : {1u, 63u, 64u, 65u, 999u}) {
        md5contextinfo context;
        MD5Init(&context);
        for (size_t i = 0; i < data.size(); i += piece)
            MD5Update(&context, data.data() + i, uint32_t(std::min(piece, data.size() - i)));
        uint8_t digest[16];
        char text[33];
        MD5Final(&context, digest);
        MD5Hex(digest, text);
        EXPECT_EQ(text, Md5Hex(data)) << piece;
    }
}

TEST_F(DosTest, ChecksumCommandsDigestWholeFiles) {
    // The file made here is read again by the md5 call below, so the two have to stay in this
    // order. The digits 1 to 9 are the customary check input for CRC32.
    EXPECT_EQ(CallNum("crc32", {File("check.txt", "123456789")}), double(0xCBF43926u));
    EXPECT_EQ(CallStr("md5", {Path("check.txt")}), "25f9e794323b453885f5181f1b624d0b");
    EXPECT_EQ(CallNum("crc32", {File("empty.txt", "")}), 0);
    // Larger than one read piece.
    const std::string big(200000, 'z');
    EXPECT_EQ(CallStr("md5", {File("big.txt", big)}), Md5Hex(big));
    // Besides the code, the error string has to name the path that could not be read.
    EXPECT_EQ(Call("md5", {Path("missing")}), ERR_READFILE);
    EXPECT_EQ(std::string(GetErrorString()), Path("missing"));
    EXPECT_EQ(Call("crc32", {""}), ERR_WRONGUSAGE);
}
