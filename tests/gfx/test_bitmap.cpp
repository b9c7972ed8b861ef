// Bitmap handles: row sizes, size limits, locks, properties, deletion and adapter-owned bitmaps.
#include "gfx/bitmap.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Both helpers turn a width in pixels into a row size in bytes with padding. A plane has one byte
// per pixel and rounds up to a multiple of 4, so 17 becomes 20. A mask has one bit per pixel and
// rounds up to an even number of bytes, so 17 bits need 3 bytes and take 4, and 33 bits need 5 and
// take 6.
TEST(GfxBitmap, RowSizes) {
    const struct {
        uint32_t width, plane, mask;
    } cases[] = {{1, 4, 2}, {5, 8, 2}, {8, 8, 2}, {16, 16, 2}, {17, 20, 4}, {32, 32, 4}, {33, 36, 6}};
    for (const auto &c : cases) {
        EXPECT_EQ(PlaneBytesPerRow(c.width), c.plane) << c.width;
        EXPECT_EQ(MaskBytesPerRow(c.width), c.mask) << c.width;
    }
}

// Two kinds of refusal are kept apart: a zero or overlong side is ERR_WRONGUSAGE, while sides that
// are fine alone but need too many bytes together give ERR_MEM. The byte limit is inclusive: 16384
// x 16384 x 4 is exactly 1 GiB and passes, and one more row adds 65536 bytes and fails.
TEST(GfxBitmap, SizeLimits) {
    const struct {
        uint32_t width, height, bpp;
        int error;
    } cases[] = {
        {1, 1, 4, 0},
        {kMaxBitmapSide, 1, 4, 0},
        {0, 10, 4, ERR_WRONGUSAGE},
        {10, 0, 1, ERR_WRONGUSAGE},
        {kMaxBitmapSide + 1, 1, 4, ERR_WRONGUSAGE},
        {1, 0xFFFFFFFFu, 0, ERR_WRONGUSAGE},
        {32767, 32767, 4, ERR_MEM}, // 4 GiB
        {32767, 32767, 0, 0},       // a mask of the same size is 128 MiB
        {16384, 16384, 4, 0},       // exactly 1 GiB
        {16384, 16385, 4, ERR_MEM},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckBitmapSize(c.width, c.height, c.bpp), c.error) << c.width << "x" << c.height;

    // These 40000 x 10 pixels need only 1.6 MB, so it is the side limit that refuses them. The
    // creators report a refusal as a null handle, without an error code.
    EXPECT_EQ(CreateRGBBitmap(40000, 10, 0, nullptr), nullptr);
    EXPECT_EQ(CreateAlphaBitmap(10, 0, 1, nullptr, 0), nullptr);
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
    // At 4 bytes per pixel this would take 3.6 GB, which is over the byte limit although each side
    // is allowed.
    EXPECT_EQ(CreateBitmapForDepth(30000, 30000, 0, &rgb, &chunky), ERR_MEM);
    EXPECT_EQ(CreateBitmapForDepth(0, 30, 1, &rgb, &chunky), ERR_WRONGUSAGE);
    EXPECT_EQ(rgb, nullptr);
    EXPECT_EQ(chunky, nullptr);
}

TEST(GfxBitmap, MaskRowsFollowTheCompanionRowLength) {
    // Platform rows hold the width rounded up to 4 pixels: 10 -> 12 pixels, 17 -> 20 pixels.
    const struct { uint32_t width, bytesperrow; } cases[] = {{10, 2}, {17, 4}};
    for (const auto &c : cases) {
        bitmapinfo *rgb = CreateRGBBitmap(c.width, 3, 0, nullptr);
        ASSERT_NE(rgb, nullptr);
        bitmapinfo *mask = CreateMaskBitmap(rgb, c.width, 3, 1, nullptr, 0);
        ASSERT_NE(mask, nullptr);
        // The row size follows from the companion's padded row: 20 pixels need 20 bits, which is 3
        // bytes, made even to 4.
        EXPECT_EQ(static_cast<rasterinfo *>(mask->raster)->bytesperrow, c.bytesperrow) << c.width;
        DeleteMaskBitmap(mask);
        DeleteRGBBitmap(rgb);
    }
}

TEST(GfxBitmap, PlatformBitmapIsArgb32) {
    bitmapinfo *rgb = CreateRGBBitmap(5, 2, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_PIXELFORMAT), static_cast<intptr_t>(kPlatformPixelFormat));
    // The row length of a platform bitmap counts pixels, not bytes: width 5 is padded to 8 pixels,
    // or 32 bytes.
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_ROWLENGTH), 8);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_WIDTH), 5);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_HEIGHT), 2);
    EXPECT_NE(GetBitmapProperty(rgb, BMPROP_PIXELS), 0);

    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(rgb, 0, &lock), 0u);
    EXPECT_EQ(lock.pixelformat, PIXFMT_ARGB32);
    EXPECT_EQ(lock.bytesperpixel, 4u);
    EXPECT_EQ(lock.rowlength, 8u);
    EXPECT_EQ(lock.direct, 0u);
    EXPECT_EQ(reinterpret_cast<intptr_t>(lock.pixels), GetBitmapProperty(rgb, BMPROP_PIXELS));
    UnlockBitmapPixels(&lock);
    DeleteRGBBitmap(rgb);
}

// Pixels supplied by the caller keep their exact width as row length, 6 here, where a platform
// bitmap would be padded to 8. The pointer is reported as BMPROP_RASTER, and BMPROP_PIXELS stays
// 0, so code that reads the properties must tell the two kinds apart.
TEST(GfxBitmap, ForeignBitmapLocksAsFormat10) {
    std::vector<uint32_t> pixels(6 * 4, 0x11223344);
    bitmapinfo *rgb = CreateRGBBitmap(6, 4, RGBBM_FOREIGN, pixels.data());
    ASSERT_NE(rgb, nullptr);
    bitmaplockinfo lock{};
    EXPECT_EQ(LockBitmapPixels(rgb, LOCKF_READONLY, &lock), 1u);
    EXPECT_EQ(lock.pixels, reinterpret_cast<uint8_t *>(pixels.data()));
    EXPECT_EQ(lock.pixelformat, PIXFMT_ARGB32);
    EXPECT_EQ(lock.bytesperpixel, 4u);
    EXPECT_EQ(lock.rowlength, 6u);
    EXPECT_EQ(lock.foreign, 1u);
    UnlockBitmapPixels(&lock);
    EXPECT_EQ(lock.locked, 1u); // unlocking a foreign lock does nothing

    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_ROWLENGTH), 6);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_PIXELFORMAT), 10);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_PIXELS), 0);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_RASTER), reinterpret_cast<intptr_t>(pixels.data()));
    DeleteRGBBitmap(rgb); // the pixels stay the caller's
    EXPECT_EQ(pixels[0], 0x11223344u);

    // The handle is made even without pixels.
    bitmapinfo *empty = CreateRGBBitmap(3, 3, RGBBM_FOREIGN, nullptr);
    ASSERT_NE(empty, nullptr);
    DeleteRGBBitmap(empty);
}

TEST(GfxBitmap, PlaneLocks) {
    bitmapinfo *alpha = CreateAlphaBitmap(5, 3, 1, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    auto *raster = static_cast<rasterinfo *>(alpha->raster);
    EXPECT_EQ(raster->bytesperrow, 8u);
    for (uint32_t i = 0; i < 8 * 3; i++) EXPECT_EQ(raster->pixels[i], 0);

    // Locking the handle fills only pixels and row length.
    bitmaplockinfo lock{};
    // The 99 is a marker: finding it again after the lock shows that locking through the handle
    // leaves the format field alone. A caller must not read that field after such a lock.
    lock.pixelformat = 99;
    ASSERT_EQ(LockBitmapPixels(alpha, 0, &lock), 1u);
    EXPECT_EQ(lock.pixels, raster->pixels);
    EXPECT_EQ(lock.rowlength, 8u);
    EXPECT_EQ(lock.direct, 1u);
    EXPECT_EQ(lock.pixelformat, 99u);
    UnlockBitmapPixels(&lock);

    // Locking the raster itself also reports format, size and bytes per pixel.
    ASSERT_EQ(LockBitmapPixels(raster, LOCKF_RASTER, &lock), 1u);
    EXPECT_EQ(lock.pixelformat, PIXFMT_PLANE8);
    EXPECT_EQ(lock.bytesperpixel, 1u);
    EXPECT_EQ(lock.width, 5u);
    EXPECT_EQ(lock.height, 3u);
    UnlockBitmapPixels(&lock);

    bitmapinfo *mask = CreateMaskBitmap(nullptr, 20, 2, 1, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(LockBitmapPixels(mask->raster, LOCKF_RASTER, &lock), 1u);
    EXPECT_EQ(lock.pixelformat, PIXFMT_MASK1);
    // For planes and masks the row length is in bytes: 20 bits need 3 bytes, made even to 4.
    EXPECT_EQ(lock.rowlength, 4u);
    UnlockBitmapPixels(&lock);

    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    uintptr_t handle = LockPlanePixels(mask, &pixels, &bpr, 1);
    // Without an adapter the lock handle is the bitmap pointer itself. A null bitmap gives 0
    // instead, as checked below.
    EXPECT_EQ(handle, reinterpret_cast<uintptr_t>(mask));
    EXPECT_EQ(bpr, 4u);
    UnlockPlanePixels(handle);
    EXPECT_EQ(LockPlanePixels(nullptr, &pixels, &bpr, 0), 0u);

    uint8_t *ap, *mp;
    uint32_t abpr, mbpr;
    uintptr_t tlock;
    // Having neither plane still counts as success, so the return value does not tell whether
    // anything was locked. The zero lock handle does.
    EXPECT_EQ(LockTransparencyPlane(nullptr, nullptr, &ap, &abpr, &mp, &mbpr, 0, &tlock), 1);
    EXPECT_EQ(tlock, 0u);
    EXPECT_EQ(LockTransparencyPlane(alpha, mask, &ap, &abpr, &mp, &mbpr, 0, &tlock), 1);
    EXPECT_EQ(ap, raster->pixels);
    EXPECT_EQ(mp, nullptr); // alpha wins
    UnlockPlanePixels(tlock);
    // The mask is used only when there is no alpha plane. The pointer of the plane not chosen
    // comes back null, which tells the caller how to read the data.
    EXPECT_EQ(LockTransparencyPlane(nullptr, mask, &ap, &abpr, &mp, &mbpr, 1, &tlock), 1);
    EXPECT_EQ(ap, nullptr);
    EXPECT_EQ(mbpr, 4u);
    UnlockPlanePixels(tlock);

    DeleteAlphaBitmap(alpha);
    DeleteMaskBitmap(mask);
}

TEST(GfxBitmap, CallerPixelsAreWrappedWithTheirRowSize) {
    std::vector<uint8_t> bytes(13 * 4, 7);
    // The row size of 13 is kept as given, although a plane allocated for width 10 would use 12.
    // Each row therefore ends in 3 bytes the bitmap does not cover.
    bitmapinfo *alpha = CreateAlphaBitmap(10, 4, 1, bytes.data(), 13);
    ASSERT_NE(alpha, nullptr);
    auto *raster = static_cast<rasterinfo *>(alpha->raster);
    EXPECT_EQ(raster->pixels, bytes.data());
    EXPECT_EQ(raster->bytesperrow, 13u);
    EXPECT_EQ(raster->foreign, 1u);
    EXPECT_EQ(bytes[0], 7); // never cleared
    DeleteAlphaBitmap(alpha);
    // A row size too small for the width is refused.
    EXPECT_EQ(CreateAlphaBitmap(10, 4, 0, bytes.data(), 9), nullptr);
}

TEST(GfxBitmap, NullHandleProperties) {
    for (uint32_t code : {0u, 9u, 10u, 13u, 14u, 15u, 16u, 17u, 18u})
        EXPECT_EQ(GetBitmapProperty(nullptr, code), 0) << code;
}

TEST(GfxBitmap, DeleteBitmapSetEmptiesEverySlot) {
    // Both forms accept having nothing to delete: null slot pointers here, and a set of empty
    // slots below.
    DeleteBitmapSet(nullptr, nullptr, nullptr, nullptr, nullptr);
    bitmapset empty{};
    DeleteBitmapSet(&empty);

    bitmapset set{};
    set.rgb = CreateRGBBitmap(4, 4, 0, nullptr);
    set.mask = CreateMaskBitmap(set.rgb, 4, 4, 1, nullptr, 0);
    set.alpha = CreateAlphaBitmap(4, 4, 1, nullptr, 0);
    set.chunky = CreateChunkyBitmap(4, 4, 1);
    // The palette slot holds plain memory from ksos_AllocMem rather than a bitmap handle: 1024
    // bytes, or 256 entries of 4 bytes.
    set.palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
    DeleteBitmapSet(&set);
    EXPECT_EQ(set.rgb, nullptr);
    EXPECT_EQ(set.mask, nullptr);
    EXPECT_EQ(set.alpha, nullptr);
    EXPECT_EQ(set.chunky, nullptr);
    EXPECT_EQ(set.palette, nullptr);
}

TEST(GfxBitmap, CreateBitmapForDepth) {
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
    ASSERT_EQ(CreateBitmapForDepth(7, 7, 1, &rgb, &chunky), 0);
    EXPECT_EQ(rgb, nullptr);
    ASSERT_NE(chunky, nullptr);
    EXPECT_EQ(chunky->kind, BITMAP_CHUNKY);
    DeleteChunkyBitmap(chunky);
    ASSERT_EQ(CreateBitmapForDepth(7, 7, 0, &rgb, &chunky), 0);
    // The variable still held the handle deleted above, so a null here proves that the call clears
    // the output it does not use.
    EXPECT_EQ(chunky, nullptr);
    ASSERT_NE(rgb, nullptr);
    DeleteRGBBitmap(rgb);
}

// A display adapter that owns bitmaps, recording what it was asked.
struct FakeAdapter {
    // The adapter table holds plain function pointers with no object behind them, so the records
    // are static. They outlive each test, and SetUp has to reset them.
    static inline std::vector<uint32_t> kinds;
    static inline std::vector<uint32_t> tags;
    static inline int locks = 0, unlocks = 0, frees = 0;
    // Every allocation returns this same buffer. Its 256 bytes are exactly the 16 x 4 pixels of 4
    // bytes that Lock describes.
    static inline uint8_t memory[64 * 4];

    static void *Alloc(uint32_t kind, uint32_t, uint32_t, uint32_t, const bitmaptaginfo *t) {
        kinds.push_back(kind);
        // The list ends at the first zero tag and is read without a null check, so the caller has
        // to pass a list even when it has no tags to give.
        for (; t->tag; t++) tags.push_back(t->tag);
        return memory;
    }
    static void Free(void *) { frees++; }
    static uintptr_t Lock(void *, uint32_t, adapterlockinfo *lock, uint32_t) {
        locks++;
        *lock = {memory, 16, PIXFMT_BGRA32, 4, 16, 4};
        // The value is an arbitrary nonzero token that differs from the bitmap pointer, so a test
        // can see that a lock came from the adapter. Unlock expects the same token back.
        return 77;
    }
    static void Unlock(uintptr_t lock) {
        EXPECT_EQ(lock, 77u);
        unlocks++;
    }
    // Attribute 2 answers 64 bytes per row, from which the row length property gets 64 / 4 = 16
    // pixels.
    static uintptr_t Attr(void *, uint32_t attr, uint32_t) { return attr == 2 ? 64 : 0; }
};

// Each test runs with the fake adapter installed through a table it may still change. TearDown
// must uninstall it, because the table dies with the fixture and the tests without an adapter
// expect the built-in bitmaps.
class GfxAdapterBitmap : public ::testing::Test {
protected:
    bitmapadapterinfo table{};
    void SetUp() override {
        FakeAdapter::kinds.clear();
        FakeAdapter::tags.clear();
        FakeAdapter::locks = FakeAdapter::unlocks = FakeAdapter::frees = 0;
        table.caps = ADAPTERCAPS_OWNSBITMAPS;
        table.pixelformat = PIXFMT_BGRA32;
        table.AllocBitMap = FakeAdapter::Alloc;
        table.FreeBitMap = FakeAdapter::Free;
        table.LockBitMap = FakeAdapter::Lock;
        table.UnLockBitMap = FakeAdapter::Unlock;
        table.GetBitMapAttr = FakeAdapter::Attr;
        SetBitmapAdapter(&table);
    }
    void TearDown() override { SetBitmapAdapter(nullptr); }
};

TEST_F(GfxAdapterBitmap, ChunkyWithoutTheChunkyBitIsAnAlphaKind) {
    bitmapinfo *chunky = CreateChunkyBitmap(8, 8, 1);
    ASSERT_NE(chunky, nullptr);
    // The new capability takes effect without installing the table again, so the second request
    // reaches the adapter as BITMAP_CHUNKY, where the first arrived as BITMAP_ALPHA.
    table.caps |= ADAPTERCAPS_CHUNKY;
    bitmapinfo *chunky2 = CreateChunkyBitmap(8, 8, 1);
    EXPECT_EQ(FakeAdapter::kinds, (std::vector<uint32_t>{BITMAP_ALPHA, BITMAP_CHUNKY}));
    DeleteChunkyBitmap(chunky);
    DeleteChunkyBitmap(chunky2);
    EXPECT_EQ(FakeAdapter::frees, 2);
}

TEST_F(GfxAdapterBitmap, LocksAndPropertiesGoThroughTheAdapter) {
    bitmapinfo *rgb = CreateRGBBitmap(16, 4, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    bitmaplockinfo lock{};
    EXPECT_EQ(LockBitmapPixels(rgb, LOCKF_READONLY, &lock), 77u);
    EXPECT_EQ(lock.pixelformat, PIXFMT_BGRA32);
    EXPECT_EQ(lock.rowlength, 16u);
    UnlockBitmapPixels(&lock);
    EXPECT_EQ(FakeAdapter::unlocks, 1);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_ROWLENGTH), 16);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_PIXELFORMAT), PIXFMT_BGRA32);

    std::vector<uint8_t> bits(8);
    bitmapinfo *mask = CreateMaskBitmap(rgb, 16, 4, 0, bits.data(), 2);
    ASSERT_NE(mask, nullptr);
    // The records cover both allocations, so this also shows that the plain RGB bitmap passed no
    // tags. The caller's bits and their row size of 2 reach the adapter as tags, and the order of
    // the tags is part of the check.
    EXPECT_EQ(FakeAdapter::tags, (std::vector<uint32_t>{BMTAG_COMPANION, BMTAG_PIXELS, BMTAG_BYTESPERROW}));
    uint8_t *pixels = nullptr;
    // The row size output is optional and may be null. The pixels come from the adapter's buffer,
    // not from the caller's bits.
    uintptr_t handle = LockPlanePixels(mask, &pixels, nullptr, 1);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(pixels, FakeAdapter::memory);
    UnlockPlanePixels(handle);
    EXPECT_EQ(FakeAdapter::unlocks, 2);
    DeleteMaskBitmap(mask);
    DeleteRGBBitmap(rgb);
}

} // namespace
