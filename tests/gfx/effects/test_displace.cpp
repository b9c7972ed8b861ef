// Swirl and water ripple: the integer square root, identities (swirl 0, ripple amplitude 0), hand-
// computed displacements, clamping, the direction and limits of the swirl angle, the degenerate
// centre and a far phase, and the blend and alpha modes of the transition kernels.
#include "effectfixture.h"

#include "gfx/effects/displace.h"
#include "support/rgbfixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace fxtest;

namespace {

// A picture whose every word names its position: x in bits 0-7, y in 8-15, a fourth byte 0xC0 | x.
bitmapinfo *Coordinates(int32_t w, int32_t h) {
    bitmapinfo *b = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            Pixels(b)[y * RowLength(b) + x] = uint32_t(((0xC0 | x) << 24) | (y << 8) | x);
    return b;
}

// The (x, y) that pixel (x, y) was taken from.
std::pair<int32_t, int32_t> From(bitmapinfo *b, int32_t x, int32_t y) {
    const uint32_t w = Pixels(b)[y * RowLength(b) + x];
    return {int32_t(w & 0xFF), int32_t((w >> 8) & 0xFF)};
}

TEST(IntSqrt, FloorAroundEverySquare) {
    for (int64_t k = 1; k <= 65535; k++) {
        const int64_t s = k * k;
        ASSERT_EQ(ComputeIntSqrt(s - 1), k - 1) << s - 1;
        ASSERT_EQ(ComputeIntSqrt(s), k) << s;
        ASSERT_EQ(ComputeIntSqrt(s + 1), k) << s + 1;
    }
    const struct {
        int64_t n;
        int32_t root;
    } cases[] = {
        {0, 0}, {2, 1}, {3, 1}, {255, 15}, {256, 16}, {0xFFFFFFFF, 65535}, {-1, -1}, {int64_t(1) << 32, -1}};
    for (const auto &c : cases) EXPECT_EQ(ComputeIntSqrt(c.n), c.root) << c.n;
}

TEST(Swirl, ZeroOnASquareIsTheIdentity) {
    for (int32_t size : {1, 2, 7, 16}) {
        bitmapinfo *b = Coordinates(size, size);
        const auto before = Snapshot(b, size, size);
        EXPECT_EQ(SwirlBitmap(b, nullptr, nullptr, size, size, 0), 0);
        EXPECT_EQ(Snapshot(b, size, size), before) << size;
        DeleteRGBBitmap(b);
    }
}

TEST(Swirl, AnglesTurnTheCentreAndKeepTheCorners) {
    // 16 x 16: centre (8, 8), R = 8. Pixel (12, 8): d = 4, f = 1/2, angle = rad / 4; at +90 degrees
    // sin 0.392 = 0.382 and cos 0.924: (4 * 0.924 + 8, 4 * 0.382 + 8) = (11.70, 9.53) -> (11, 9);
    // at -90 the sine changes sign: (11, 6.47) -> (11, 6).
    const struct {
        int32_t degrees;
        int32_t sx, sy;
    } cases[] = {{90, 11, 9}, {-90, 11, 6}};
    for (const auto &c : cases) {
        bitmapinfo *b = Coordinates(16, 16);
        EXPECT_EQ(SwirlBitmap(b, nullptr, nullptr, 16, 16, c.degrees), 0);
        EXPECT_EQ(From(b, 12, 8), std::make_pair(c.sx, c.sy)) << c.degrees;
        for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
            EXPECT_EQ(From(b, x, y), std::make_pair(x, y)) << c.degrees;
        EXPECT_EQ(Pixels(b)[0] >> 24, 0xC0u); // whole words move, fourth bytes included
        DeleteRGBBitmap(b);
    }
    // Beyond the limits: 400 acts as 359, -1000 as -359.
    for (auto [far, limit] : {std::pair{400, 359}, {-1000, -359}}) {
        bitmapinfo *a = Coordinates(16, 16), *b = Coordinates(16, 16);
        SwirlBitmap(a, nullptr, nullptr, 16, 16, far);
        SwirlBitmap(b, nullptr, nullptr, 16, 16, limit);
        EXPECT_EQ(Snapshot(a, 16, 16), Snapshot(b, 16, 16)) << far;
        DeleteRGBBitmap(a);
        DeleteRGBBitmap(b);
    }
}

TEST(Swirl, MasksAndAlphaMoveWithThePixels) {
    // Planes alone (no RGB bitmap): the 4-byte kernel moves the mask bit and the alpha byte of
    // (11, 9) to (12, 8).
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 16, 16, 1, nullptr, 0);
    bitmapinfo *alpha = CreateAlphaBitmap(16, 16, 1, nullptr, 0);
    rasterinfo *m = static_cast<rasterinfo *>(mask->raster), *a = static_cast<rasterinfo *>(alpha->raster);
    m->pixels[9 * m->bytesperrow + 1] = 0x10; // bit of column 11
    a->pixels[9 * a->bytesperrow + 11] = 77;
    EXPECT_EQ(SwirlBitmap(nullptr, mask, alpha, 16, 16, 90), 0);
    EXPECT_EQ(m->pixels[8 * m->bytesperrow + 1] & 0x08, 0x08); // column 12
    EXPECT_EQ(a->pixels[8 * a->bytesperrow + 12], 77);
    DeleteMaskBitmap(mask);
    DeleteAlphaBitmap(alpha);
}

// The source position of (x, y) worked out pixel by pixel: the integer root of each squared distance,
// its angle and the turn, as one pixel alone is defined. The kernel tables the turns by root.
std::pair<int32_t, int32_t> SwirlSource(int32_t w, int32_t h, int32_t degrees, const double *sine,
                                        const double *cosine, int32_t x, int32_t y) {
    const int32_t folded = degrees <= 359 ? degrees : 720 - degrees;
    const double rad = folded * 0.017453292519943295, cx = w * 0.5, cy = h * 0.5, r = std::max(cx, cy);
    const double xs = w > h ? 1 : double(h) / w, ys = w > h ? double(w) / h : 1;
    const double dy = (y - cy) * ys, dx = (x - cx) * xs, d = dx * dx + dy * dy;
    if (d >= r * r) return {x, y};
    const double f = 1 - ComputeIntSqrt(int64_t(d)) / r, angle = rad * f * f;
    double s = std::sin(angle), c = std::cos(angle);
    if (folded >= 0) {
        const int32_t i = std::min(int32_t(angle / 0.001), kTrigEntries - 1);
        s = sine[i], c = cosine[i];
    }
    const double u = dx * c - dy * s, v = c * dy + dx * s;
    auto clamp = [](double t, int32_t size) { return t < 0 ? 0 : t >= size ? size - 1 : int32_t(t); };
    return {clamp((xs == 1 ? u : u / xs) + cx, w), clamp((ys == 1 ? v : v / ys) + cy, h)};
}

TEST(Swirl, TabledTurnsEqualThePixelByPixelRoad) {
    std::vector<double> sine(kTrigEntries), cosine(kTrigEntries);
    swirlinfo prep{};
    prep.sine = sine.data(), prep.cosine = cosine.data();
    PrepareSwirl(&prep);
    // Wide, tall, square and odd sizes (half-pixel centres), one-pixel lines; both signs of the
    // angle (the table and sin/cos), the way back of a transition and the limits.
    const struct {
        int32_t w, h;
    } sizes[] = {{1, 1},   {1, 9},   {9, 1},    {2, 3},    {17, 17},
                 {64, 48}, {48, 64}, {301, 77}, {77, 301}, {256, 255}};
    for (const auto &z : sizes)
        for (int32_t degrees : {1, 45, 90, 180, 359, 361, 540, 719, -1, -90, -359}) {
            std::vector<uint32_t> px(size_t(z.w) * size_t(z.h));
            for (int32_t y = 0; y < z.h; y++)
                for (int32_t x = 0; x < z.w; x++)
                    px[size_t(y) * size_t(z.w) + size_t(x)] = uint32_t(y << 16 | x);
            swirlinfo s{};
            s.destination = reinterpret_cast<uint8_t *>(px.data());
            s.destrowlength = s.sourcerowlength = z.w;
            s.sine = sine.data(), s.cosine = cosine.data(), s.pixelformat = PIXFMT_ARGB32;
            s.width = z.w, s.height = z.h;
            SwirlPixels32(&s, degrees);
            int32_t wrong = 0;
            for (int32_t y = 0; y < z.h; y++)
                for (int32_t x = 0; x < z.w; x++) {
                    const uint32_t w = px[size_t(y) * size_t(z.w) + size_t(x)];
                    const auto want = SwirlSource(z.w, z.h, degrees, sine.data(), cosine.data(), x, y);
                    if (std::make_pair(int32_t(w & 0xFFFF), int32_t(w >> 16)) != want && wrong++ < 3)
                        ADD_FAILURE() << z.w << "x" << z.h << " at " << degrees << ": (" << x << ", " << y
                                      << ") from (" << (w & 0xFFFF) << ", " << (w >> 16) << "), not ("
                                      << want.first << ", " << want.second << ")";
                }
        }
}

TEST(Swirl, FailuresLeaveThePicture) {
    faultguard guard;
    for (auto [allocations, locks, error] :
         {std::tuple{0, -1, ERR_MEM}, {1, -1, ERR_MEM}, {-1, 0, ERR_LOCKBMAP}}) {
        bitmapinfo *b = Coordinates(8, 8);
        const auto before = Snapshot(b, 8, 8);
        SetEffectFaults(allocations, locks);
        EXPECT_EQ(SwirlBitmap(b, nullptr, nullptr, 8, 8, 90), error);
        SetEffectFaults(-1, -1);
        EXPECT_EQ(Snapshot(b, 8, 8), before);
        DeleteRGBBitmap(b);
    }
}

TEST(Ripple, AmplitudeZeroIsTheIdentity) {
    for (auto [w, h] : {std::pair{2, 2}, {5, 3}, {16, 9}}) {
        bitmapinfo *b = Coordinates(w, h);
        const auto before = Snapshot(b, w, h);
        EXPECT_EQ(ApplyWaterRipple(b, nullptr, nullptr, w, h, 32, 0, 0, 0.5, 0.5), 0);
        EXPECT_EQ(Snapshot(b, w, h), before) << w << "x" << h;
        DeleteRGBBitmap(b);
    }
}

TEST(Ripple, CentreRadiusAndClamping) {
    // 100 x 50 with factors 0.5: centre (50, 25), R = 50. Wavelength 32, amplitude 1, phase 0.
    // (60, 25): d = 10, a = 10 / 32 * 2 pi = 1.963, s = sin 1.963 = 0.9241, f = 40 / 50 * s * 32 / 10
    // = 2.366; sx = 10 * 2.366 + 60 = 83.66 -> 83. (50, 35) likewise goes to row 58.66, clamped to 49.
    bitmapinfo *b = Coordinates(100, 50);
    EXPECT_EQ(ApplyWaterRipple(b, nullptr, nullptr, 100, 50, 32, 1, 0, 0.5, 0.5), 0);
    EXPECT_EQ(From(b, 60, 25), std::make_pair(83, 25));
    EXPECT_EQ(From(b, 50, 35), std::make_pair(50, 49));
    EXPECT_EQ(From(b, 50, 25), std::make_pair(50, 25));
    DeleteRGBBitmap(b);
}

TEST(Ripple, ACentreAtTheCornerTakesPixelZero) {
    // Both factors 0: R = 0 and no displacement is a finite number; every coordinate counts as 0.
    bitmapinfo *b = Coordinates(9, 7);
    EXPECT_EQ(ApplyWaterRipple(b, nullptr, nullptr, 9, 7, 32, 1, 0, 0, 0), 0);
    for (int32_t y = 0; y < 7; y++)
        for (int32_t x = 0; x < 9; x++) ASSERT_EQ(From(b, x, y), std::make_pair(0, 0)) << x << "," << y;
    DeleteRGBBitmap(b);
}

TEST(Ripple, AFarPhaseIsReducedFirst) {
    // Phase 1e9 would take 1.6e8 subtractions per pixel; reduced by fmod it takes none, and every
    // sample equals the one of the phase reduced by hand.
    const int32_t w = 64, h = 48;
    std::vector<uint32_t> map(size_t(w * h));
    std::vector<double> sine(kTrigEntries);
    rippleinfo r{};
    r.width = w, r.height = h, r.wavelength = 7, r.amplitude = 3, r.centrex = 20, r.centrey = 30,
    r.radius = 30;
    r.distances = map.data(), r.sine = sine.data();
    PrepareWaterRipple(&r);
    const double phase = 1e9, reduced = std::fmod(1e9, 6.28318530717959);
    int32_t moved = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            r.cursor = map.data() + y * w + x;
            SampleRipplePixel(phase, x, y, &r);
            const auto far = std::make_pair(r.samplex, r.sampley);
            r.cursor = map.data() + y * w + x;
            SampleRipplePixel(reduced, x, y, &r);
            ASSERT_EQ(far, std::make_pair(r.samplex, r.sampley)) << x << "," << y;
            moved += far != std::make_pair(x, y);
        }
    EXPECT_GT(moved, w * h / 2);
    // Through the driver as well.
    bitmapinfo *b = Coordinates(w, h);
    EXPECT_EQ(ApplyWaterRipple(b, nullptr, nullptr, w, h, 7, 3, 1000000000, 0.3, 0.6), 0);
    DeleteRGBBitmap(b);
}

TEST(Ripple, BlendAndAlphaModesOfTheTransitions) {
    // Frame 1 of 2 x 1: k = 127, amplitude 0 (no displacement). Blend: second + floor((source -
    // second) * 127 / 256); alpha: the source word where alpha is set, alpha * 127 / 255.
    const int32_t w = 3, h = 2;
    std::vector<uint32_t> map(size_t(w * h));
    std::vector<double> sine(kTrigEntries);
    picture source(PIXFMT_ARGB32, w, h), second(PIXFMT_ARGB32, w, h), dest(PIXFMT_ARGB32, w, h);
    source.Fill(0xFF0000), second.Fill(0x0000FF), dest.Fill(0x00FF00);
    rippleinfo r{};
    r.source = source.data(), r.sourcerowlength = source.rowlength, r.second = second.data();
    r.secondrowlength = second.rowlength, r.destination = dest.data(), r.destrowlength = dest.rowlength;
    r.distances = map.data(), r.sine = sine.data(), r.wavelength = 32, r.amplitudestep = 0, r.halfframes = 1;
    r.width = w, r.height = h, r.pixelformat = PIXFMT_ARGB32, r.centrex = 1, r.centrey = 1, r.radius = 1;
    PrepareWaterRipple(&r);
    RipplePixels32(&r, 1);
    // Red floor(255 * 127 / 256) = 126, blue 255 + floor(-255 * 127 / 256) = 128.
    EXPECT_EQ(dest.Get(0, 0), Rgb(126, 0, 128));
    std::vector<uint8_t> alpha = {255, 0, 100, 10, 10, 10}, out(6, 9);
    dest.Fill(0x00FF00);
    r.second = nullptr, r.sourcealpha = alpha.data(), r.sourcealphabytesperrow = 3;
    r.destalpha = out.data(), r.destalphabytesperrow = 3;
    RipplePixels32(&r, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{127, 0, 49, 4, 4, 4}));
    EXPECT_EQ(dest.Get(0, 0), source.Get(0, 0));
    EXPECT_EQ(dest.Get(1, 0), Word(PIXFMT_ARGB32, 0x00FF00));
    r.fadeout = 1;
    RipplePixels32(&r, 1);
    EXPECT_EQ(out[0], 128);
}

TEST(Ripple, TheKernelSamplesAsSampleRipplePixelDoes) {
    // The kernel works each distance's factor out once; every pixel must still land where the
    // per-pixel definition puts it, also for centres outside the picture and distances beyond the
    // map's own (a transition's map may hold anything).
    const int32_t w = 37, h = 23;
    for (auto [cx, cy] : {std::pair{18, 11}, {-5, 3}, {60, 40}}) {
        std::vector<uint32_t> map(size_t(w * h));
        std::vector<double> sine(kTrigEntries);
        picture pic(PIXFMT_ARGB32, w, h);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) pic.Set(x, y, uint32_t(y << 8 | x));
        rippleinfo r{};
        r.destination = pic.data(), r.destrowlength = r.sourcerowlength = pic.rowlength;
        r.distances = map.data(), r.sine = sine.data(), r.wavelength = 5, r.amplitude = 2, r.halfframes = 1;
        r.width = w, r.height = h, r.pixelformat = PIXFMT_ARGB32, r.centrex = cx, r.centrey = cy;
        r.radius = std::max(cx, cy), r.phase = 3;
        PrepareWaterRipple(&r);
        map[5] = 100000; // far beyond any corner
        RipplePixels32(&r, -1);
        rippleinfo check = r;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                check.cursor = map.data() + y * w + x;
                SampleRipplePixel(3, x, y, &check);
                ASSERT_EQ(pic.Get(x, y), uint32_t(check.sampley << 8 | check.samplex))
                    << cx << " " << x << "," << y;
            }
    }
}

} // namespace
