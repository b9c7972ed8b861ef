// Memory blocks, offscreen bitmaps in the display pixel format, and the time of day.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <unistd.h>

#include "platform/os/ksos.h"
#include "platform/os/ksos_allocpolicy.h"

TEST(KsosMemory, ZeroSizeGivesNull) {
    EXPECT_EQ(ksos_AllocMem(0, 0), nullptr);
    EXPECT_EQ(ksos_AllocMem(0, 1), nullptr);
    ksos_FreeMem(nullptr);
}

TEST(KsosMemory, ClearFlagZeroFills) {
    // Dirty the heap first so that a missing clear is likely to show.
    void *dirty = ksos_AllocMem(4096, 0);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, 4096);
    ksos_FreeMem(dirty);

    auto *block = static_cast<unsigned char *>(ksos_AllocMem(4096, 1));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(block[i], 0) << "byte " << i;
    ksos_FreeMem(block);
}

TEST(KsosTime, TimeOfDayInSeconds) {
    double now = ksos_GetTimeSeconds();
    double ref = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(now, ref, 2.0);
}

// The interpreter's allocator keeps a block's bytes through growth and shrinking at every size, with
// or without the large-page advice, and its blocks are the C library's (the address sanitizer checks
// the free).
TEST(KsosMemory, ReallocBlockKeepsTheBytesAcrossSizes) {
    ksos_SetAllocationPolicy();
    const size_t steps[] = {100, size_t(3) << 20, size_t(9) << 20, size_t(5) << 20, 64, size_t(40) << 20};
    unsigned char *p = nullptr;
    size_t kept = 0;
    for (size_t size : steps) {
        SCOPED_TRACE(size);
        p = static_cast<unsigned char *>(ksos_ReallocBlock(p, size));
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < kept && i < size; i += 4093) ASSERT_EQ(p[i], uint8_t(i * 7)) << "byte " << i;
        for (size_t i = 0; i < size; i += 4093) p[i] = uint8_t(i * 7);
        kept = size;
    }
    std::free(p);
}

// Streamed rows copy exactly their bytes, whatever the destination's alignment and the row length
// (short rows through memcpy, long ones with an unaligned start and tail), and leave the padding of
// both sides and the bytes around the rectangle untouched.
TEST(KsosMemory, StreamedRowsCopyExactlyTheirBytes) {
    struct rowcase {
        size_t rowbytes, destoffset;
    } cases[] = {{0, 0}, {3, 1}, {1023, 5}, {1024, 0}, {1024, 7}, {4099, 13}, {7680, 4}, {7680, 0}};
    for (const rowcase &c : cases) {
        const size_t rows = 5, spitch = c.rowbytes + 40, dpitch = c.rowbytes + 64;
        std::vector<uint8_t> source(spitch * rows), dest(dpitch * rows + 64, 0xEE);
        for (size_t i = 0; i < source.size(); i++) source[i] = uint8_t(i * 7 + i / 251);
        ksos_StreamRows(dest.data() + c.destoffset, dpitch, source.data(), spitch, c.rowbytes, rows);
        for (size_t i = 0; i < dest.size(); i++) {
            const size_t at = i - c.destoffset, row = at / dpitch, col = at % dpitch;
            const bool inside = i >= c.destoffset && row < rows && col < c.rowbytes;
            ASSERT_EQ(dest[i], inside ? source[row * spitch + col] : 0xEE)
                << c.rowbytes << " bytes a row from offset " << c.destoffset << ", byte " << i;
        }
    }
}

// A band bitmap's rows repeat every band: a row written shows again one band further down, any band
// of rows (wherever it starts) holds rows of its own, and the band's bytes are whole pages. Where
// no band of whole pages fits (or the picture is no taller than one), there is none.
TEST(KsosMemory, BandBitmapsRepeatTheirRowsEveryBand) {
    ksos_SetDisplayPixelFormat(KSOS_PIXFMT_UNSET);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    uint32_t rows = 0;
    osbitmapinfo *b = ksos_AllocBandBitMap(1920, 1080, 256 * 1024, 16, &rows);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 1920u);
    EXPECT_EQ(b->height, 1080u);
    EXPECT_EQ(b->bytesperrow, 7680u);
    EXPECT_GE(rows, 16u);
    EXPECT_LE(size_t(rows) * b->bytesperrow, size_t{256 * 1024});
    EXPECT_EQ(size_t(rows) * b->bytesperrow % page, 0u);
    auto row = [&](uint32_t y) {
        return reinterpret_cast<uint32_t *>(b->pixels + size_t(y) * b->bytesperrow);
    };
    // Every row of the picture can be written; the last write of each place in the band wins.
    for (uint32_t y = 0; y < b->height; y++) row(y)[5] = y;
    for (uint32_t y = 0; y < b->height; y++) {
        const uint32_t last = b->height - 1 - (b->height - 1 - y) % rows;
        ASSERT_EQ(row(y)[5], last) << "row " << y;
    }
    // Any band of rows, starting anywhere, takes distinct rows.
    const uint32_t start = 37;
    for (uint32_t y = start; y < start + rows; y++) row(y)[0] = 0xAB000000u | y;
    for (uint32_t y = start; y < start + rows; y++) ASSERT_EQ(row(y)[0], 0xAB000000u | y);
    ksos_FreeBitMap(b);
    // 1366 pixels (rows of 5472 bytes) make whole pages every 128 rows, more than the limit holds;
    // short pictures need no band.
    EXPECT_EQ(ksos_AllocBandBitMap(1366, 1080, 256 * 1024, 16, &rows), nullptr);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(ksos_AllocBandBitMap(1920, 32, 256 * 1024, 16, &rows), nullptr);
    EXPECT_EQ(ksos_AllocBandBitMap(1920, 1080, 1000, 16, &rows), nullptr);
}

// A new block of more than 8 MB starts on a 2 MB boundary (so that every page of it can be a large
// page); smaller ones are the allocator's own. Either kind grows, shrinks and frees as any other.
TEST(KsosMemory, NewLargeBlocksStartOnALargePage) {
    ksos_SetAllocationPolicy();
    constexpr size_t kMB = size_t(1) << 20;
    const struct {
        size_t size;
        bool aligned;
    } cases[] = {{8 * kMB, false}, {8 * kMB + 1, true}, {10 * kMB + 12345, true}, {40 * kMB, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        void *small = ksos_ReallocBlock(nullptr, 100); // the heap's end is not aligned by chance
        auto *p = static_cast<unsigned char *>(ksos_ReallocBlock(nullptr, c.size));
        ASSERT_NE(p, nullptr);
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMB), 0u);
        }
        std::memset(p, 0x5A, c.size);
        p = static_cast<unsigned char *>(ksos_ReallocBlock(p, c.size + 3 * kMB));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0x5A);
        EXPECT_EQ(p[c.size - 1], 0x5A);
        p[c.size + 3 * kMB - 1] = 1;
        p = static_cast<unsigned char *>(ksos_ReallocBlock(p, 64));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[63], 0x5A);
        std::free(p);
        std::free(small);
    }
}

class KsosBitmap : public ::testing::Test {
protected:
    void TearDown() override { ksos_SetDisplayPixelFormat(KSOS_PIXFMT_UNSET); }
};

TEST_F(KsosBitmap, UnsetFormatCountsAs32BitFormat10) {
    EXPECT_EQ(ksos_GetDisplayPixelFormat(), KSOS_PIXFMT_UNSET);
    EXPECT_EQ(ksos_GetDisplayDepth(), 32);
    osbitmapinfo *bm = ksos_AllocBitMap(3, 2, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->pixelformat, 10u);
    EXPECT_EQ(bm->bytesperpixel, 4u);
    ksos_FreeBitMap(bm);
}

TEST_F(KsosBitmap, DepthFollowsDisplayFormat) {
    const struct {
        uint32_t format;
        int depth;
    } cases[] = {
        {0, 15}, {4, 16}, {7, 16}, {8, 24}, {9, 24}, {10, 32}, {13, 32}, {14, 8}, {15, 0}, {99, 0},
    };
    for (const auto &c : cases) {
        ksos_SetDisplayPixelFormat(c.format);
        EXPECT_EQ(ksos_GetDisplayDepth(), c.depth) << "format " << c.format;
    }
}

// Rows are padded to a multiple of 4 pixels; the lock reports the padded row length in pixels.
TEST_F(KsosBitmap, RowsPaddedToFourPixels) {
    const struct {
        uint32_t format, width, height, bpp, bytesperrow, rowlength;
    } cases[] = {
        {10, 5, 3, 4, 32, 8}, {10, 4, 1, 4, 16, 4}, {10, 1, 2, 4, 16, 4},
        {4, 5, 2, 2, 16, 8},  {8, 5, 2, 3, 24, 8},  {14, 13, 5, 1, 16, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width);
        ksos_SetDisplayPixelFormat(c.format);
        uint32_t echo = 99, foreign = 99;
        osbitmapinfo *bm = ksos_AllocBitMap(c.width, c.height, 0, &echo, &foreign, nullptr);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(echo, 0u);
        EXPECT_EQ(foreign, 0u);
        EXPECT_EQ(bm->reserved, 0u);
        EXPECT_EQ(bm->width, c.width);
        EXPECT_EQ(bm->height, c.height);
        EXPECT_EQ(bm->bytesperpixel, c.bpp);
        EXPECT_EQ(bm->bytesperrow, c.bytesperrow);
        EXPECT_EQ(bm->pixelformat, c.format);

        bitmaplockinfo lock{};
        ASSERT_EQ(ksos_LockBitMap(bm, &lock), 1);
        EXPECT_NE(lock.locked, 0u);
        EXPECT_EQ(lock.pixels, bm->pixels);
        EXPECT_EQ(lock.pixelformat, c.format);
        EXPECT_EQ(lock.bytesperpixel, c.bpp);
        EXPECT_EQ(lock.rowlength, c.rowlength);
        EXPECT_EQ(lock.width, c.width);
        EXPECT_EQ(lock.height, c.height);
        // Every padded row is really there (AddressSanitizer sees a short allocation).
        std::memset(lock.pixels, 0x5A, size_t{lock.rowlength} * lock.bytesperpixel * lock.height);
        ksos_UnLockBitMap(bm);
        ksos_FreeBitMap(bm);
    }
}

TEST_F(KsosBitmap, FlagsEchoAndHookFlagStillAllocates) {
    uint32_t echo = 0, foreign = 99;
    osbitmapinfo *bm = ksos_AllocBitMap(8, 8, KSOS_BMF_ECHO | KSOS_BMF_HOOK, &echo, &foreign, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(echo, 1u);
    EXPECT_EQ(foreign, 0u);
    EXPECT_EQ(bm->foreign, 0u);
    EXPECT_NE(bm->pixels, nullptr);
    EXPECT_EQ(bm->bytesperrow, 32u);
    ksos_FreeBitMap(bm);
}

TEST_F(KsosBitmap, EmptyOrOversizedGivesNull) {
    const struct {
        uint32_t format, width, height;
    } cases[] = {
        {10, 0, 10},
        {10, 10, 0},
        {15, 8, 8},
        // Padded row bytes that do not fit 32 bits.
        {10, 0xFFFFFFFFu, 1},
        {10, 0x40000000u, 1},
        {8, 0x60000000u, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        ksos_SetDisplayPixelFormat(c.format);
        EXPECT_EQ(ksos_AllocBitMap(c.width, c.height, 0, nullptr, nullptr, nullptr), nullptr)
            << "format " << c.format << " " << c.width << "x" << c.height;
    }
}

// A deferred fill is written when the pixels are first reached, by either way of reaching them, and
// covers every word of every row; a later fill replaces it whole.
TEST_F(KsosBitmap, DeferredFillIsWrittenWhenThePixelsAreFirstReached) {
    const struct {
        const char *way;
        uint8_t *(*reach)(osbitmapinfo *);
    } ways[] = {
        {"pixels", [](osbitmapinfo *bm) { return ksos_BitMapPixels(bm); }},
        {"lock",
         [](osbitmapinfo *bm) {
             bitmaplockinfo lock{};
             uint8_t *pixels = ksos_LockBitMap(bm, &lock) ? lock.pixels : nullptr;
             ksos_UnLockBitMap(bm);
             return pixels;
         }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.way);
        osbitmapinfo *bm = ksos_AllocBitMap(5, 3, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(bm, nullptr);
        ASSERT_EQ(ksos_DeferBitMapFill(bm, 0xFF336699u), 1);
        EXPECT_EQ(bm->fillpending, 1u);
        for (uint32_t pixel : {0xFF336699u, 0xFF000000u}) {
            uint8_t *pixels = w.reach(bm);
            ASSERT_EQ(pixels, bm->pixels);
            EXPECT_EQ(bm->fillpending, 0u);
            const auto *words = reinterpret_cast<const uint32_t *>(pixels);
            for (size_t i = 0; i < size_t(bm->bytesperrow / 4) * bm->height; i++)
                ASSERT_EQ(words[i], pixel) << "word " << i;
            // What is drawn after the first reach stays until the next fill.
            reinterpret_cast<uint32_t *>(pixels)[1] = 0xFFFFFFFFu;
            EXPECT_EQ(reinterpret_cast<const uint32_t *>(w.reach(bm))[1], 0xFFFFFFFFu);
            ASSERT_EQ(ksos_DeferBitMapFill(bm, 0xFF000000u), 1);
        }
        ksos_FreeBitMap(bm);
    }
}

// A bitmap whose deferred fill was never written frees cleanly; bitmaps whose pixels are not 4-byte
// words of this side's own are refused and left as they are.
TEST_F(KsosBitmap, DeferredFillIsRefusedWhereItCannotBeKept) {
    osbitmapinfo *unread = ksos_AllocBitMap(640, 480, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(ksos_DeferBitMapFill(unread, 0xFF123456u), 1);
    ksos_FreeBitMap(unread);

    EXPECT_EQ(ksos_DeferBitMapFill(nullptr, 0), 0);
    osbitmapinfo foreign{};
    foreign.foreign = 1;
    foreign.bytesperpixel = 4;
    EXPECT_EQ(ksos_DeferBitMapFill(&foreign, 0), 0);
    EXPECT_EQ(foreign.fillpending, 0u);
    ksos_SetDisplayPixelFormat(4);
    osbitmapinfo *words16 = ksos_AllocBitMap(4, 4, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(words16, nullptr);
    EXPECT_EQ(ksos_DeferBitMapFill(words16, 0), 0);
    EXPECT_EQ(words16->fillpending, 0u);
    ksos_FreeBitMap(words16);
}

TEST_F(KsosBitmap, LockOfNullOrForeignFails) {
    bitmaplockinfo lock{};
    lock.locked = 7;
    EXPECT_EQ(ksos_LockBitMap(nullptr, &lock), 0);
    EXPECT_EQ(lock.locked, 0u);

    osbitmapinfo foreign{};
    foreign.foreign = 1;
    lock.locked = 7;
    EXPECT_EQ(ksos_LockBitMap(&foreign, &lock), 0);
    EXPECT_EQ(lock.locked, 0u);
    ksos_FreeBitMap(nullptr);
}
