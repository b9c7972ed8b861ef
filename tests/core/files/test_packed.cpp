// Packed files: round trips through the system's zlib, the tags, truncated and corrupt streams,
// unpacking into a memory area and from the middle of a stream.
#include "core/errors/errors.h"
#include "core/files/packed.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

class Packed : public ::testing::Test {
protected:
    TempDir dir;

    // Text-like data compresses; random data does not: both kinds of stream are worth a trip.
    static std::string Data(size_t length, bool random) {
        std::string s(length, 0);
        std::mt19937 rng{static_cast<unsigned>(length)};
        for (size_t i = 0; i < length; i++) s[i] = random ? char(rng()) : "Kestrelle packs "[i % 16];
        return s;
    }

    std::string Pack(const std::string &data, const char tag[4] = PACKTAG_FILE) {
        TempDir::Write(dir / "plain", data);
        int64_t written = 0;
        EXPECT_EQ(
            CompressPackedFile(tag, (dir / "plain").c_str(), (dir / "packed").c_str(), nullptr, &written), 0);
        std::string packed = TempDir::Read(dir / "packed");
        EXPECT_EQ(written, int64_t(packed.size()));
        return packed;
    }
};

TEST_F(Packed, PackThenUnpackGivesIdenticalBytes) {
    for (size_t length :
         {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(200000)}) {
        for (bool random : {false, true}) {
            const std::string data = Data(length, random);
            std::string packed = Pack(data);
            ASSERT_GE(packed.size(), 8u);
            EXPECT_EQ(packed.substr(0, 8), std::string("KSPK\0\0\0\0", 8));
            int64_t unpacked = -1, packedsize = -1;
            ASSERT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "packed").c_str(), 0, nullptr,
                                           (dir / "out").c_str(), nullptr, 0, &unpacked, &packedsize),
                      0)
                << length;
            EXPECT_EQ(TempDir::Read(dir / "out"), data) << length << (random ? " random" : " text");
            EXPECT_EQ(unpacked, int64_t(length));
            EXPECT_EQ(packedsize, int64_t(packed.size()));
        }
    }
}

TEST_F(Packed, AnEmptyFilePacksToTheHeaderAndAnEmptyStream) {
    std::string packed = Pack("");
    // The stream of no data, as zlib writes it at its default level.
    unsigned char empty[16];
    uLongf n = sizeof empty;
    ASSERT_EQ(compress2(empty, &n, reinterpret_cast<const Bytef *>(""), 0, Z_DEFAULT_COMPRESSION), Z_OK);
    EXPECT_EQ(packed, std::string("KSPK\0\0\0\0", 8) + std::string(reinterpret_cast<char *>(empty), n));
}

TEST_F(Packed, TheTagMustMatch) {
    Pack(Data(100, false));
    EXPECT_EQ(DecompressPackedFile(PACKTAG_APPLET, (dir / "packed").c_str(), 0, nullptr,
                                   (dir / "out").c_str(), nullptr, 0, nullptr, nullptr),
              ERR_PAKFORMAT);
    char text[256];
    FormatErrorMessage(ERR_PAKFORMAT, text, sizeof text);
    EXPECT_STREQ(text, "Unknown compression format!");
    // Fewer than four bytes cannot even hold a tag.
    TempDir::Write(dir / "tiny", "KS");
    EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "tiny").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                   nullptr, nullptr),
              ERR_READ);
    EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "missing").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                   nullptr, nullptr),
              ERR_READFILE);
    EXPECT_STREQ(GetErrorString(), (dir / "missing").c_str());
}

TEST_F(Packed, TruncatedAndCorruptStreamsAreRefused) {
    const std::string data = Data(50000, true);
    const std::string packed = Pack(data);
    char text[256];
    FormatErrorMessage(ERR_ZLIBDATA, text, sizeof text);
    EXPECT_STREQ(text, "Invalid or incomplete deflate data (zlib)!");

    // Cut anywhere: into a file, into memory, or only measured.
    for (size_t keep : {size_t(8), size_t(9), size_t(100), packed.size() / 2, packed.size() - 1}) {
        TempDir::Write(dir / "cut", packed.substr(0, keep));
        EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "cut").c_str(), 0, nullptr, (dir / "out").c_str(),
                                       nullptr, 0, nullptr, nullptr),
                  ERR_ZLIBDATA)
            << keep;
        std::vector<char> area(data.size() + 10);
        int64_t got = 0;
        EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "cut").c_str(), 0, nullptr, nullptr, area.data(),
                                       area.size(), &got, nullptr),
                  ERR_ZLIBDATA)
            << keep;
        EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "cut").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                       nullptr, nullptr),
                  ERR_ZLIBDATA)
            << keep;
    }

    // A flipped byte in the stream breaks its data or its check sum.
    std::string broken = packed;
    broken[packed.size() - 2] ^= 0x55;
    TempDir::Write(dir / "broken", broken);
    EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "broken").c_str(), 0, nullptr, (dir / "out").c_str(),
                                   nullptr, 0, nullptr, nullptr),
              ERR_ZLIBDATA);
    std::string badheader = packed;
    badheader[8] = 0x12; // not a zlib header
    TempDir::Write(dir / "broken", badheader);
    EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "broken").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                   nullptr, nullptr),
              ERR_ZLIBDATA);
}

TEST_F(Packed, AFullMemoryAreaEndsTheUnpackingWithSuccess) {
    const std::string data = Data(100000, false);
    Pack(data);
    std::vector<char> area(2048);
    int64_t got = 0;
    ASSERT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "packed").c_str(), 0, nullptr, nullptr, area.data(),
                                   area.size(), &got, nullptr),
              0);
    EXPECT_EQ(got, 2048);
    EXPECT_EQ(std::string(area.data(), area.size()), data.substr(0, 2048));

    // An area larger than the data holds all of it.
    std::vector<char> big(data.size() + 100);
    ASSERT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "packed").c_str(), 0, nullptr, nullptr, big.data(),
                                   big.size(), &got, nullptr),
              0);
    EXPECT_EQ(got, int64_t(data.size()));
}

// Packed blocks inside a larger file: from an offset of a path, or from a stream's position.
TEST_F(Packed, BlocksInsideAFile) {
    const std::string a = Data(30000, true), b = Data(5000, false);
    std::string packedA = Pack(a, PACKTAG_PLUGIN);
    std::string packedB = Pack(b, PACKTAG_PLUGIN);
    const std::string prefix(1234, 'x');
    TempDir::Write(dir / "container", prefix + packedA + packedB + "tail");

    int64_t packedsize = 0;
    ASSERT_EQ(DecompressPackedFile(PACKTAG_PLUGIN, (dir / "container").c_str(),
                                   1234 + int64_t(packedA.size()), nullptr, (dir / "b").c_str(), nullptr, 0,
                                   nullptr, &packedsize),
              0);
    EXPECT_EQ(TempDir::Read(dir / "b"), b);
    EXPECT_EQ(packedsize, int64_t(packedB.size()));

    filestreaminfo *s = OpenFileStream((dir / "container").c_str(), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    SeekFileStream(s, 1234, 1);
    ASSERT_EQ(DecompressPackedFile(PACKTAG_PLUGIN, nullptr, 0, s, (dir / "a").c_str(), nullptr, 0, nullptr,
                                   &packedsize),
              0);
    EXPECT_EQ(TempDir::Read(dir / "a"), a);
    EXPECT_EQ(packedsize, int64_t(packedA.size()));
    CloseFileStream(s); // the stream handed in stayed open
}

// A stream that unpacks to more than the limit is refused; what was written is no success.
TEST_F(Packed, UnpackingStopsAtTheSizeLimit) {
    EXPECT_EQ(KS_MAX_UNPACKED_SIZE, 0xFFFFFFFFull); // what 32-bit applet positions can address
    const std::string data(3 << 20, '\0');
    Pack(data);
    const uint64_t limit = 1 << 20;
    EXPECT_EQ(DecompressPackedFileLimit(PACKTAG_FILE, (dir / "packed").c_str(), 0, nullptr,
                                        (dir / "out").c_str(), nullptr, 0, nullptr, nullptr, limit),
              ERR_ZLIBDATA);
    EXPECT_LE(TempDir::Read(dir / "out").size(), limit + 16384);
    EXPECT_EQ(DecompressPackedFileLimit(PACKTAG_FILE, (dir / "packed").c_str(), 0, nullptr, nullptr, nullptr,
                                        0, nullptr, nullptr, data.size()),
              0);
}

// A small packed file cannot unpack to far more than its size: beyond KS_MAX_UNPACK_RATIO times
// the packed bytes (and the floor for small files) the stream counts as corrupt.
TEST_F(Packed, UnpackingIsBoundedByARatioToThePackedSize) {
    EXPECT_EQ(UnpackLimit(1000, KS_MAX_UNPACKED_SIZE), KS_MIN_UNPACK_LIMIT);
    EXPECT_EQ(UnpackLimit(1 << 20, KS_MAX_UNPACKED_SIZE), KS_MAX_UNPACK_RATIO << 20);
    EXPECT_EQ(UnpackLimit(int64_t(1) << 40, KS_MAX_UNPACKED_SIZE), KS_MAX_UNPACKED_SIZE);
    EXPECT_EQ(UnpackLimit(-1, 12345), 12345u);

    // 40 MB of zero bytes pack into some 40 KB: past the floor, far past the ratio. (Packed here
    // with zlib at once; only the unpacking is under test.)
    const std::vector<Bytef> zeros(40 << 20, 0);
    std::vector<Bytef> stream(compressBound(zeros.size()));
    uLongf length = stream.size();
    ASSERT_EQ(compress2(stream.data(), &length, zeros.data(), zeros.size(), Z_BEST_COMPRESSION), Z_OK);
    ASSERT_LT(length * KS_MAX_UNPACK_RATIO, KS_MIN_UNPACK_LIMIT);
    TempDir::Write(dir / "bomb", std::string(PACKTAG_FILE, 4) + std::string(4, '\0') +
                                     std::string(reinterpret_cast<const char *>(stream.data()), length));
    int64_t unpacked = 0;
    EXPECT_EQ(DecompressPackedFile(PACKTAG_FILE, (dir / "bomb").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                   &unpacked, nullptr),
              ERR_ZLIBDATA);
    // The same stream within a cap that the caller sets lower still stops at the cap.
    EXPECT_EQ(DecompressPackedFileLimit(PACKTAG_FILE, (dir / "bomb").c_str(), 0, nullptr, nullptr, nullptr, 0,
                                        &unpacked, nullptr, 1 << 20),
              ERR_ZLIBDATA);
}

} // namespace
