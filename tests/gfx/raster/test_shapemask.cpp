// Shape masks: creation, the module's rasterisation (thickness rules, closing, anti-aliasing) and
// the loading of OpenCV on the first shape only.
#include "gfx/raster/shapemask.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class ShapeMask : public ::testing::Test {
protected:
    void SetUp() override { SetShapeMaskModuleFolder(KS_TEST_BINARY_DIR); }
    void TearDown() override { FreeShapeMask(mask_); }

    shapemaskinfo *Make(int32_t w, int32_t h) {
        uint8_t *first = nullptr;
        int32_t stride = -1;
        CreateShapeMask(w, h, &mask_, &first, &stride);
        EXPECT_NE(mask_, nullptr);
        return mask_;
    }
    uint8_t At(int32_t x, int32_t y) const { return mask_->pixels[y * mask_->stride + x]; }
    std::set<std::pair<int, int>> NonZero() const {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < mask_->height; y++)
            for (int x = 0; x < mask_->width; x++)
                if (At(x, y)) out.insert({x, y});
        return out;
    }
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(mask_->pixels, mask_->pixels + mask_->stride * mask_->height);
    }

    shapemaskinfo *mask_ = nullptr;
};

std::vector<double> Fixed(std::initializer_list<double> pixels) {
    std::vector<double> out;
    for (double p : pixels) out.push_back(p * 65536.0);
    return out;
}

TEST_F(ShapeMask, CreationRoundsRowsUpToFourBytesAndStartsEmpty) {
    struct row {
        int32_t w, h;
        bool made;
        int32_t stride; // handed out
    } rows[] = {{5, 3, true, 8},  {8, 2, true, 8},  {9, 4, true, 12},  {1, 1, true, 0},  {5, 1, true, 0},
                {0, 5, false, 0}, {5, 0, false, 0}, {-1, 3, false, 0}, {3, -7, false, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        shapemaskinfo *m = reinterpret_cast<shapemaskinfo *>(1);
        uint8_t *first = reinterpret_cast<uint8_t *>(2);
        int32_t stride = -5;
        CreateShapeMask(r.w, r.h, &m, &first, &stride);
        if (!r.made) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(first, reinterpret_cast<uint8_t *>(2)); // left alone
            EXPECT_EQ(stride, -5);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(first, m->pixels);
        EXPECT_EQ(stride, r.stride);
        EXPECT_EQ(m->stride % 4, 0);
        EXPECT_GE(m->stride, r.w);
        EXPECT_LT(m->stride, r.w + 4);
        for (int32_t i = 0; i < m->stride * r.h; i++) ASSERT_EQ(m->pixels[i], 0);
        FreeShapeMask(m);
    }
    CreateShapeMask(3, 3, &mask_, nullptr, nullptr); // the optional outputs may be absent
    EXPECT_NE(mask_, nullptr);
    FreeShapeMask(nullptr);
}

// The mask freed last serves the next one that fits in its block: it must come back cleared whatever
// was drawn into it, at any size up to its own, and a larger request gets a block of its own.
TEST_F(ShapeMask, AReusedMaskStartsEmptyAtEverySize) {
    const std::vector<double> square = Fixed({0, 0, 63, 0, 63, 47, 0, 47, 0, 0});
    const std::pair<int32_t, int32_t> sizes[] = {{64, 48}, {7, 5},    {61, 3},   {1, 1},
                                                 {64, 48}, {65, 480}, {200, 90}, {64, 48}};
    int reused = 0, fresh = 0;
    // Whatever an earlier mask left for reuse goes to a holder, so that the first mask is new.
    shapemaskinfo *holder = nullptr, *m = nullptr;
    CreateShapeMask(1, 1, &holder, nullptr, nullptr);
    CreateShapeMask(64, 48, &m, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    for (const auto &[w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // Fill the mask wholly, then give it back.
        ASSERT_EQ(RasterizeShape(m, square.data(), 5, 0, 0), 0);
        std::memset(m->pixels, 0xFF, static_cast<size_t>(m->stride) * m->height);
        const uint8_t *freed = m->pixels;
        const size_t room = m->capacity;
        FreeShapeMask(m);
        m = nullptr;
        CreateShapeMask(w, h, &m, nullptr, nullptr);
        ASSERT_NE(m, nullptr);
        const size_t needed = static_cast<size_t>((w + 3) & ~3) * h;
        EXPECT_EQ(m->pixels == freed, needed <= room);
        (needed <= room ? reused : fresh)++;
        EXPECT_EQ(m->width, w);
        EXPECT_EQ(m->height, h);
        EXPECT_GE(m->capacity, needed);
        for (int32_t i = 0; i < m->stride * h; i++) ASSERT_EQ(m->pixels[i], 0) << "byte " << i;
        // A second mask while the first is held is a block of its own, cleared too.
        shapemaskinfo *other = nullptr;
        CreateShapeMask(w, h, &other, nullptr, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other->pixels, m->pixels);
        for (int32_t i = 0; i < other->stride * h; i++) ASSERT_EQ(other->pixels[i], 0);
        FreeShapeMask(other);
        if (w < 64 || h < 48) {
            // Back to a mask the square fits.
            FreeShapeMask(m);
            m = nullptr;
            CreateShapeMask(64, 48, &m, nullptr, nullptr);
            ASSERT_NE(m, nullptr);
        }
    }
    FreeShapeMask(m);
    FreeShapeMask(holder);
    EXPECT_GT(reused, 0);
    EXPECT_GT(fresh, 0);
}

TEST(ShapeVertex, ValuesAreTruncatedTowardZeroAndCheckedFor32Bits) {
    struct row {
        double in;
        bool ok;
        int32_t out;
    } rows[] = {{10.5 * 65536, true, 688128},
                {3.0 * 65536, true, 196608},
                {65535.9, true, 65535},
                {-65535.9, true, -65535},
                {2147483647.0, true, INT32_MAX},
                {-2147483648.0, true, INT32_MIN},
                {2147483648.0, false, 0},
                {-2147483649.0, false, 0},
                {NAN, false, 0},
                {INFINITY, false, 0},
                {-INFINITY, false, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.in);
        int32_t v = 12345;
        EXPECT_EQ(ShapeVertexToFixed(r.in, &v), r.ok);
        EXPECT_EQ(v, r.ok ? r.out : 12345);
    }
}

TEST_F(ShapeMask, OneVertexWithoutAntialiasingDrawsTheNearestPixel) {
    struct row {
        double x, y;
        int32_t thickness;
        int px, py;
    } rows[] = {{2.4, 3.6, 0, 2, 4}, {2.4, 3.6, 1, 2, 4}, {5.5, 1.2, 0, 6, 1},
                {5.5, 1.2, 1, 6, 1}, {0.0, 0.0, 0, 0, 0}, {6.49, 6.51, 1, 6, 7}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " thickness " << r.thickness);
        FreeShapeMask(mask_);
        Make(10, 10);
        auto v = Fixed({r.x, r.y});
        ASSERT_EQ(RasterizeShape(mask_, v.data(), 1, 0, r.thickness), 0);
        EXPECT_EQ(NonZero(), (std::set<std::pair<int, int>>{{r.px, r.py}}));
        EXPECT_EQ(At(r.px, r.py), 255);
    }
}

TEST_F(ShapeMask, ThicknessDecidesWhatIsDrawn) {
    auto tri = Fixed({2, 2, 17, 3, 9, 14});
    auto draw = [&](int32_t thickness, int32_t aa) {
        FreeShapeMask(mask_);
        Make(20, 18);
        EXPECT_EQ(RasterizeShape(mask_, tri.data(), 3, aa, thickness), 0);
        return Bytes();
    };
    std::vector<uint8_t> empty = draw(256, 0);
    EXPECT_EQ(NonZero().size(), 0u);
    for (int32_t t : {256, -2, -100, 1000}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(draw(t, 0), empty);
        EXPECT_EQ(draw(t, 1), empty);
    }
    EXPECT_EQ(draw(-1, 1), draw(1, 1));
    std::vector<uint8_t> thin = draw(1, 0);
    EXPECT_EQ(At(9, 7), 0);   // an outline leaves the inside empty
    EXPECT_EQ(At(2, 2), 255); // and passes through the corners
    EXPECT_EQ(At(9, 14), 255);
    EXPECT_EQ(draw(-1, 0), thin); // -1 is the thin outline too
    std::vector<uint8_t> filled = draw(0, 0);
    EXPECT_EQ(At(9, 7), 255);
    size_t inside = NonZero().size();
    std::vector<uint8_t> thick = draw(5, 0);
    EXPECT_GT(NonZero().size(), std::count_if(thin.begin(), thin.end(), [](uint8_t b) { return b != 0; }));
    // The closing edge (last vertex back to the first) is drawn: the left side's midpoint.
    draw(1, 0);
    EXPECT_EQ(At(5, 8), 255);
    EXPECT_GT(inside, 50u);
    // A count below 1 draws nothing.
    FreeShapeMask(mask_);
    Make(20, 18);
    EXPECT_EQ(RasterizeShape(mask_, tri.data(), 0, 0, 0), 0);
    EXPECT_EQ(RasterizeShape(mask_, tri.data(), -3, 0, 1), 0);
    EXPECT_EQ(NonZero().size(), 0u);
}

TEST_F(ShapeMask, AntialiasingBlendsTheEdgesOnly) {
    auto quad = Fixed({3.3, 2.7, 25.6, 5.1, 21.2, 19.8, 4.9, 16.4});
    for (int aa : {0, 1}) {
        SCOPED_TRACE(aa);
        FreeShapeMask(mask_);
        Make(30, 24);
        ASSERT_EQ(RasterizeShape(mask_, quad.data(), 4, aa, 0), 0);
        std::set<int> values;
        for (uint8_t b : Bytes()) values.insert(b);
        EXPECT_EQ(At(14, 11), 255);
        EXPECT_EQ(At(0, 0), 0);
        if (aa) {
            EXPECT_GT(values.size(), 4u); // intermediate coverages on the edges
        } else {
            EXPECT_EQ(values, (std::set<int>{0, 255}));
        }
    }
}

TEST_F(ShapeMask, SimpleLinesFollowTheirThickness) {
    Make(20, 20);
    EXPECT_EQ(RasterizeShapeSimple(mask_, 2, 2, 15, 9, 0, 300), 0);
    EXPECT_EQ(RasterizeShapeSimple(mask_, 2, 2, 15, 9, 1, -1), 0);
    EXPECT_EQ(NonZero().size(), 0u);
    EXPECT_EQ(RasterizeShapeSimple(mask_, 7, 4, 7, 4, 0, 1), 0);
    EXPECT_EQ(NonZero(), (std::set<std::pair<int, int>>{{7, 4}}));

    auto line = [&](int32_t thickness) {
        FreeShapeMask(mask_);
        Make(20, 20);
        EXPECT_EQ(RasterizeShapeSimple(mask_, 2, 10, 17, 10, 0, thickness), 0);
        return NonZero();
    };
    auto thin = line(1);
    EXPECT_EQ(line(0), thin);
    EXPECT_EQ(thin.size(), 16u);
    auto band = line(5);
    // A band 5 wide with round caps: rows 8..12 along the line, and past both ends.
    for (int y = 8; y <= 12; y++) EXPECT_TRUE(band.count({10, y})) << y;
    EXPECT_FALSE(band.count({10, 14}));
    EXPECT_TRUE(band.count({1, 10}));
    EXPECT_TRUE(band.count({18, 10}));
}

TEST_F(ShapeMask, BadVerticesDrawNothingAndSayWhy) {
    Make(10, 10);
    double bad[][6] = {{0, 0, NAN, 5 * 65536.0, 9 * 65536.0, 0},
                       {0, 0, 4 * 65536.0, INFINITY, 9 * 65536.0, 0},
                       {0, 0, 4 * 65536.0, 5 * 65536.0, 1e12, 0}};
    for (auto &v : bad) {
        EXPECT_EQ(RasterizeShape(mask_, v, 3, 0, 0), ERR_WRONGUSAGE);
        EXPECT_EQ(RasterizeShape(mask_, v, 3, 1, 1), ERR_WRONGUSAGE);
    }
    EXPECT_EQ(NonZero().size(), 0u);
}

TEST_F(ShapeMask, RasteriserErrorsEndTheDrawingQuietly) {
    // Vertices at the edge of the 16.16 range: the rasteriser may refuse them or clip them, but the
    // call returns normally and never writes outside the mask.
    Make(16, 16);
    double far[] = {-2147483648.0, -2147483648.0, 2147483647.0, 0, 0, 2147483647.0};
    EXPECT_EQ(RasterizeShape(mask_, far, 3, 1, 0), 0);
    EXPECT_EQ(RasterizeShape(mask_, far, 3, 0, 7), 0);
    EXPECT_EQ(RasterizeShapeSimple(mask_, INT32_MIN, 3, INT32_MAX, 3, 1, 255), 0);
}

int CountOpenCV(struct dl_phdr_info *info, size_t, void *data) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libopencv_imgproc")) ++*static_cast<int *>(data);
    return 0;
}

bool OpenCVLoaded() {
    int n = 0;
    dl_iterate_phdr(CountOpenCV, &n);
    return n > 0;
}

// Whether the module is loaded depends on what ran before in the process: these tests run their
// body in a fresh copy of the test program (marked by an environment variable) and expect it to
// pass there.
constexpr const char *kFreshProcess = "KS_TEST_FRESH_PROCESS";

bool InFreshProcess() { return std::getenv(kFreshProcess) != nullptr; }

void RunInFreshProcess() {
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kFreshProcess, "1", 1);
        execl("/proc/self/exe", "ks_tests_gfx", filter.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed in its own process (its output is above)";
}

TEST(ShapeMaskModule, OpenCVIsLoadedWithTheFirstShapeOnly) {
    if (!InFreshProcess()) return RunInFreshProcess();
    SetShapeMaskModuleFolder(KS_TEST_BINARY_DIR);
    EXPECT_FALSE(OpenCVLoaded());
    shapemaskinfo *m = nullptr;
    CreateShapeMask(4, 4, &m, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(OpenCVLoaded()); // a mask alone does not need it
    EXPECT_EQ(RasterizeShapeSimple(m, 0, 0, 3, 3, 0, 1), 0);
    EXPECT_TRUE(OpenCVLoaded());
    EXPECT_EQ(m->pixels[0], 255);
    FreeShapeMask(m);
}

TEST(ShapeMaskModule, AMissingModuleDrawsNothingAndSaysSo) {
    if (!InFreshProcess()) return RunInFreshProcess();
    SetShapeMaskModuleFolder("/nonexistent-folder");
    shapemaskinfo *m = nullptr;
    CreateShapeMask(4, 4, &m, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    double v[] = {0, 0, 3 * 65536.0, 0, 0, 3 * 65536.0};
    EXPECT_EQ(RasterizeShape(m, v, 3, 0, 0), ERR_OPENLIB);
    EXPECT_EQ(RasterizeShapeSimple(m, 0, 0, 3, 3, 0, 1), ERR_OPENLIB);
    for (int i = 0; i < 16; i++) EXPECT_EQ(m->pixels[i], 0);
    FreeShapeMask(m);
    EXPECT_FALSE(OpenCVLoaded());
}

} // namespace
