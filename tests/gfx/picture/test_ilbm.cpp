// The IFF bit-plane helpers, the ILBM/PBM reader and the ILBM writer on files the tests build chunk
// by chunk or write themselves, checked pixel for pixel; netpbm checks our files and we decode its
// where it is installed.
#include "format_files.h"

#include "gfx/picture/bitplanes.h"
#include "gfx/picture/ilbm.h"
#include "gfx/picture/loader.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

using namespace formatfiles;

namespace {

// Builds one IFF chunk: a four-character id, a big-endian length, the data, and a zero pad byte
// when the length is odd. The stored length leaves the pad out, so 5 data bytes store 5 but take
// 14 bytes in the file. A reader that forgot the pad would look for the next id one byte early.
bytes Chunk(const char *id, const std::vector<uint8_t> &data) {
    bytes b;
    b.text(id).be32(uint32_t(data.size())).add(data);
    if (data.size() & 1) b.u8(0);
    return b;
}

// The FORM length counts the four type characters and the chunks with their pad bytes, but not the
// 8 bytes of "FORM" and the length itself. Chunk returns an even number of bytes, so the form
// needs no pad of its own.
std::vector<uint8_t> Form(const char *type, const std::vector<bytes> &chunks) {
    bytes inner;
    inner.text(type);
    for (const auto &c : chunks) inner.add(c);
    bytes b;
    b.text("FORM").be32(uint32_t(inner.size())).add(inner);
    return b;
}

// A BMHD is 20 bytes: size, origin, planes, masking, compression, a pad byte, transparent pen, 1:1
// pixel aspect and page size. Masking 2 names a transparent pen and compression 1 means ByteRun1.
// Nothing ties these values to the body passed beside it, which lets tests build files that
// contradict themselves.
bytes Bmhd(uint32_t w, uint32_t h, uint32_t planes, uint32_t masking = 0, uint32_t compression = 0,
           uint32_t transparent = 0) {
    bytes b;
    b.be16(w).be16(h).be16(0).be16(0).u8(planes).u8(masking).u8(compression).u8(0).be16(transparent);
    b.u8(1).u8(1).be16(w).be16(h);
    return Chunk("BMHD", b);
}

// Takes colours as 0xRRGGBB and stores red, green, blue. An odd number of entries gives an odd
// length, which Chunk then pads.
bytes Cmap(const std::vector<uint32_t> &colours) {
    bytes b;
    for (uint32_t c : colours) b.u8(c >> 16).u8(c >> 8).u8(c);
    return Chunk("CMAP", b);
}

// The Amiga view mode: the tests set 0x800 for hold-and-modify and 0x80 for Extra-Half-Brite.
bytes Camg(uint32_t mode) { return Chunk("CAMG", bytes().be32(mode)); }

// Uncompressed bit-planes from pens: per row, per plane, a plane row.
bytes PlanarBody(uint32_t w, uint32_t h, uint32_t planes, const std::vector<uint32_t> &values) {
    // Plane rows are rounded up to whole 16-bit words, so a picture 3 pixels wide still takes 2
    // bytes per plane row.
    const uint32_t rowsize = PlaneRowSize(w);
    bytes b;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t p = 0; p < planes; p++) {
            // A fresh zeroed row per plane keeps the padding bits past the picture's width at 0.
            std::vector<uint8_t> row(rowsize);
            // Plane p carries bit p of the value, and the leftmost pixel is the top bit of its
            // byte. Value 0x2F at x = 1 sets 0x40 in the rows of planes 0 to 3 and 5 and leaves
            // plane 4 clear.
            for (uint32_t x = 0; x < w; x++)
                if (values[y * w + x] & (1u << p)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            b.add(row);
        }
    return Chunk("BODY", b);
}

// Runs one read in the constructor and keeps the result for the test to inspect: check error
// first, then call Pens or Words. The object owns the pixel and palette buffers, and r points into
// its own cycles and cyclecount. Keep it as a local and don't copy it, as a copy would share those
// buffers and free them a second time.
struct readilbm {
    int error = -1;
    ilbmreadinfo r{};
    cyclerangeinfo cycles[kMaxCycleRanges];
    int32_t cyclecount = 0;
    readilbm(const std::vector<uint8_t> &file, uint32_t flags, bool pbm = false, int32_t transparentin = -1) {
        const std::string path = TempPath("read.iff");
        WriteBytes(path, file);
        filestreaminfo *s = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        // The inputs must be in place before ReadIlbm runs. The caller says through pbm whether
        // the body is chunky, so a test with a "PBM " form has to pass true as well.
        r.flags = flags, r.pbm = pbm, r.transparentin = transparentin;
        r.cycles = cycles, r.cyclecount = &cyclecount;
        error = ReadIlbm(s, &r);
        CloseFileStream(s);
    }
    ~readilbm() {
        ksos_FreeMem(r.pixels);
        ksos_FreeMem(r.palette);
    }
    // With LOADF_PALETTE the buffer holds one byte per pixel although its pointer type is 32-bit,
    // hence the cast. The pens are widened so that they compare with the same vector type as
    // Words. Use it after a successful read with that flag, since a failed one leaves no pixels.
    std::vector<uint32_t> Pens() const {
        const auto *p = reinterpret_cast<const uint8_t *>(r.pixels);
        return std::vector<uint32_t>(p, p + size_t(r.width) * r.height);
    }
    // For reads without LOADF_PALETTE: one 0x00RRGGBB word per pixel. The top byte is compared
    // too, so it has to be 0.
    std::vector<uint32_t> Words() const {
        return std::vector<uint32_t>(r.pixels, r.pixels + size_t(r.width) * r.height);
    }
};

// A bounded source over bytes written to a file.
struct source {
    filestreaminfo *stream;
    PictureStreamReader *in;
    boundedsourceinfo bounded;
    explicit source(const std::vector<uint8_t> &data) {
        const std::string path = TempPath("body.bin");
        WriteBytes(path, data);
        stream = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        in = new PictureStreamReader(stream);
        // The bound starts at the full data size, and the body readers count it down in
        // bounded.left.
        bounded = {in, int64_t(data.size())};
    }
    ~source() {
        // The reader was built on the stream, so it goes before the stream is closed.
        delete in;
        CloseFileStream(stream);
    }
};

// The arguments after the buffer are width, height, planes, whether a mask plane follows and
// whether the body is chunky. In ByteRun1 a control byte n from 0 to 127 is followed by n + 1
// literal bytes, and one from 129 to 255 by a byte to repeat 257 - n times.
TEST(BitPlanes, BodyReaders) {
    EXPECT_EQ(PlaneRowSize(1), 2u);
    EXPECT_EQ(PlaneRowSize(16), 2u);
    EXPECT_EQ(PlaneRowSize(17), 4u);
    {
        // A 1-pixel-wide raw body: 2-byte plane rows, plane-major.
        source s({0x80, 0, 0x00, 0, 0x00, 0, 0x80, 0});
        // The 0xEE filling differs from the data, so a byte the reader skipped would show up in
        // the comparison.
        std::vector<uint8_t> planes(8, 0xEE);
        EXPECT_EQ(ReadIlbmBodyRaw(&s.bounded, planes.data(), 1, 2, 2, 0, 0), 1);
        EXPECT_EQ(planes, (std::vector<uint8_t>{0x80, 0, 0x00, 0, 0x00, 0, 0x80, 0}));
    }
    {
        // -128 is no operation; then a literal of 2.
        source s({0x80, 0x01, 0xAA, 0xBB});
        std::vector<uint8_t> planes(2);
        EXPECT_EQ(ReadIlbmBodyByteRun1(&s.bounded, planes.data(), 16, 1, 1, 0, 0), 1);
        EXPECT_EQ(planes, (std::vector<uint8_t>{0xAA, 0xBB}));
        // The no-operation byte is charged against the bound like the others, so all 4 bytes are
        // used up.
        EXPECT_EQ(s.bounded.left, 0);
    }
    {
        // A run of 128 into a 40-byte plane row stores 40; the next row starts at the next control.
        source s({0x81, 0x55, 0xD9, 0x33});
        std::vector<uint8_t> planes(80);
        // 0x81 asks for 257 - 129 = 128 copies, of which 88 are dropped at the end of the row.
        // 0xD9 is 217 and gives 257 - 217 = 40, exactly the second row.
        EXPECT_EQ(ReadIlbmBodyByteRun1(&s.bounded, planes.data(), 320, 2, 1, 0, 0), 1);
        EXPECT_EQ(std::vector<uint8_t>(planes.begin(), planes.begin() + 40), std::vector<uint8_t>(40, 0x55));
        EXPECT_EQ(std::vector<uint8_t>(planes.begin() + 40, planes.end()), std::vector<uint8_t>(40, 0x33));
    }
    {
        // A literal that cannot be read in full fails a bit-plane body ...
        source s({0x01, 0xAA, 0x05, 0x01});
        std::vector<uint8_t> planes(4);
        // The first literal takes 0xAA and 0x05 and completes row 0. The last 0x01 then promises
        // two bytes for row 1 with none left, and the reader returns 0.
        EXPECT_EQ(ReadIlbmBodyByteRun1(&s.bounded, planes.data(), 16, 2, 1, 0, 0), 0);
    }
    {
        // ... while a chunky body ends early without failing, the rest left as it was.
        source s({0x01, 7, 8, 0x02, 9});
        std::vector<uint8_t> pens(6, 0xEE);
        // The literal of 2 stores 7 and 8, then 0x02 promises three bytes but 9 is the last one.
        // It is still stored and completes row 0, while row 1 keeps its 0xEE.
        EXPECT_EQ(ReadIlbmBodyByteRun1(&s.bounded, pens.data(), 3, 2, 8, 0, 1), 1);
        EXPECT_EQ(pens, (std::vector<uint8_t>{7, 8, 9, 0xEE, 0xEE, 0xEE}));
    }
    {
        // A mask plane is read past without being stored.
        source s({0x01, 1, 2, 0xFF, 9, 0x01, 3, 4, 0x01, 5, 6});
        std::vector<uint8_t> planes(4);
        // The mask row comes after the picture planes of its row and is packed the same way. The
        // run of 9s and the literal 5, 6 are unpacked to keep the position right, but the 4-byte
        // buffer has no room for them.
        EXPECT_EQ(ReadIlbmBodyByteRun1(&s.bounded, planes.data(), 16, 2, 1, 1, 0), 1);
        EXPECT_EQ(planes, (std::vector<uint8_t>{1, 2, 3, 4}));
    }
}

TEST(BitPlanes, ConversionsAndHam) {
    // 24 planes, all bits set: 0, FF, FF, FF.
    std::vector<uint8_t> planes(24 * 2, 0xFF), out(4);
    // With 24 planes a pixel becomes four bytes, a leading 0 and then the three colour bytes.
    ConvertPlanarToChunky(planes.data(), 1, 1, 24, 2, out.data(), 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF}));
    // HAM6: 0x1F, 0x2F, 0x3F after entry 0 give F0F0F0; the held colour starts black on each row.
    uint32_t palette[256] = {0x000000, 0x112233};
    // In HAM6 bits 4 and 5 choose the action: 0 loads a palette entry, 1 replaces blue, 2 red and
    // 3 green, with the low four bits shifted up by 4. In the second row 0x01 loads 112233, 0x40
    // lies outside the six bits and leaves that colour held, and 0x2A turns red into A0.
    const uint8_t pens[] = {0x00, 0x1F, 0x2F, 0x3F, 0x1F, 0x01, 0x40, 0x2A};
    uint32_t words[8];
    DecodeHam6(pens, words, palette, 4, 2);
    EXPECT_EQ(
        std::vector<uint32_t>(words, words + 8),
        (std::vector<uint32_t>{0, 0x0000F0, 0xF000F0, 0xF0F0F0, 0x0000F0, 0x112233, 0x112233, 0xA02233}));
    // HAM8 keeps the action in the top two bits and shifts a 6-bit value up by 2. From 112233,
    // 0x7F sets blue to 0x3F << 2 = FC, 0xBF does the same to red, and 0xC1 sets green to 1 << 2 =
    // 04.
    const uint8_t pens8[] = {0x01, 0x7F, 0xBF, 0xC1};
    DecodeHam8(pens8, words, palette, 4, 1);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 4),
              (std::vector<uint32_t>{0x112233, 0x1122FC, 0xFC22FC, 0xFC04FC}));
}

// Pins the packer's exact output, not just that it unpacks. A pair alone becomes a run, but a pair
// after a literal stays in it, as in 1, 2, 2. Three equal bytes break the literal. A run stops at
// 128, so 130 sevens become 0x81 (128 copies) and 0xFF (2 copies).
TEST(BitPlanes, ByteRun1Packing) {
    struct {
        std::vector<uint8_t> row;
        std::vector<uint8_t> packed;
    } cases[] = {
        {{0, 0}, {0xFF, 0}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{1, 2, 2}, {2, 1, 2, 2}},
        {{1, 2, 2, 2, 3}, {0, 1, 0xFE, 2, 0, 3}},
        {{5, 5, 5, 1}, {0xFE, 5, 0, 1}},
        {std::vector<uint8_t>(130, 7), {0x81, 7, 0xFF, 7}},
    };
    for (const auto &c : cases) {
        // Packing can make a row longer, by a control byte per 128 literal bytes, so the buffer
        // has spare room and is then cut to the returned length.
        std::vector<uint8_t> out(c.row.size() + 8);
        out.resize(PackByteRun1(c.row.data(), uint32_t(c.row.size()), out.data()));
        EXPECT_EQ(out, c.packed);
        // And it unpacks to the row.
        source s(out);
        std::vector<uint8_t> back(c.row.size());
        EXPECT_EQ(UnpackByteRun1(&s.bounded, back.data(), uint32_t(back.size())), 1);
        EXPECT_EQ(back, c.row);
    }
    // 300 bytes without repeats: 128, 128 and 44 literal bytes with their control bytes.
    std::vector<uint8_t> row(300), out(400);
    // Neighbours differ by 7, or by 8 where i >> 8 steps up, so no two adjacent bytes are equal
    // and no run can form.
    for (size_t i = 0; i < row.size(); i++) row[i] = uint8_t(i * 7 + (i >> 8));
    EXPECT_EQ(PackByteRun1(row.data(), 300, out.data()), 303u);
}

TEST(IlbmReader, DisplayModesAndPalettes) {
    // 32 planes report depth 24.
    readilbm deep(Form("ILBM", {Bmhd(4, 4, 32), Chunk("BODY", {})}), LOADF_HEADERONLY);
    // A header-only read succeeds on an empty BODY, because the pixels aren't decoded.
    EXPECT_EQ(deep.error, 0);
    EXPECT_EQ(deep.r.depth, 24u);
    // HAM on 6 planes is HAM6, on 8 planes HAM8.
    std::vector<uint32_t> cmap(64, 0);
    // Entry 1 is the one non-black colour, so the channels that HAM leaves alone stay visible as
    // 11, 22 or 33.
    cmap[1] = 0x112233;
    readilbm ham6(
        Form("ILBM", {Bmhd(3, 1, 6), Cmap(cmap), Camg(0x800), PlanarBody(3, 1, 6, {0x01, 0x2F, 0x3F})}), 0);
    ASSERT_EQ(ham6.error, 0);
    // HAM pixels are colours built up along the row, not palette indexes, so the depth is reported
    // as 24 rather than 6.
    EXPECT_EQ(ham6.r.depth, 24u);
    EXPECT_EQ(ham6.Words(), (std::vector<uint32_t>{0x112233, 0xF02233, 0xF0F033}));
    readilbm ham8(
        Form("ILBM", {Bmhd(3, 1, 8), Cmap(cmap), Camg(0x800), PlanarBody(3, 1, 8, {0x01, 0xBF, 0xFF})}), 0);
    ASSERT_EQ(ham8.error, 0);
    EXPECT_EQ(ham8.Words(), (std::vector<uint32_t>{0x112233, 0xFC2233, 0xFCFC33}));
    // Pens of a HAM picture: no palette mode.
    readilbm hampens(Form("ILBM", {Bmhd(3, 1, 6), Cmap(cmap), Camg(0x800), PlanarBody(3, 1, 6, {1, 2, 3})}),
                     LOADF_PALETTE);
    // Most values of a HAM body are changes to the previous colour, which a palette cannot
    // express, so asking for pens is refused even though the file has a CMAP.
    EXPECT_EQ(hampens.error, ERR_NOPALETTE);

    // Extra-Half-Brite on 6 planes with 32 entries: 32 to 63 are the halves of 0 to 31.
    std::vector<uint32_t> ehb(32);
    // The product passes 24 bits from i = 16 on, and the mask drops the excess.
    for (uint32_t i = 0; i < 32; i++) ehb[i] = 0x0F1E2D * (i + 1) & 0xFFFFFF;
    readilbm half(Form("ILBM", {Bmhd(2, 1, 6), Cmap(ehb), Camg(0x80), PlanarBody(2, 1, 6, {33, 5})}),
                  LOADF_PALETTE | LOADF_WANTPALETTE);
    ASSERT_EQ(half.error, 0);
    ASSERT_TRUE(half.r.palette);
    // The mask removes the bit that the shift carries over from the neighbouring channel: 0x0F1E2D
    // >> 1 is 0x078F16, and masked it is 0x070F16, half of each channel.
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(half.r.palette[32 + i], (ehb[i] >> 1) & 0x7F7F7F) << i;
    EXPECT_EQ(half.Pens(), (std::vector<uint32_t>{33, 5}));

    // A CMAP of 300 entries keeps 256 and the walk still finds the chunks behind it.
    std::vector<uint32_t> big(300);
    // The 300 entries take 900 bytes, of which 768 are kept. The other 132 must be skipped, or the
    // reader would take colours for the next chunk header and miss both CRNG and BODY. Entry i is
    // a grey of level i, so pens 255 and 7 show that the kept entries are the first 256.
    for (uint32_t i = 0; i < 300; i++) big[i] = i * 0x010101 & 0xFFFFFF;
    readilbm many(Form("ILBM", {Bmhd(2, 1, 8), Cmap(big),
                                Chunk("CRNG", bytes().be16(0).be16(0x1000).be16(1).u8(4).u8(9)),
                                PlanarBody(2, 1, 8, {255, 7})}),
                  0);
    ASSERT_EQ(many.error, 0);
    EXPECT_EQ(many.Words(), (std::vector<uint32_t>{0xFFFFFF, 0x070707}));
    ASSERT_EQ(many.cyclecount, 1);
    EXPECT_EQ(many.cycles[0].rate, 0x1000);
    EXPECT_EQ(many.cycles[0].low, 4);
    EXPECT_EQ(many.cycles[0].high, 9);
}

TEST(IlbmReader, TransparentColour) {
    // Masking 2, transparent pen 3; the palette holds 0xA8A8A8, so 0xA8A8A8 + 0x0F is the key.
    const std::vector<uint32_t> cmap = {0x000000, 0xA8A8A8, 0x123456, 0x654321};
    // One pixel per pen, so the result lists what became of the four palette entries.
    const auto file = Form("ILBM", {Bmhd(4, 1, 2, 2, 0, 3), Cmap(cmap), PlanarBody(4, 1, 2, {0, 1, 2, 3})});
    // With transparency, pen 3 becomes the key A8A8B7 instead of its own 654321, so it can't be
    // confused with the opaque A8A8A8 of pen 1. Without the flag the masking is ignored and -1
    // reported. With pens the transparent value is the pen number itself.
    struct {
        uint32_t flags;
        std::vector<uint32_t> pixels;
        int32_t transparent;
    } cases[] = {
        {LOADF_TRANSPARENCY, {0x000000, 0xA8A8A8, 0x123456, 0xA8A8B7}, 0xA8A8B7},
        {0, {0x000000, 0xA8A8A8, 0x123456, 0x654321}, -1},
        {LOADF_TRANSPARENCY | LOADF_PALETTE, {0, 1, 2, 3}, 3},
    };
    for (const auto &c : cases) {
        readilbm r(file, c.flags);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(c.flags & LOADF_PALETTE ? r.Pens() : r.Words(), c.pixels) << c.flags;
        EXPECT_EQ(r.r.transparentout, c.transparent) << c.flags;
    }
    // A 2-colour picture with masking 0 and no flags maps through the palette without transparency.
    readilbm two(Form("ILBM", {Bmhd(2, 1, 1), Cmap({0x111111, 0x222222}), PlanarBody(2, 1, 1, {1, 0})}), 0);
    ASSERT_EQ(two.error, 0);
    EXPECT_EQ(two.Words(), (std::vector<uint32_t>{0x222222, 0x111111}));
    EXPECT_EQ(two.r.transparentout, -1);
}

TEST(IlbmReader, PbmBodies) {
    // Chunky rows padded to even, raw and ByteRun1.
    const std::vector<uint32_t> grey = {0, 0x101010, 0x202020, 0x303030};
    // Rows of 3 pixels take 4 bytes in the body. The 0 after each row is the pad and must not
    // reach the pens.
    readilbm raw(Form("PBM ", {Bmhd(3, 2, 8), Cmap(grey), Chunk("BODY", {1, 2, 3, 0, 3, 2, 1, 0})}),
                 LOADF_PALETTE, true);
    ASSERT_EQ(raw.error, 0);
    EXPECT_EQ(raw.Pens(), (std::vector<uint32_t>{1, 2, 3, 3, 2, 1}));
    // 0xFD gives 257 - 253 = 4 bytes, three pixels and the pad. The second row's literal has just
    // its three pixels, so the body ends before the pad and the read must still succeed.
    readilbm packed(Form("PBM ", {Bmhd(3, 2, 8, 0, 1), Cmap(grey), Chunk("BODY", {0xFD, 2, 0x02, 1, 2, 3})}),
                    0, true);
    ASSERT_EQ(packed.error, 0);
    EXPECT_EQ(packed.Words(),
              (std::vector<uint32_t>{0x202020, 0x202020, 0x202020, 0x101010, 0x202020, 0x303030}));
}

TEST(IlbmReader, HostileFilesEndWithAnError) {
    auto crng = Chunk("CRNG", bytes().be16(0).be16(1).be16(1).u8(0).u8(1));
    std::vector<bytes> toomany = {Bmhd(1, 1, 1)};
    for (int i = 0; i < 129; i++) toomany.push_back(crng);
    toomany.push_back(PlanarBody(1, 1, 1, {1}));
    // The broken chunk is appended after Form has written its length, with a header that promises
    // more than the file holds: 256 bytes with 1 present here, and 4096 with 3 present for the
    // CMAP below.
    auto pastend = Form("ILBM", {Bmhd(2, 2, 1)});
    pastend.insert(pastend.end(), {'B', 'O', 'D', 'Y', 0, 0, 1, 0, 0});
    auto cmappast = Form("ILBM", {Bmhd(2, 2, 1)});
    cmappast.insert(cmappast.end(), {'C', 'M', 'A', 'P', 0, 0, 0x10, 0, 1, 2, 3});
    // Wrong headers, missing chunks and cut bodies have to fail. The last case marks the limit:
    // its single run fills the first of 24 plane rows and the data then ends between two packets,
    // which is accepted. "packed body cut" ends inside a literal and isn't.
    struct {
        const char *name;
        std::vector<uint8_t> file;
        bool pbm;
        int error;
    } cases[] = {
        {"no body", Form("ILBM", {Bmhd(2, 2, 1)}), false, ERR_LOADPICTURE2},
        {"no BMHD", Form("ILBM", {PlanarBody(2, 2, 1, {0, 1, 0, 1})}), false, ERR_LOADPICTURE2},
        {"short BMHD", Form("ILBM", {Chunk("BMHD", {0, 2, 0, 2}), PlanarBody(2, 2, 1, {0, 1, 0, 1})}), false,
         ERR_LOADPICTURE2},
        {"zero width", Form("ILBM", {Bmhd(0, 2, 1), PlanarBody(1, 2, 1, {0, 1})}), false, ERR_LOADPICTURE2},
        {"zero planes", Form("ILBM", {Bmhd(2, 2, 0), Chunk("BODY", {})}), false, ERR_LOADPICTURE2},
        {"huge", Form("ILBM", {Bmhd(65535, 65535, 8), Chunk("BODY", {0x80})}), false, ERR_LOADPICTURE2},
        {"12 planes", Form("ILBM", {Bmhd(2, 2, 12), PlanarBody(2, 2, 12, {0, 1, 0, 1})}), false,
         ERR_LOADPICTURE2},
        {"30 planes", Form("ILBM", {Bmhd(2, 2, 30), PlanarBody(2, 2, 30, {0, 1, 0, 1})}), false,
         ERR_LOADPICTURE2},
        {"PBM of 9 planes", Form("PBM ", {Bmhd(2, 2, 9), Chunk("BODY", {1, 2, 3, 4})}), true,
         ERR_LOADPICTURE2},
        {"129 colour ranges", Form("ILBM", toomany), false, ERR_LOADPICTURE2},
        {"body past the end", pastend, false, ERR_LOADPICTURE2},
        {"CMAP past the end", cmappast, false, ERR_LOADPICTURE2},
        {"raw body cut", Form("ILBM", {Bmhd(16, 4, 2), Chunk("BODY", {1, 2, 3, 4, 5})}), false,
         ERR_LOADPICTURE2},
        {"packed body cut", Form("ILBM", {Bmhd(16, 2, 1, 0, 1), Chunk("BODY", {0x01, 9})}), false,
         ERR_LOADPICTURE2},
        {"runs past the rows", Form("ILBM", {Bmhd(16, 2, 1, 0, 1), Chunk("BODY", {0x81, 1, 0x7F, 2})}), false,
         ERR_LOADPICTURE2},
        {"24 planes packed, runs past the row",
         Form("ILBM", {Bmhd(8, 1, 24, 0, 1), Chunk("BODY", {0x81, 0xFF})}), false, 0},
    };
    for (const auto &c : cases) {
        readilbm r(c.file, 0, c.pbm);
        EXPECT_EQ(r.error, c.error) << c.name;
        // After an error the caller must not receive a partly decoded picture.
        if (c.error) {
            EXPECT_EQ(r.r.pixels, nullptr) << c.name;
        }
    }
}

// ---- The writer ----

int SavePens(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &pens,
             const uint32_t *palette, uint32_t depth, int32_t transparent = -1) {
    // The writer gets pens through the bitmap and no 32-bit pixels. The bitmap belongs to this
    // helper, so the result is kept until it has been deleted, whether or not the write worked.
    bitmapinfo *b = MakePens(w, h, pens);
    const int error =
        WriteIlbm(path.c_str(), nullptr, int32_t(w), int32_t(h), b, palette, depth, transparent);
    DeleteChunkyBitmap(b);
    return error;
}

// Makes 256 palette entries from 768 noise bytes, three per colour, with the top byte 0 so that
// they compare directly with what is read back.
std::vector<uint32_t> Colours(uint32_t seed) {
    std::vector<uint32_t> p;
    const auto noise = Noise(768, seed);
    for (size_t i = 0; i < 256; i++)
        p.push_back((uint32_t{noise[3 * i]} << 16) | (uint32_t{noise[3 * i + 1]} << 8) | noise[3 * i + 2]);
    return p;
}

// The bytes are widened to unsigned before the shift, because a byte of 0x80 or more shifted by 24
// would overflow an int. The caller makes sure that o + 3 lies inside the file.
uint32_t BE32At(const std::vector<uint8_t> &f, size_t o) {
    return (uint32_t(f[o]) << 24) | (uint32_t(f[o + 1]) << 16) | (uint32_t(f[o + 2]) << 8) | f[o + 3];
}

TEST(IlbmWriter, LayoutAndRoundTrips) {
    const auto palette = Colours(1);
    const std::string path = TempPath("written.iff");
    // Width 1, depth 1, all pens 0: a BODY of height x 2 bytes FF 00.
    ASSERT_EQ(SavePens(path, 1, 5, std::vector<uint8_t>(5, 0), palette.data(), 1), 0);
    auto f = ReadBytes(path);
    ASSERT_GT(f.size(), 12u);
    EXPECT_EQ(BE32At(f, 4), f.size() - 8);
    // BMHD takes 8 + 20 = 28 bytes and CMAP 8 + 2 * 3 = 14, so BODY starts at 54. This also fixes
    // that depth 1 writes two colours and that no other chunk comes in between.
    const size_t body = 12 + 28 + 8 + 6; // FORM header, BMHD, CMAP of 2 entries
    ASSERT_EQ(std::string(f.begin() + long(body), f.begin() + long(body) + 4), "BODY");
    // A row of one pixel is the two bytes 0, 0 and packs to FF 00. Five such pairs show that runs
    // stop at the row end; a run across rows would need just 2 bytes for the whole picture.
    EXPECT_EQ(BE32At(f, body + 4), 10u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(f[body + 8 + 2 * i], 0xFF);
        EXPECT_EQ(f[body + 8 + 2 * i + 1], 0x00);
    }
    // Every depth of pens and 24-bit pixels come back as written.
    const uint32_t w = 37, h = 9;
    for (uint32_t depth = 1; depth <= 8; depth++) {
        // The third argument keeps the pens below 1 << depth, so that they fit the planes written.
        // At 37 pixels wide a plane row has 48 bits, and 11 padding bits must not come back as
        // pixels.
        const auto pens = Noise(w * h, depth, 1u << depth);
        ASSERT_EQ(SavePens(path, w, h, pens, palette.data(), depth), 0);
        readilbm r(ReadBytes(path), LOADF_PALETTE | LOADF_WANTPALETTE);
        ASSERT_EQ(r.error, 0) << depth;
        EXPECT_EQ(r.r.depth, depth);
        EXPECT_EQ(r.Pens(), std::vector<uint32_t>(pens.begin(), pens.end())) << depth;
        EXPECT_EQ(std::vector<uint32_t>(r.r.palette, r.r.palette + (1u << depth)),
                  std::vector<uint32_t>(palette.begin(), palette.begin() + (1u << depth)));
    }
    std::vector<uint32_t> rgb;
    for (uint8_t b : Noise(w * h, 40)) rgb.push_back(b * 0x030507u & 0xFFFFFF);
    // Without a bitmap and palette the 32-bit pixels are written as 24 planes.
    ASSERT_EQ(WriteIlbm(path.c_str(), rgb.data(), int32_t(w), int32_t(h), nullptr, nullptr, 0, -1), 0);
    readilbm r(ReadBytes(path), 0);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.r.depth, 24u);
    EXPECT_EQ(r.Words(), rgb);
    // A transparent pen is written as masking 2 and read back as the transparent pen.
    ASSERT_EQ(SavePens(path, 4, 1, {0, 1, 2, 3}, palette.data(), 2, 2), 0);
    readilbm keyed(ReadBytes(path), LOADF_PALETTE | LOADF_TRANSPARENCY);
    ASSERT_EQ(keyed.error, 0);
    // Pen 2 isn't the default value 0, so the number must really have travelled through the file.
    EXPECT_EQ(keyed.r.transparentout, 2);
}

TEST(IlbmWriter, AFullDeviceIsAWriteError) {
    const auto palette = Colours(2);
    // On Linux /dev/full opens normally and fails writes for lack of space, so the error has to
    // come from the writing and not from the open. Noise hardly packs, which keeps the output
    // large.
    EXPECT_EQ(SavePens("/dev/full", 320, 200, Noise(320 * 200, 3), palette.data(), 8), ERR_WRITE);
}

// Checks against a second implementation, since a mistake shared by our reader and writer would
// pass the round trips.
TEST(IlbmOutside, NetpbmAgreesWithOurFiles) {
    if (!HaveTool("ilbmtoppm") || !HaveTool("ppmtoilbm") || !HaveTool("convert"))
        GTEST_SKIP() << "netpbm or ImageMagick missing";
    const auto palette = Colours(3);
    const uint32_t w = 45, h = 13;
    const std::string ours = TempPath("ours.iff");
    for (uint32_t depth : {1u, 5u, 8u}) {
        const auto pens = Noise(w * h, 50 + depth, 1u << depth);
        ASSERT_EQ(SavePens(ours, w, h, pens, palette.data(), depth), 0);
        uint32_t tw = 0, th = 0;
        const auto theirs = ToolPpm("ilbmtoppm " + ours, &tw, &th);
        ASSERT_EQ(theirs.size(), pens.size()) << depth;
        for (size_t i = 0; i < pens.size(); i++) ASSERT_EQ(theirs[i], palette[pens[i]]) << depth << " " << i;
    }
    std::vector<uint32_t> rgb;
    for (uint8_t b : Noise(w * h, 60)) rgb.push_back(b * 0x050301u & 0xFFFFFF);
    ASSERT_EQ(WriteIlbm(ours.c_str(), rgb.data(), int32_t(w), int32_t(h), nullptr, nullptr, 0, -1), 0);
    uint32_t tw = 0, th = 0;
    EXPECT_EQ(ToolPpm("ilbmtoppm " + ours, &tw, &th), rgb);

    // ppmtoilbm's files (palette, 24-bit, HAM, uncompressed) decode to the pixels ilbmtoppm reads.
    const std::string ppm = TempPath("source.ppm"), theirs = TempPath("theirs.iff");
    ASSERT_EQ(RunCommand("convert -seed 9 -size 33x17 plasma:fractal -depth 8 " + ppm).status, 0);
    // 30 colours fit in 5 planes, which gives ppmtoilbm a palette picture. The braces send the
    // tool's messages away, so that just the image goes to the output file.
    ASSERT_EQ(RunCommand("{ pnmquant 30 " + ppm + " 2>/dev/null; } > " + TempPath("few.ppm")).status, 0);
    const std::string few = TempPath("few.ppm");
    for (const std::string &make : {"ppmtoilbm " + few, "ppmtoilbm -24force " + ppm,
                                    "ppmtoilbm -hamforce " + ppm, "ppmtoilbm -nocompress " + few}) {
        ASSERT_EQ(RunCommand("{ " + make + " 2>/dev/null; } > " + theirs).status, 0) << make;
        const auto expected = ToolPpm("ilbmtoppm " + theirs, &tw, &th);
        ASSERT_FALSE(expected.empty()) << make;
        readilbm r(ReadBytes(theirs), 0);
        ASSERT_EQ(r.error, 0) << make;
        // HAM channels are (v << 4) here (0xF0 at most), where ilbmtoppm scales them to 0xFF.
        const int tolerance = make.find("-hamforce") != std::string::npos ? 16 : 0;
        const auto ours = r.Words();
        ASSERT_EQ(ours.size(), expected.size()) << make;
        // Channels are compared one by one because the tolerance applies to each. A 4-bit v is v
        // << 4 here and v * 17 there, so they differ by v, at most 15. In the other modes the
        // tolerance is 0 and the match must be exact.
        for (size_t i = 0; i < expected.size(); i++)
            for (int shift = 0; shift < 24; shift += 8)
                ASSERT_LE(std::abs(int((ours[i] >> shift) & 255) - int((expected[i] >> shift) & 255)),
                          tolerance)
                    << make << " " << i;
    }
}

} // namespace
