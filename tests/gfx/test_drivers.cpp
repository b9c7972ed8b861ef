// The copy, mask and plane drivers on real bitmaps, and the adapter blit path.
#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using GfxDrivers = RGBPair;

// The expected rows show the source numbered from 1 along rows of ten, so a pixel's value tells
// where it came from. Each copy is checked in a different target row, which keeps the results
// apart.
TEST_F(GfxDrivers, CopiesAreClippedToBothBitmaps) {
    // Five columns fall off the left, so the copy starts at source column 5, whose value is 6.
    CopyBitmapRect(src, 0, 0, dst, -5, 0, 10, 1); // destination -5 with width 10
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{6, 7, 8, 9, 10, 0, 0, 0, 0, 0}));
    // A negative source x moves the destination right by the same amount: three columns are lost
    // and value 11 lands in column 3.
    CopyBitmapRect(src, -3, 1, dst, 0, 1, 10, 1); // negative source x
    EXPECT_EQ(DestRow(1), (std::vector<uint32_t>{0, 0, 0, 11, 12, 13, 14, 15, 16, 17}));
    CopyBitmapRect(src, 0, 2, dst, 8, 3, 10, 10); // right and bottom edges
    EXPECT_EQ(DestRow(3), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 21, 22}));
}

TEST_F(GfxDrivers, AllClearMaskLeavesTheTarget) {
    bitmapinfo *mask = CreateMaskBitmap(src, 10, 4, 1, nullptr, 0);
    BlitThroughMask(src, 0, 0, dst, 0, 0, 10, 4, mask);
    for (int32_t y = 0; y < 4; y++) EXPECT_EQ(DestRow(y), std::vector<uint32_t>(10, 0));
    // The leftmost pixel is the top bit, so 0x81 shows columns 0 and 7. Columns 8 and 9 belong to
    // the next mask byte, which stays clear.
    Raster(mask)[0] = 0x81;
    BlitThroughMask(src, 0, 0, dst, 0, 0, 10, 4, mask);
    EXPECT_EQ(DestRow(0), (std::vector<uint32_t>{1, 0, 0, 0, 0, 0, 0, 8, 0, 0}));
    DeleteMaskBitmap(mask);
}

// 0xF0 and 0x3C together contain all four pairs of target and source bits, so one byte checks the
// full truth table of a mode. MASKINVISIBLE, for example, gives 0xF0 & ~0x3C = 0xC0. Mode 6 leaves
// the target alone.
TEST(GfxMaskDrivers, CombineModes) {
    const struct {
        uint32_t mode;
        uint8_t before, source, after;
    } cases[] = {
        {MASKVISIBLE, 0xF0, 0x3C, 0xFC},
        {MASKOR, 0xF0, 0x3C, 0xFC},
        {MASKINVISIBLE, 0xF0, 0x3C, 0xC0},
        {MASKVANILLACOPY, 0xF0, 0x3C, 0x3C},
        {MASKXOR, 0xF0, 0x3C, 0xCC},
        {MASKAND, 0xF0, 0x3C, 0x30},
        {6, 0xF0, 0x3C, 0xF0},
    };
    for (const auto &c : cases) {
        bitmapinfo *a = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0),
                   *b = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
        Raster(a)[0] = c.source;
        Raster(b)[0] = c.before;
        CombineMaskRect(a, 0, 0, b, 0, 0, 8, 1, c.mode, nullptr, 0);
        EXPECT_EQ(Raster(b)[0], c.after) << c.mode;
        if (c.mode == MASKXOR) { // twice restores
            // 0xCC ^ 0x3C gives 0xF0 again.
            CombineMaskRect(a, 0, 0, b, 0, 0, 8, 1, c.mode, nullptr, 0);
            EXPECT_EQ(Raster(b)[0], c.before);
        }
        DeleteMaskBitmap(a);
        DeleteMaskBitmap(b);
    }
    // Whole-rectangle modes: AND and mode 6 change nothing, XOR toggles, INVISIBLE clears.
    const struct {
        uint32_t mode;
        uint8_t after;
    } apply[] = {{MASKAND, 0x5A}, {6, 0x5A}, {MASKXOR, 0xA5}, {MASKINVISIBLE, 0x00}, {MASKVISIBLE, 0xFF}};
    for (const auto &c : apply) {
        bitmapinfo *m = CreateMaskBitmap(nullptr, 8, 1, 1, nullptr, 0);
        Raster(m)[0] = 0x5A;
        // Without a source the mode acts as if every source bit were 1: 0x5A ^ 0xFF = 0xA5, and
        // 0x5A & 0xFF stays 0x5A.
        ApplyMaskModeRect(m, 0, 0, 8, 1, c.mode);
        EXPECT_EQ(Raster(m)[0], c.after) << c.mode;
        DeleteMaskBitmap(m);
    }
}

// Bit-exact against a bit-by-bit reference for every mode at unaligned positions and widths, also
// rectangles that end at the last byte of both masks (nothing past a row may be read or written).
TEST(GfxMaskDrivers, CombineMatchesBitByBitAtAnyAlignment) {
    // 37 is not a multiple of 8, so the last byte of a row is only partly used.
    constexpr int32_t kW = 37, kH = 3;
    // A fixed seed gives the same sequence on each run with the same C library, so a failing trial
    // can be repeated.
    std::srand(7);
    // Column 10, for example, is in byte 1, shifted down by 7 - 2 = 5.
    auto bit = [](const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; };
    for (uint32_t mode = 0; mode <= 6; mode++) {
        for (int trial = 0; trial < 200; trial++) {
            bitmapinfo *a = CreateMaskBitmap(nullptr, kW, kH, 1, nullptr, 0),
                       *b = CreateMaskBitmap(nullptr, kW, kH, 1, nullptr, 0);
            // The row length is taken from the raster, as rows may be longer than the 5 bytes that
            // 37 bits need.
            const auto bpr = int32_t(static_cast<rasterinfo *>(a->raster)->bytesperrow);
            for (int32_t i = 0; i < bpr * kH; i++)
                Raster(a)[i] = uint8_t(std::rand()), Raster(b)[i] = uint8_t(std::rand());
            // The target is changed in place, so the reference needs its old bits.
            std::vector<uint8_t> before(Raster(b), Raster(b) + bpr * kH);
            // Both offsets stay within 0 to kW - w, so the rectangle fits in both masks and
            // clipping plays no part. At w = 37 both offsets are 0.
            const int32_t w = 1 + std::rand() % kW, sx = std::rand() % (kW - w + 1),
                          dx = std::rand() % (kW - w + 1);
            const bool nosource = trial % 5 == 0;
            if (nosource)
                ApplyMaskModeRect(b, dx, 1, w, 2, mode);
            else
                CombineMaskRect(a, sx, 0, b, dx, 1, w, 2, mode, nullptr, 0);
            // The whole target is compared, including row 0 and the columns beside the rectangle,
            // so a stray write to a neighbouring pixel is caught as well.
            for (int32_t y = 0; y < kH; y++)
                for (int32_t x = 0; x < kW; x++) {
                    int want = bit(before.data() + y * bpr, x);
                    if (y >= 1 && x >= dx && x < dx + w) {
                        // Target row 1 takes source row 0, hence y - 1. The source-less calls
                        // count as a source of ones.
                        const int o = nosource ? 1 : bit(Raster(a) + (y - 1) * bpr, sx + x - dx);
                        const int d = want;
                        want = mode == MASKVISIBLE || mode == MASKOR ? (d | o)
                               : mode == MASKINVISIBLE               ? (d & !o)
                               : mode == MASKVANILLACOPY             ? o
                               : mode == MASKXOR                     ? (d ^ o)
                               : mode == MASKAND                     ? (d & o)
                                                                     : d;
                    }
                    ASSERT_EQ(bit(Raster(b) + y * bpr, x), want)
                        << "mode " << mode << " x " << x << " y " << y << " w " << w << " sx " << sx << " dx "
                        << dx;
                }
            DeleteMaskBitmap(a);
            DeleteMaskBitmap(b);
        }
    }
}

TEST(GfxPlaneDrivers, PlanesMasksAndAlpha) {
    bitmapinfo *pens = CreateChunkyBitmap(4, 1, 1), *dest = CreateChunkyBitmap(4, 1, 1);
    const uint8_t row[4] = {0, 3, 0, 7};
    std::copy(row, row + 4, Raster(pens));
    std::fill(Raster(dest), Raster(dest) + 4, 9);
    // The 9s show which target pixels were skipped: they survive under the two 0 pens.
    CopyPlaneRect(pens, 0, 0, dest, 0, 0, 4, 1, 10, 0); // every pen but 0
    EXPECT_EQ(std::vector<uint8_t>(Raster(dest), Raster(dest) + 4), (std::vector<uint8_t>{9, 3, 9, 7}));

    bitmapinfo *alpha = CreateAlphaBitmap(4, 1, 1, nullptr, 0),
               *mask = CreateMaskBitmap(nullptr, 4, 1, 1, nullptr, 0);
    const uint8_t a[4] = {255, 254, 0, 255};
    std::copy(a, a + 4, Raster(alpha));
    // 254 sits just under the limit and must stay out, so columns 0 and 3 give the bits 1001, or
    // 0x90 in the top half of the byte.
    BuildMaskFromPlane(alpha, 0, 0, mask, 0, 0, 4, 1, MASKVISIBLE, 1, 255); // only fully opaque pixels
    EXPECT_EQ(Raster(mask)[0], 0x90);
    // Clear mask bits write 0 instead of keeping the old alpha: the 254 in column 1 is lost.
    ExpandMaskToAlpha(mask, 0, 0, alpha, 0, 0, 4, 1, 77);
    EXPECT_EQ(std::vector<uint8_t>(Raster(alpha), Raster(alpha) + 4), (std::vector<uint8_t>{77, 0, 0, 77}));
    // Here clear bits do keep the target, so 3 and 9 remain.
    FillPlaneThroughMask(mask, 0, 0, dest, 0, 0, 4, 1, 5, nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(Raster(dest), Raster(dest) + 4), (std::vector<uint8_t>{5, 3, 9, 5}));
    const uint8_t raw[1] = {0x40};
    // With no mask bitmap the raw bytes serve as the mask. 0x40 is the bit of column 1.
    FillPlaneThroughMask(nullptr, 0, 0, dest, 0, 0, 4, 1, 6, raw, 1);
    EXPECT_EQ(Raster(dest)[1], 6);
    FillPlaneRect(dest, -2, 0, 3, 5, 1); // clipped to column 0
    EXPECT_EQ(std::vector<uint8_t>(Raster(dest), Raster(dest) + 4), (std::vector<uint8_t>{1, 6, 9, 5}));
    DeleteBitmapSet(nullptr, &mask, &alpha, &pens, nullptr);
    DeleteChunkyBitmap(dest);
}

// An adapter that owns bitmaps and wants plain copies but not masked ones.
struct BlitRecorder {
    // The adapter's entries are plain function pointers without an object, so what they record has
    // to be static. It is not cleared between calls.
    static inline std::vector<uint32_t> flags;
    static inline adapterblitinfo last{};
    // 64 bytes hold 4 x 4 pixels of 4 bytes. Every allocation returns this same block, so the
    // bitmaps overlap and only the requests can be checked, not the pixels.
    static inline uint8_t memory[64];
    static void *Alloc(uint32_t, uint32_t, uint32_t, uint32_t, const bitmaptaginfo *) { return memory; }
    static void Free(void *) {}
    static uintptr_t Lock(void *, uint32_t, adapterlockinfo *lock, uint32_t) {
        *lock = {memory, 4, PIXFMT_ARGB32, 4, 4, 4};
        return 5;
    }
    static void Unlock(uintptr_t) {}
    static uintptr_t Attr(void *, uint32_t, uint32_t) { return 16; }
    static int Blt(void *, void *, const adapterblitinfo *request, uint32_t f, uint32_t) {
        flags.push_back(f);
        // Copied by value, since the request belongs to the caller and need not outlive the call.
        last = *request;
        return 1;
    }
};

TEST(GfxAdapterDrivers, HookByteChoosesTheAdapter) {
    bitmapadapterinfo table{};
    table.caps = ADAPTERCAPS_OWNSBITMAPS;
    table.pixelformat = PIXFMT_ARGB32;
    table.AllocBitMap = BlitRecorder::Alloc;
    table.FreeBitMap = BlitRecorder::Free;
    table.LockBitMap = BlitRecorder::Lock;
    table.UnLockBitMap = BlitRecorder::Unlock;
    table.GetBitMapAttr = BlitRecorder::Attr;
    // Only the copy hook is set, although BltBitMap is filled in. This bit decides which
    // operations reach the adapter.
    table.hookbits = ADAPTERHOOK_COPY;
    table.BltBitMap = BlitRecorder::Blt;
    SetBitmapAdapter(&table);
    bitmapinfo *a = CreateRGBBitmap(4, 4, 0, nullptr), *b = CreateRGBBitmap(4, 4, 0, nullptr);
    bitmapinfo *mask = CreateMaskBitmap(a, 4, 4, 1, nullptr, 0);
    CopyBitmapRect(a, 1, 0, b, 0, 2, 3, 9);
    ASSERT_EQ(BlitRecorder::flags, (std::vector<uint32_t>{ADAPTERBLT_DESTORDINARY}));
    EXPECT_EQ(BlitRecorder::last.sourcex, 1);
    EXPECT_EQ(BlitRecorder::last.desty, 2);
    EXPECT_EQ(BlitRecorder::last.width, 3);
    // 9 rows were asked for, but from row 2 of a 4-row target only 2 are left, so clipping happens
    // before the adapter is called.
    EXPECT_EQ(BlitRecorder::last.height, 2);       // clipped
    BlitThroughMask(a, 0, 0, b, 0, 0, 4, 4, mask); // not in the hook byte: the software path
    EXPECT_EQ(BlitRecorder::flags.size(), 1u);
    DeleteMaskBitmap(mask);
    DeleteRGBBitmap(a);
    DeleteRGBBitmap(b);
    // The table is a local variable, so it must be unregistered before the test returns. This
    // comes after the deletes, because the bitmaps were allocated through this adapter.
    SetBitmapAdapter(nullptr);
}

} // namespace
