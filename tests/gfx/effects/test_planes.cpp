// Shadow planes, keyed planes and trim bounds on real planes (and a raw mask wider than any bitmap).
#include "effectfixture.h"

#include "gfx/effects/shadowplanes.h"
#include "gfx/effects/trimbounds.h"
#include "support/rgbfixture.h"

#include <cmath>
#include <limits>

using namespace fxtest;

namespace {

std::vector<uint8_t> Bytes(bitmapinfo *plane) {
    const auto *r = static_cast<rasterinfo *>(plane->raster);
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < r->height; y++)
        v.insert(v.end(), r->pixels + y * r->bytesperrow, r->pixels + y * r->bytesperrow + r->width);
    return v;
}

TEST(ShadowPlanes, SizeStampAndSolidify) {
    faultguard guard;
    bitmapinfo *alpha = CreateAlphaBitmap(6, 5, 1, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    for (int32_t i = 0; i < 5; i++) Raster(alpha)[i * PlaneBytesPerRow(6) + 2] = i % 2 ? 1 : 200;
    for (int32_t i = 0; i < 5; i++) Raster(alpha)[i * PlaneBytesPerRow(6) + 3] = 200;
    bitmapinfo *shadow = MakeBlurredShadowAlpha(alpha, nullptr, nullptr, 0, 0, 0, 6, 5, 90, 0, 0, 2.7, 1);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->width, 10u); // p = 2
    EXPECT_EQ(shadow->height, 9u);
    // Bytes 1 and 200 are both stamped with the level: the same plane as columns 2 and 3 all 200.
    for (int32_t i = 0; i < 5; i++) Raster(alpha)[i * PlaneBytesPerRow(6) + 2] = 200;
    bitmapinfo *same = MakeBlurredShadowAlpha(alpha, nullptr, nullptr, 0, 0, 0, 6, 5, 90, 0, 0, 2.7, 1);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(Bytes(shadow), Bytes(same));
    const auto blurred = Bytes(shadow);
    EXPECT_GT(blurred[4 * 10 + 2], 0); // the blur reaches beyond the object
    EXPECT_LT(*std::max_element(blurred.begin(), blurred.end()), 90);
    // Solidify: every byte the blur touched is 255 (checked without the second pass).
    bitmapinfo *solid = MakeBlurredShadowAlpha(alpha, nullptr, nullptr, 0, 0, 0, 6, 5, 90, 1, 0, 2.7, 1);
    ASSERT_NE(solid, nullptr);
    const auto s = Bytes(solid);
    for (size_t i = 0; i < s.size(); i++) EXPECT_EQ(s[i], blurred[i] ? 255 : 0) << i;
    // Without transparency the whole rectangle is the level; a pen plane marks pens other than the key.
    bitmapinfo *plain = MakeBlurredShadowAlpha(nullptr, nullptr, nullptr, 0, 0, 0, 3, 3, 77, 0, 0, 0.5, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->width, 3u);
    bitmapinfo *pens = CreateChunkyBitmap(3, 3, 1);
    Raster(pens)[4] = 9;
    bitmapinfo *keyed = MakeBlurredShadowAlpha(nullptr, nullptr, pens, 9, 0, 0, 3, 3, 77, 1, 0, 0.5, 0);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(Bytes(keyed)[4], 255); // the blur leaves the centre above 0
    for (bitmapinfo *b : {shadow, same, solid, plain, keyed}) DeleteAlphaBitmap(b);
    DeleteChunkyBitmap(pens);
    // Failures: the plane, the solidify lock, the blur's scratch, parameters.
    struct failure {
        int32_t allocs, locks;
        double radius;
    } failures[] = {{0, -1, 2},
                    {1, -1, 2},
                    {-1, 1, 2},
                    {-1, -1, std::nan("")},
                    {-1, -1, std::numeric_limits<double>::infinity()}};
    for (const failure &f : failures) {
        SetEffectFaults(f.allocs, f.locks);
        EXPECT_EQ(MakeBlurredShadowAlpha(alpha, nullptr, nullptr, 0, 0, 0, 6, 5, 90, 1, 1, f.radius, 1),
                  nullptr)
            << f.allocs << " " << f.locks;
        SetEffectFaults(-1, -1);
    }
    DeleteAlphaBitmap(alpha);
}

TEST(KeyedPlanes, ValueWhereTheSourceDiffersFromTheKey) {
    bitmapinfo *source = CreateChunkyBitmap(4, 1, 1);
    const uint8_t pens[4] = {7, 0, 255, 7};
    std::copy(pens, pens + 4, Raster(source));
    struct row {
        int32_t key, value;
        std::vector<uint8_t> out;
    } cases[] = {{7, 255, {0, 255, 255, 0}}, {7, 0, {1, 0, 0, 1}}, {-1, 33, {33, 33, 33, 33}}};
    for (const row &c : cases) {
        bitmapinfo *plane = MakeKeyedPlane(source, c.key, 4, 1, c.value);
        ASSERT_NE(plane, nullptr);
        EXPECT_EQ(Bytes(plane), c.out) << c.key << " " << c.value;
        DeleteChunkyBitmap(plane);
    }
    faultguard guard;
    SetEffectFaults(0, -1);
    EXPECT_EQ(MakeKeyedPlane(source, 7, 4, 1, 255), nullptr);
    DeleteChunkyBitmap(source);
}

TEST(TrimBounds, MasksPlanesAndWidePictures) {
    faultguard guard;
    trimrect r{};
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 20, 10, 1, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    const uint32_t bpr = MaskBytesPerRow(20);
    Raster(mask)[7 * bpr + 0] = 0x10; // (3, 7)
    EXPECT_EQ(GetTrimBounds(mask, nullptr, 20, 10, -1, &r), 1);
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({3, 7, 1, 1}));
    Raster(mask)[2 * bpr + 2] = 0x01; // (23 is outside; bit 0 of byte 2 is column 23) -> ignored
    Raster(mask)[2 * bpr + 1] = 0x01; // (15, 2)
    EXPECT_EQ(GetTrimBounds(mask, nullptr, 20, 10, -1, &r), 1);
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({3, 2, 13, 6}));
    EXPECT_EQ(GetTrimBounds(mask, nullptr, 0, 10, -1, &r), 0);

    bitmapinfo *alpha = CreateAlphaBitmap(8, 4, 1, nullptr, 0);
    EXPECT_EQ(GetTrimBounds(nullptr, alpha, 8, 4, -1, &r), 0); // all transparent
    Raster(alpha)[1 * PlaneBytesPerRow(8) + 6] = 1;
    EXPECT_EQ(GetTrimBounds(nullptr, alpha, 8, 4, -1, &r), 1);
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({6, 1, 1, 1}));
    // A pen plane with transparent pen 5: pen 0 is visible, pen 5 is not.
    bitmapinfo *pens = CreateChunkyBitmap(8, 4, 0);
    std::fill(Raster(pens), Raster(pens) + 4 * PlaneBytesPerRow(8), 5);
    Raster(pens)[3 * PlaneBytesPerRow(8) + 0] = 0;
    EXPECT_EQ(GetTrimBounds(nullptr, pens, 8, 4, 5, &r), 1);
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({0, 3, 1, 1}));
    // The mask wins over the plane; neither gives the whole picture.
    EXPECT_EQ(GetTrimBounds(mask, pens, 20, 10, 5, &r), 1);
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(GetTrimBounds(nullptr, nullptr, 9, 8, -1, &r), 1);
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({0, 0, 9, 8}));
    // A failed lock is an error, not "nothing visible".
    SetEffectFaults(-1, 0);
    EXPECT_EQ(GetTrimBounds(mask, nullptr, 20, 10, -1, &r), ERR_LOCKBMAP);
    SetEffectFaults(-1, -1);
    // Wider than 100000 pixels: one bit at x 110000 is found.
    std::vector<uint8_t> wide(120000 / 8, 0);
    wide[110000 / 8] = 0x80 >> (110000 % 8);
    ASSERT_TRUE(FindTrimBounds(wide.data(), int64_t(wide.size()), 120000, 1, 1, -1, &r));
    EXPECT_EQ(std::vector<int32_t>({r.x, r.y, r.width, r.height}), std::vector<int32_t>({110000, 0, 1, 1}));
    DeleteMaskBitmap(mask);
    DeleteAlphaBitmap(alpha);
    DeleteChunkyBitmap(pens);
}

} // namespace
