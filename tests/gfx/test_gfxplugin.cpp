// The graphics core's bitmap services in the plugins' function table, called through the slots as a
// plugin calls them: bitmap locks and sizes, ARGB copies, raw blits, scaling and quantising, each
// kept inside the buffers it is given.
#include "core/plugins/pluginapi.h"
#include "gfx/gfxplugin.h"
#include "gfx/kernels/pixelformat.h"
#include "platform/os/ksos.h"
#include "support/rgbfixture.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Slots are stored as void pointers, and copying the bytes avoids a direct cast from an object
// pointer to a function pointer. Nothing checks F against the function behind the slot, so each
// alias below must match its signature exactly.
template <typename F>
F Slot(void *slot) {
    F f;
    static_assert(sizeof f == sizeof slot);
    std::memcpy(&f, &slot, sizeof f);
    return f;
}

using lockfn = void *(*)(bitmapinfo *, void *, pluginbitmaplockinfo *, const plugintaginfo *);
using unlockfn = void (*)(void *);
using sizefn = uint32_t (*)(bitmapinfo *, uint32_t);
using argbfn = uint32_t *(*)(bitmapinfo *, const plugintaginfo *);
using scalefn = int (*)(const void *, void *, pluginscalepixelsinfo *, uint32_t);
using blitfn = int (*)(const pluginblitpixelsinfo *, uint32_t, const plugintaginfo *);
using quantizefn = int (*)(void *, uint8_t *, const pluginquantizeinfo *, uint32_t, const plugintaginfo *);

// Fills the slots before each test and takes them out afterwards, so no test depends on what
// another one left in the table.
class GfxPluginSlots : public ::testing::Test {
protected:
    void SetUp() override { FillGfxPluginSlots(true); }
    void TearDown() override { FillGfxPluginSlots(false); }
    plugingfxbase *G() { return GetPluginGfxBase(); }
};

TEST_F(GfxPluginSlots, LockAndSizeOfABitmap) {
    bitmapinfo *rgb = CreateRGBBitmap(5, 3, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    // This is the last pixel of the last row. Reading it back through the record shows that the
    // reported row length really leads to the third row.
    Pixels(rgb)[RowLength(rgb) * 2 + 4] = 0xFF123456;
    pluginbitmaplockinfo record{};
    // A tag list is an array of id and value entries that ends with id 0. Here tag 1 with value 1
    // asks for a read-only lock.
    const plugintaginfo readonly[] = {{1, 0, 1}, {0, 0, 0}};
    void *lock = Slot<lockfn>(G()->api_LockBitmap)(rgb, nullptr, &record, readonly);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(record.width, 5u);
    EXPECT_EQ(record.height, 3u);
    EXPECT_EQ(record.bytesperpixel, 4u);
    EXPECT_EQ(record.pixelformat, uint32_t(PIXFMT_ARGB32));
    // Rows may be padded, so the row length is at least the width but need not equal it.
    EXPECT_GE(record.rowlength, 5u);
    // The top byte is masked off, so the check covers the colour alone. The pixels are read before
    // the unlock, while the lock still holds them.
    EXPECT_EQ(static_cast<uint32_t *>(record.pixels)[record.rowlength * 2 + 4] & 0xFFFFFF, 0x123456u);
    // Unlocking takes the handle that the lock call returned, not the bitmap.
    Slot<unlockfn>(G()->api_UnLockBitmap)(lock);

    EXPECT_EQ(Slot<sizefn>(G()->api_GetBitmapSize)(rgb, 0), 5u);
    EXPECT_EQ(Slot<sizefn>(G()->api_GetBitmapSize)(rgb, 1), 3u);
    // Selector 0 is the width and 1 the height. An unknown selector and a null bitmap both give 0,
    // which a plugin cannot tell apart.
    EXPECT_EQ(Slot<sizefn>(G()->api_GetBitmapSize)(rgb, 2), 0u);
    EXPECT_EQ(Slot<sizefn>(G()->api_GetBitmapSize)(nullptr, 0), 0u);

    // Not an RGB bitmap, or no record: no lock.
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 5, 3, 1, nullptr, 0);
    EXPECT_EQ(Slot<lockfn>(G()->api_LockBitmap)(mask, nullptr, &record, nullptr), nullptr);
    EXPECT_EQ(Slot<lockfn>(G()->api_LockBitmap)(rgb, nullptr, nullptr, nullptr), nullptr);
    // A plugin may pass on the null of a failed lock, so unlocking it has to do nothing.
    Slot<unlockfn>(G()->api_UnLockBitmap)(nullptr);
    DeleteMaskBitmap(mask);
    DeleteRGBBitmap(rgb);
}

TEST_F(GfxPluginSlots, ARGBOfABitmapWithItsAlphaPlane) {
    bitmapinfo *rgb = CreateRGBBitmap(2, 2, 0, nullptr);
    bitmapinfo *alpha = CreateAlphaBitmap(2, 2, 1, nullptr, 0);
    // The multiples stay below 0x100 in each channel (the fourth pixel is 0x4080C0), so nothing
    // carries into a neighbouring channel and the expected colours can be read off directly.
    for (int i = 0; i < 4; i++) Pixels(rgb)[(i / 2) * RowLength(rgb) + i % 2] = 0x102030u * uint32_t(i + 1);
    uint8_t *plane = nullptr;
    uint32_t bytesperrow = 0;
    // A lock of 0 means failure. The plane has its own row size in bytes, so the second row starts
    // at plane[bytesperrow], and the plane is unlocked before the slot reads it.
    const uintptr_t lock = LockPlanePixels(alpha, &plane, &bytesperrow, 1);
    ASSERT_NE(lock, 0u);
    plane[0] = 255, plane[1] = 0, plane[bytesperrow] = 128, plane[bytesperrow + 1] = 7;
    UnlockPlanePixels(lock);
    int32_t width = 0, height = 0;
    // Tag 1 carries the alpha bitmap; tags 2 and 3 carry addresses of int32_t variables that
    // receive the size. Pointers travel as 64-bit integers.
    const plugintaginfo tags[] = {{1, 0, uint64_t(uintptr_t(alpha))},
                                  {2, 0, uint64_t(uintptr_t(&width))},
                                  {3, 0, uint64_t(uintptr_t(&height))},
                                  {0, 0, 0}};
    uint32_t *argb = Slot<argbfn>(G()->api_GetBitmapARGB)(rgb, tags);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    // Alpha lands in the top byte: 255 gives 0xFF102030, and 128 over the third pixel gives
    // 0x80306090. For the two other pixels just the alpha is checked.
    EXPECT_EQ(argb[0], 0xFF102030u);
    EXPECT_EQ(argb[1] >> 24, 0u);
    EXPECT_EQ(argb[2], 0x80306090u);
    EXPECT_EQ(argb[3] >> 24, 7u);
    // The returned array belongs to the caller and is released with ksos_FreeMem.
    ksos_FreeMem(argb);
    // A plane smaller than the bitmap is refused.
    bitmapinfo *small = CreateAlphaBitmap(1, 1, 1, nullptr, 0);
    const plugintaginfo smalltags[] = {{1, 0, uint64_t(uintptr_t(small))}, {0, 0, 0}};
    // Reading a 1 x 1 plane for a 2 x 2 bitmap would run past its end, so the call returns null
    // and there is nothing to free.
    EXPECT_EQ(Slot<argbfn>(G()->api_GetBitmapARGB)(rgb, smalltags), nullptr);
    DeleteAlphaBitmap(small);
    DeleteAlphaBitmap(alpha);
    DeleteRGBBitmap(rgb);
}

TEST_F(GfxPluginSlots, ScalePixels) {
    // The 0xAA words are row padding. They would show up in the output if the source were walked
    // by its width instead of its row length.
    const uint32_t source[] = {1, 2, 0xAA, 3, 4, 0xAA}; // 2 x 2 in rows of 3
    pluginscalepixelsinfo p{};
    p.sourcewidth = 2, p.sourceheight = 2, p.sourcerowlength = 3;
    p.destwidth = 4, p.destheight = 4, p.pixelformat = PIXFMT_ARGB32;
    // With no destination the slot allocates the pixels itself and stores them in p.result, packed
    // at 4 words per row; the caller frees them. Each source pixel is repeated twice in both
    // directions, without any mixing.
    ASSERT_EQ(Slot<scalefn>(G()->api_ScalePixels)(source, nullptr, &p, 0), 1);
    ASSERT_NE(p.result, nullptr);
    const auto *made = static_cast<const uint32_t *>(p.result);
    EXPECT_EQ(std::vector<uint32_t>(made, made + 16),
              (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
    ksos_FreeMem(p.result);

    // Into the caller's buffer at an offset; the rest stays.
    std::vector<uint32_t> dest(5 * 3, 9);
    // The source fields are kept from the first call. The 2 x 2 result starts at word 1 * 5 + 1 =
    // 6 of the 5-wide buffer, and the nines around it show that nothing else was written.
    p.destx = 1, p.desty = 1, p.destwidth = 2, p.destheight = 2, p.destrowlength = 5;
    ASSERT_EQ(Slot<scalefn>(G()->api_ScalePixels)(source, dest.data(), &p, 0), 1);
    EXPECT_EQ(dest, (std::vector<uint32_t>{9, 9, 9, 9, 9, 9, 1, 2, 9, 9, 9, 3, 4, 9, 9}));

    struct bad {
        const char *name;
        pluginscalepixelsinfo p;
    };
    // Each record differs from a usable one in a single field, so a failure points to the check
    // concerned. The initialisers are positional and follow the order of the struct's fields.
    const bad cases[] = {
        {"SourceWiderThanItsRows", {0, 0, 4, 2, 3, 0, 0, 4, 4, 4, PIXFMT_ARGB32, 0, nullptr}},
        {"NegativeSourceX", {-1, 0, 2, 2, 3, 0, 0, 4, 4, 4, PIXFMT_ARGB32, 0, nullptr}},
        {"EmptyDestination", {0, 0, 2, 2, 3, 0, 0, 0, 4, 4, PIXFMT_ARGB32, 0, nullptr}},
        {"MaskFormat", {0, 0, 2, 2, 3, 0, 0, 4, 4, 4, PIXFMT_MASK1, 0, nullptr}},
    };
    for (const bad &c : cases) {
        pluginscalepixelsinfo q = c.p;
        EXPECT_EQ(Slot<scalefn>(G()->api_ScalePixels)(source, nullptr, &q, 0), 0) << c.name;
        // A refused call leaves the result null, so the caller has nothing to release.
        EXPECT_EQ(q.result, nullptr) << c.name;
    }
}

// A 4 x 2 source of pixels 1..8 into a 4 x 3 destination of zeros.
struct blitcase {
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters, digits or underscores.
    const char *name;
    int32_t sx, sy, dx, dy, w, h;
    // The highest bit is the leftmost pixel: 0xA0 lets columns 0 and 2 through. As 0 stands for no
    // mask, an all-clear mask cannot be expressed here.
    uint8_t mask;        // bits of both source rows, or 0 for none
    int alpha;           // the alpha of every source pixel, or -1 for none
    const int32_t *clip; // tag 1
    int result;
    std::vector<uint32_t> dest;
};

// x, y, width and height in the destination: columns 1 and 2 of all three rows. The cases keep a
// pointer to it, so it has to outlive them.
const int32_t kClip[] = {1, 0, 2, 3};

class BlitPixelsCases : public GfxPluginSlots, public ::testing::WithParamInterface<blitcase> {};

TEST_P(BlitPixelsCases, StayInsideBothBuffers) {
    const blitcase &c = GetParam();
    const uint32_t source[] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint32_t> dest(12, 0);
    const uint8_t maskbits[] = {c.mask, c.mask};
    std::vector<uint8_t> alpha(8, uint8_t(c.alpha < 0 ? 0 : c.alpha));
    pluginblitpixelsinfo b{};
    b.source = source, b.dest = dest.data();
    // The optional planes are switched off by null pointers. One mask byte per row is enough for
    // the four source columns.
    b.mask = c.mask ? maskbits : nullptr, b.maskbytesperrow = 1;
    b.alpha = c.alpha >= 0 ? alpha.data() : nullptr, b.alphabytesperrow = 4;
    b.sourcex = c.sx, b.sourcey = c.sy, b.destx = c.dx, b.desty = c.dy, b.width = c.w, b.height = c.h;
    b.sourcewidth = 4, b.sourceheight = 2, b.sourcerowlength = 4;
    b.destwidth = 4, b.destheight = 3, b.destrowlength = 4;
    b.pixelformat = PIXFMT_ARGB32;
    // The clip tag is present in each case; where its value is null, the blit is expected to run
    // unclipped.
    const plugintaginfo tags[] = {{1, 0, uint64_t(uintptr_t(c.clip))}, {0, 0, 0}};
    // Success means that something was left to draw. A rectangle clipped away completely returns
    // 0, just like a refused record.
    EXPECT_EQ(Slot<blitfn>(G()->api_BlitPixels)(&b, 0, tags), c.result);
    if (c.alpha > 0)
        for (uint32_t &v : dest) v &= 0xFF; // blue only: the other channels mix with 0 alike
    EXPECT_EQ(dest, c.dest);
}

// When a side is cut, source and destination move by the same amount. From (-3, -1) just source
// pixel (3, 1), value 8, lands at (0, 0). A 9 x 9 request from source (2, 1) shrinks to the pixels
// 7 and 8. HalfAlpha draws 8 over 0 at 128, which gives 4.
INSTANTIATE_TEST_SUITE_P(
    Table, BlitPixelsCases,
    ::testing::Values(
        blitcase{"Plain", 0, 0, 0, 1, 4, 2, 0, -1, nullptr, 1, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        blitcase{
            "ThroughTheMask", 0, 0, 0, 0, 4, 2, 0xA0, -1, nullptr, 1, {1, 0, 3, 0, 5, 0, 7, 0, 0, 0, 0, 0}},
        blitcase{"FullAlpha", 0, 0, 0, 0, 4, 1, 0, 255, nullptr, 1, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
        blitcase{"NoAlpha", 0, 0, 0, 0, 4, 1, 0, 0, nullptr, 1, std::vector<uint32_t>(12, 0)},
        blitcase{"HalfAlpha", 3, 1, 0, 0, 1, 1, 0, 128, nullptr, 1, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        blitcase{"ClipRectangle", 0, 0, 0, 0, 4, 2, 0, -1, kClip, 1, {0, 2, 3, 0, 0, 6, 7, 0, 0, 0, 0, 0}},
        blitcase{
            "PastTheDestination", 0, 0, 2, 2, 4, 2, 0, -1, nullptr, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        blitcase{"BeforeTheDestination",
                 0,
                 0,
                 -3,
                 -1,
                 4,
                 2,
                 0,
                 -1,
                 nullptr,
                 1,
                 {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        blitcase{"PastTheSource", 2, 1, 0, 0, 9, 9, 0, -1, nullptr, 1, {7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        blitcase{"NothingLeft", 0, 0, 4, 0, 4, 2, 0, -1, nullptr, 0, std::vector<uint32_t>(12, 0)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GfxPluginSlots, BlitPixelsRefusesBadRecords) {
    const uint32_t source[4] = {1, 2, 3, 4};
    uint32_t dest[4] = {};
    pluginblitpixelsinfo b{};
    b.source = source, b.dest = dest, b.width = b.height = 2;
    b.sourcewidth = b.sourceheight = b.destwidth = b.destheight = 2;
    b.sourcerowlength = b.destrowlength = 2, b.pixelformat = PIXFMT_ARGB32;
    // The bad records are copies taken once b is complete, so each has exactly one fault.
    pluginblitpixelsinfo wide = b;
    wide.sourcewidth = 3; // wider than its rows
    pluginblitpixelsinfo mask = b;
    const uint8_t bits[2] = {0xFF, 0xFF};
    // A mask with 0 bytes per row cannot hold the two columns it is meant to cover.
    mask.mask = bits, mask.maskbytesperrow = 0;
    pluginblitpixelsinfo format = b;
    format.pixelformat = PIXFMT_PLANE8;
    for (const pluginblitpixelsinfo *bad : {&wide, &mask, &format})
        EXPECT_EQ(Slot<blitfn>(G()->api_BlitPixels)(bad, 0, nullptr), 0);
    EXPECT_EQ(Slot<blitfn>(G()->api_BlitPixels)(nullptr, 0, nullptr), 0);
    // One comparison after all the calls is enough: dest starts at zero, and none of the refused
    // calls may write to it.
    EXPECT_EQ(std::vector<uint32_t>(dest, dest + 4), std::vector<uint32_t>(4, 0));
}

TEST_F(GfxPluginSlots, QuantizeImageGivesPensOfThePalette) {
    const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    std::vector<uint32_t> pixels(16 * 4);
    // Blocks of four equal pixels, shifted by one colour on each row, so all four colours occur in
    // every row and equally often.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = colours[(i / 16 + i % 16 / 4) % 4];
    const std::vector<uint32_t> before = pixels;
    // Pens start at 0xEE and the palette at 0xDEADBEEF. A pen or palette entry that was not
    // written would therefore give a colour that matches no pixel.
    std::vector<uint8_t> pens(pixels.size(), 0xEE);
    std::vector<uint32_t> palette(256, 0xDEADBEEF);
    // The record asks for 2 colours, but the image has 4. An exact match below is possible because
    // the request is raised to 8.
    pluginquantizeinfo r{16, 4, 2, 0, pixels.data(), palette.data()}; // 2 colours are raised to 8
    ASSERT_EQ(Slot<quantizefn>(G()->api_QuantizeImage)(nullptr, pens.data(), &r, 2, nullptr), 1);
    EXPECT_EQ(pixels, before);
    std::set<uint8_t> used;
    for (size_t i = 0; i < pixels.size(); i++) {
        used.insert(pens[i]);
        // The pen numbers are free to vary, so the test looks each one up in the palette and
        // compares the colour without its top byte.
        EXPECT_EQ(palette[pens[i]] & 0xFFFFFF, pixels[i] & 0xFFFFFF) << i;
    }
    // Four colours must use four pens; one colour spread over two palette entries would pass the
    // loop but fail here.
    EXPECT_EQ(used.size(), 4u);
    // A width of 0 and a missing palette are both refused with 0.
    pluginquantizeinfo empty{0, 4, 8, 0, pixels.data(), palette.data()};
    EXPECT_EQ(Slot<quantizefn>(G()->api_QuantizeImage)(nullptr, pens.data(), &empty, 0, nullptr), 0);
    pluginquantizeinfo nopalette{16, 4, 8, 0, pixels.data(), nullptr};
    EXPECT_EQ(Slot<quantizefn>(G()->api_QuantizeImage)(nullptr, pens.data(), &nopalette, 2, nullptr), 0);
}

} // namespace
