// The convolution filters: kernel widths and weights, the truncating passes on uniform and random
// pictures against a plain model of the definition, the alpha plane, the wide tap loop against the
// plain one, and the driver's failures.
#include "effectfixture.h"

#include "gfx/effects/convolve.h"
#include "support/rgbfixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace fxtest;

namespace {

// A positive radius alone settles the width, as 2 * ceil(radius) + 1: 1.2 gives 5 with sigma 1 and
// with sigma 0, and 5 gives 11 even though sigma is 2. Only at radius 0 does sigma choose, wider
// as it grows: 0.5 gives 3 and 3 gives 15.
TEST(ConvolveWidths, FromRadiusOrSigma) {
    struct row {
        double radius, sigma;
        int32_t k;
    } cases[] = {{0, 0.5, 3}, {0, 1, 7},   {0, 2, 11}, {0, 3, 15},
                 {1.2, 1, 5}, {1.2, 0, 5}, {2, 0, 5},  {5, 2, 11}};
    for (const row &c : cases) {
        EXPECT_EQ(ChooseBlurKernelWidth1D(c.radius, c.sigma), c.k) << c.radius << " " << c.sigma;
        EXPECT_EQ(ChooseBlurKernelWidth2D(c.radius, c.sigma), c.k) << c.radius << " " << c.sigma;
    }
    // With neither radius nor sigma one tap is left, the pixel itself.
    EXPECT_EQ(ChooseBlurKernelWidth1D(0, 0), 1);
    EXPECT_EQ(ChooseBlurKernelWidth1D(1e300, 1), 0); // no width an int holds
    // Extreme sigmas end the search.
    EXPECT_GT(ChooseBlurKernelWidth1D(0, 1e300), 0);
    // Only a positive width is asked for here, not an exact one: what counts is that the call
    // returns.
    EXPECT_GT(ChooseBlurKernelWidth2D(0, 1e300), 0);
}

TEST(ConvolveWeights, BlurAndSquareKernels) {
    double w[7];
    MakeBlurWeights(7, 1.0, w);
    // Four-decimal values, hence a tolerance just over half of the last digit. They are symmetric
    // and add up to about 1, so a blur keeps the overall brightness.
    const double expected[7] = {0.0058, 0.0599, 0.2419, 0.3847, 0.2419, 0.0599, 0.0058};
    for (int32_t i = 0; i < 7; i++) EXPECT_NEAR(w[i], expected[i], 0.00006) << i;
    double e[9];
    MakeSquareWeights(CONVOLVE_EDGE, 3, 0.5, e);
    // The nine weights cancel, 8 - 8 * 1 = 0, which is why flat areas come out black in the edge
    // tests below.
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(e[i], i == 4 ? 8.0 : -1.0);
    MakeSquareWeights(CONVOLVE_EMBOSS, 3, 1.0, e);
    // Only the anti-diagonal from top-right to bottom-left, the centre positive.
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(e[i] != 0, i == 2 || i == 4 || i == 6) << i;
    EXPECT_GT(e[4], 0);
    EXPECT_LT(e[2], 0);
    EXPECT_EQ(e[2], e[6]);
    // A centre above 1 with negative neighbours raises contrast, while the sum of 1 keeps a flat
    // area at its level, apart from truncation.
    MakeSquareWeights(CONVOLVE_SHARPEN, 3, 1.0, e);
    double sum = 0;
    for (double v : e) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GT(e[4], 1.0);
    EXPECT_LT(e[0], 0);
}

// The definition, plainly: channel planes, a clamped read for every tap, one truncated sum per pass;
// 2-byte pixels are packed after each pass.
struct model {
    // Both sizes must be at least 1, since At clamps to the range 0 to size - 1.
    int32_t w, h;
    // Red, green and blue planes, row after row, each value 0 to 255.
    std::vector<int32_t> ch[3];
    bool packed;
    // Reads outside the picture repeat the nearest edge pixel, so At(c, -3, 0) is At(c, 0, 0). No
    // tap is dropped and the weights need no rescaling at the borders.
    int32_t At(int32_t c, int32_t x, int32_t y) const {
        return ch[c][size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))];
    }
    // taps: (column offset u, row offset v, weight) in order.
    void Pass(const std::vector<std::tuple<int32_t, int32_t, double>> &taps) {
        // Results go to separate planes because later pixels still need the unfiltered neighbours;
        // writing in place would feed filtered values back into the sums.
        std::vector<int32_t> out[3];
        for (int32_t c = 0; c < 3; c++) {
            out[c].resize(ch[c].size());
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) {
                    double sum = 0;
                    // The order of the taps is part of the result: floating-point sums round
                    // differently in another order, and a sum next to a whole number could then
                    // truncate to another byte.
                    for (auto [u, v, weight] : taps) sum += weight * At(c, x + u, y + v);
                    // The limits are applied before the conversion, so a huge sum never reaches
                    // the int cast. The cast drops the fraction: 127.99 becomes 127, not 128.
                    int32_t b = sum < 0 ? 0 : int32_t(std::min(sum, 255.0));
                    // Green keeps six bits and red and blue five, so 127 becomes 124 in green and
                    // 120 in the others. For a blur the vertical pass therefore starts from values
                    // already reduced.
                    if (packed) b &= c == 1 ? 0xFC : 0xF8;
                    out[c][size_t(y) * size_t(w) + size_t(x)] = b;
                }
        }
        for (int32_t c = 0; c < 3; c++) ch[c] = out[c];
    }
    // The caller supplies k instead of the model choosing it, so a wrong width picked by the code
    // under test shows up as a mismatch. A blur is two one-dimensional passes, the other kinds one
    // pass over k * k taps.
    void Filter(int32_t kind, int32_t k, double sigma) {
        // For the odd widths used here the taps lie evenly round the pixel: k = 7 gives offsets -3
        // to 3.
        const int32_t half = k / 2;
        if (kind == CONVOLVE_BLUR) {
            std::vector<double> wt(static_cast<size_t>(k), 0.0);
            MakeBlurWeights(k, sigma, wt.data());
            std::vector<std::tuple<int32_t, int32_t, double>> hz, vt;
            for (int32_t j = 0; j < k; j++)
                hz.push_back({j - half, 0, wt[size_t(j)]}), vt.push_back({0, j - half, wt[size_t(j)]});
            // Horizontal first, then vertical. Each pass truncates, so swapping them could change
            // bytes although the exact product of the weights is the same.
            Pass(hz);
            Pass(vt);
            return;
        }
        std::vector<double> wt(size_t(k) * size_t(k));
        MakeSquareWeights(kind, k, sigma, wt.data());
        std::vector<std::tuple<int32_t, int32_t, double>> taps;
        for (int32_t r = 0; r < k; r++)
            for (int32_t c = 0; c < k; c++)
                taps.push_back({c - half, r - half, wt[size_t(r) * size_t(k) + size_t(c)]});
        Pass(taps);
    }
};

// Turns each pixel into red, green and blue whatever its format. The fourth byte is left out, so
// the tests check it separately.
model ModelOf(const picture &p) {
    model m{p.width, p.height, {}, BytesOf(p.format) == 2};
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++) {
            // The shift by 16 has no mask, so the colour must have nothing above its red byte.
            const uint32_t c = Colour(p.format, p.Get(x, y));
            m.ch[0].push_back(int32_t(c >> 16)), m.ch[1].push_back(int32_t(c >> 8 & 255)),
                m.ch[2].push_back(int32_t(c & 255));
        }
    return m;
}

// Filters the picture in place and returns the kernel's code, 0 for success. Without an alpha
// vector the plane pointer is null and only the pixels are filtered.
int Convolve(picture &p, int32_t kind, double radius, double sigma, std::vector<uint8_t> *alpha = nullptr,
             int32_t alphabytesperrow = 0) {
    // The values are matched to the fields by position, so this list must follow the order in
    // which convolveinfo declares them.
    convolveinfo c{p.data(),
                   p.width,
                   p.height,
                   p.rowlength,
                   int32_t(p.format),
                   int32_t(BytesOf(p.format)),
                   alpha ? alpha->data() : nullptr,
                   alphabytesperrow,
                   radius,
                   sigma,
                   kind};
    return ConvolvePixels(&c);
}

TEST(ConvolvePixels, RandomPicturesMatchTheDefinition) {
    struct row {
        int32_t kind;
        double radius, sigma;
        int32_t k;
    } cases[] = {{CONVOLVE_BLUR, 0, 1, 7},    {CONVOLVE_BLUR, 1.2, 0.8, 5}, {CONVOLVE_SHARPEN, 1, 1, 3},
                 {CONVOLVE_SHARPEN, 0, 1, 7}, {CONVOLVE_EMBOSS, 2, 1, 5},   {CONVOLVE_EDGE, 0, 3, 3},
                 {CONVOLVE_EDGE, 2, 0, 5}};
    for (const row &c : cases)
        for (uint32_t f :
             {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32, PIXFMT_RGB16, PIXFMT_BGR16}) {
            picture p(f, 83, 9); // a block of 64, one of 16 and a tail
            p.Random(uint32_t(c.kind + c.k));
            // The model has to copy the picture before Convolve overwrites it.
            model m = ModelOf(p);
            m.Filter(c.kind, c.k, c.sigma);
            ASSERT_EQ(Convolve(p, c.kind, c.radius, c.sigma), 0);
            for (int32_t y = 0; y < p.height; y++)
                for (int32_t x = 0; x < p.width; x++) {
                    const uint32_t want =
                        Rgb(uint32_t(m.At(0, x, y)), uint32_t(m.At(1, x, y)), uint32_t(m.At(2, x, y)));
                    ASSERT_EQ(Colour(f, p.Get(x, y)), want)
                        << "kind " << c.kind << " format " << f << " at " << x << "," << y;
                    // Filtering clears the unused byte of 4-byte pixels, though the random picture
                    // had filled it; 2-byte pixels have none.
                    if (BytesOf(f) == 4) {
                        ASSERT_EQ(Fourth(f, p.Get(x, y)), 0u);
                    }
                }
        }
}

// Weights that should add up to 1 can fall just short in floating point, and truncation then costs
// a whole step. A blur can lose one in each pass, so level 2 goes to 1 and then 0, while 100 and
// 255 survive.
TEST(ConvolvePixels, UniformLevelsLoseAStepByTruncation) {
    struct row {
        int32_t kind;
        double radius, sigma;
        uint32_t level, out;
    } cases[] = {
        {CONVOLVE_BLUR, 0, 1, 128, 127},    {CONVOLVE_BLUR, 0, 1, 16, 15},
        {CONVOLVE_BLUR, 0, 1, 2, 0},        {CONVOLVE_BLUR, 0, 1, 100, 100},
        {CONVOLVE_BLUR, 0, 1, 255, 255},    {CONVOLVE_SHARPEN, 1, 1, 255, 254},
        {CONVOLVE_SHARPEN, 1, 1, 128, 127}, {CONVOLVE_EDGE, 0, 0, 200, 0},
        {CONVOLVE_EDGE, 0, 0, 255, 0},
    };
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            picture p(f, 9, 8);
            p.Fill(Rgb(c.level, c.level, c.level));
            ASSERT_EQ(Convolve(p, c.kind, c.radius, c.sigma), 0);
            // At (4, 4) even a 7 x 7 kernel lies wholly inside the 9 x 8 picture; the corner on
            // the next line depends on clamped reads. Both must give the same level.
            EXPECT_EQ(Colour(f, p.Get(4, 4)), Rgb(c.out, c.out, c.out)) << c.kind << " level " << c.level;
            EXPECT_EQ(Colour(f, p.Get(0, 7)), Rgb(c.out, c.out, c.out)) << c.kind << " level " << c.level;
        }
}

TEST(ConvolvePixels, AlphaPlaneAloneWithTheRgbAndTooSmallPictures) {
    // Edge on a uniformly opaque plane makes it transparent; with RGB pixels too both change.
    picture p(PIXFMT_ARGB32, 6, 5);
    p.Fill(0x808080);
    // Rows are 8 bytes for 6 pixels; the two spare bytes must still be 255 afterwards, which
    // catches a filter that runs over the stride instead of the width.
    std::vector<uint8_t> alpha(8 * 5, 255);
    ASSERT_EQ(Convolve(p, CONVOLVE_EDGE, 0, 0, &alpha, 8), 0);
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 8; x++) EXPECT_EQ(alpha[size_t(y * 8 + x)], x < 6 ? 0 : 255) << x << "," << y;
    EXPECT_EQ(p.Get(2, 2), 0u);
    // Without RGB pixels the plane alone is blurred: a step becomes a ramp.
    std::vector<uint8_t> step(12 * 3, 0);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 6; x < 12; x++) step[size_t(y * 12 + x)] = 255;
    // Null pixels with zero row length, format and pixel size select the plane alone. Radius 0 and
    // sigma 1 give seven taps.
    convolveinfo c{nullptr, 12, 3, 0, 0, 0, step.data(), 12, 0, 1, CONVOLVE_BLUR};
    ASSERT_EQ(ConvolvePixels(&c), 0);
    // Column 4 reaches columns 6 and 7 of the step: (0.0599 + 0.0058) * 255 is about 16. Column 5
    // gets about 78, and column 7 misses the same two outer weights and drops to about 238.
    EXPECT_GT(step[4], 0);
    EXPECT_LT(step[7], 255);
    EXPECT_LT(step[4], step[5]);
    // A square kernel wider or higher than the picture changes nothing, alpha included.
    for (auto [w, h] : {std::pair{2, 5}, std::pair{5, 2}}) {
        picture q(PIXFMT_ARGB32, w, h);
        q.Random(3);
        std::vector<uint8_t> plane(size_t(8 * h), 77);
        const picture before = q;
        // Radius 1 makes a 3 x 3 kernel, one too large for the side of 2. The call still reports
        // success, so callers can't tell from the code that nothing was filtered.
        for (int32_t kind : {CONVOLVE_SHARPEN, CONVOLVE_EMBOSS, CONVOLVE_EDGE})
            ASSERT_EQ(Convolve(q, kind, 1, 1, &plane, 8), 0);
        EXPECT_EQ(q.bytes, before.bytes);
        EXPECT_EQ(plane, std::vector<uint8_t>(size_t(8 * h), 77));
    }
}

TEST(ConvolveRows, WideRowsEqualThePlainLoop) {
    std::mt19937 rng(5);
    // Negative weights are included so that sums can leave the byte range at the lower end as well
    // as the upper.
    std::uniform_real_distribution<double> weight(-0.6, 0.9);
    // The lengths straddle the multiples of 16, where a wide loop hands over to its tail, and
    // include an empty row.
    for (int32_t taps : {1, 3, 9, 11, 49})
        for (int32_t n : {0, 1, 15, 16, 17, 33, 64, 100, 130}) {
            std::vector<std::vector<uint8_t>> rows(size_t(taps), std::vector<uint8_t>(size_t(n) + 1));
            std::vector<const uint8_t *> sources;
            std::vector<double> weights;
            for (auto &r : rows) {
                for (auto &b : r) b = uint8_t(rng());
                sources.push_back(r.data());
                weights.push_back(weight(rng));
            }
            // Sums beyond both ends and ones that are no number clamp alike.
            if (taps == 3) weights = {std::nan(""), 1, 1};
            if (taps == 1) weights = {n % 2 ? -1e300 : 1e300};
            // The extra byte past n is a sentinel: the whole vectors are compared, so a wide loop
            // writing beyond the row shows up.
            std::vector<uint8_t> plain(size_t(n) + 1, 0xEE);
            FilterRowScalar(plain.data(), sources.data(), weights.data(), taps, n);
            for (int32_t path = 1; path <= 3; path++) { // 3: the path FilterRow chooses
                std::vector<uint8_t> wide(size_t(n) + 1, 0xEE);
                if (path == 3)
                    FilterRow(wide.data(), sources.data(), weights.data(), taps, n);
                else
                    FilterRowOnPath(path, wide.data(), sources.data(), weights.data(), taps, n);
                EXPECT_EQ(wide, plain) << "path " << path << ", " << taps << " taps, " << n;
            }
        }
}

TEST(ConvolveBitmap, RadiusSigmaAndFailures) {
    faultguard guard;
    bitmapinfo *bm = CreateRGBBitmap(16, 12, 0, nullptr);
    bitmapinfo *alpha = CreateAlphaBitmap(16, 12, 1, nullptr, 0);
    ASSERT_TRUE(bm && alpha);
    // The seed is fixed, so each call restores exactly the same pixels and alpha, and results from
    // separate runs can be compared.
    auto fill = [&] {
        std::mt19937 rng(9);
        for (int32_t y = 0; y < 12; y++)
            for (int32_t x = 0; x < 16; x++) Pixels(bm)[y * RowLength(bm) + x] = rng();
        std::fill(Raster(alpha), Raster(alpha) + 16 * 12, 0);
        Raster(alpha)[5 * 16 + 5] = 255;
    };
    // Takes whole rows, including any words beyond the width, and appends the alpha bytes, so one
    // comparison covers both bitmaps.
    auto snapshot = [&] {
        std::vector<uint32_t> v(Pixels(bm), Pixels(bm) + 12 * RowLength(bm));
        v.insert(v.end(), Raster(alpha), Raster(alpha) + 16 * 12);
        return v;
    };
    // Radius 0 ignores sigma and uses sigma 1 (k = 7).
    fill();
    // The sigma of 5 must not show in the result. This rule belongs to the driver: the width
    // functions themselves do use sigma when the radius is 0.
    ASSERT_EQ(ConvolveBitmap(CONVOLVE_BLUR, bm, alpha, 16, 12, nullptr, 0, 5), 0);
    const auto radius0 = snapshot();
    fill();
    ASSERT_EQ(ConvolveBitmap(CONVOLVE_BLUR, bm, alpha, 16, 12, nullptr, -3, 1), 0); // below 0 acts as 0
    EXPECT_EQ(snapshot(), radius0);
    fill();
    const auto original = snapshot();
    // Without this check a blur that did nothing would pass the comparison above.
    EXPECT_NE(radius0, original);
    // Radius 2 with sigma 0 changes nothing.
    ASSERT_EQ(ConvolveBitmap(CONVOLVE_BLUR, bm, alpha, 16, 12, nullptr, 2, 0), 0);
    EXPECT_EQ(snapshot(), original);
    // Failures leave everything as it was.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // In allocs and locks -1 means no fault; otherwise the number is how many calls succeed before
    // one fails, so locks 1 lets the first lock through. Infinite or NaN arguments count as wrong
    // usage, finite but huge radii as lack of memory.
    struct failure {
        int32_t kind;
        double radius, sigma;
        int32_t allocs, locks;
        int error;
    } failures[] = {
        {CONVOLVE_BLUR, 2, 1, 0, -1, ERR_MEM},
        {CONVOLVE_SHARPEN, 1, 1, 0, -1, ERR_MEM},
        {CONVOLVE_BLUR, 2, 1, -1, 0, ERR_LOCKBMAP},
        {CONVOLVE_BLUR, 2, 1, -1, 1, ERR_LOCKBMAP}, // the alpha lock
        {CONVOLVE_BLUR, nan, 1, -1, -1, ERR_WRONGUSAGE},
        {CONVOLVE_EMBOSS, 1, inf, -1, -1, ERR_WRONGUSAGE},
        {CONVOLVE_BLUR, inf, 1, -1, -1, ERR_WRONGUSAGE},
        {CONVOLVE_BLUR, 1e12, 1, -1, -1, ERR_MEM}, // past the cap
        {CONVOLVE_BLUR, 1e300, 1, -1, -1, ERR_MEM},
    };
    // The bitmaps are not refilled between cases: each failure must leave them intact for the next
    // one.
    for (const failure &f : failures) {
        SetEffectFaults(f.allocs, f.locks);
        EXPECT_EQ(ConvolveBitmap(f.kind, bm, alpha, 16, 12, nullptr, f.radius, f.sigma), f.error) << f.radius;
        // Faults are switched off before anything else runs, or they would carry over into the
        // final blur.
        SetEffectFaults(-1, -1);
        EXPECT_EQ(snapshot(), original) << f.radius;
    }
    // Every lock was released: the bitmap can be filtered again.
    EXPECT_EQ(ConvolveBitmap(CONVOLVE_BLUR, bm, alpha, 16, 12, nullptr, 0, 1), 0);
    EXPECT_EQ(snapshot(), radius0);
    DeleteAlphaBitmap(alpha);
    DeleteRGBBitmap(bm);
}

} // namespace
