// The path renderer without a display: renderings handed back as bitmap sets, measured planes, the
// engines' plane sizes, and lists of paths composed at one transform.
#include "draw/shapes/drawstyle.h"
#include "draw/vector/pathrender.h"
#include "gfx/kernels/pixelformat.h"
#include "text/fonts/freetypefont.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

pathvalueinfo I(int32_t v) { return {PATHVALUE_INT, v, 0, nullptr, 0}; }
pathvalueinfo D(double v) { return {PATHVALUE_DOUBLE, 0, v, nullptr, 0}; }

// The pixels of a rendering: alpha and colour per pixel.
struct pixels {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> alpha;
    std::vector<uint32_t> rgb;
    // Coordinates count from the rendering's top left corner, not from the path's origin, and are
    // not checked against the size.
    uint8_t A(int32_t x, int32_t y) const { return alpha[static_cast<size_t>(y) * width + x]; }
    uint32_t C(int32_t x, int32_t y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// Copies both planes into plain arrays. A set without an alpha plane reads as fully opaque and one
// without colours as black, and a failed lock gives the same values. The width and height must not
// exceed those of the set.
pixels Read(const bitmapset &set, int32_t w, int32_t h) {
    pixels p;
    p.width = w, p.height = h;
    p.alpha.assign(static_cast<size_t>(w) * h, 255);
    p.rgb.assign(static_cast<size_t>(w) * h, 0);
    if (set.alpha) {
        uint8_t *plane = nullptr;
        uint32_t bpr = 0;
        uintptr_t lk = LockPlanePixels(set.alpha, &plane, &bpr, 0);
        for (int32_t y = 0; lk && y < h; y++)
            for (int32_t x = 0; x < w; x++) p.alpha[static_cast<size_t>(y) * w + x] = plane[y * bpr + x];
        if (lk) UnlockPlanePixels(lk);
    }
    bitmaplockinfo lk{};
    if (set.rgb && LockBitmapPixels(set.rgb, LOCKF_READONLY, &lk)) {
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint32_t v = 0;
                // The row length counts pixels, not bytes, so it is scaled together with x: with
                // rows of 64 pixels of 4 bytes, pixel (3, 2) starts at (2 * 64 + 3) * 4 = 524. The
                // copy is capped at the 4 bytes that v can hold.
                std::memcpy(&v, lk.pixels + (static_cast<size_t>(y) * lk.rowlength + x) * lk.bytesperpixel,
                            std::min<uint32_t>(lk.bytesperpixel, 4));
                // The top byte is masked off so that results compare directly with plain RGB
                // values.
                p.rgb[static_cast<size_t>(y) * w + x] = ConvertPixelToColor(v, lk.pixelformat, 0) & 0xFFFFFFu;
            }
        UnlockBitmapPixels(&lk);
    }
    return p;
}

class PathRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitDrawStyle(), 0);
        ASSERT_EQ(InitFreeType(), 0);
    }
    void TearDown() override {
        FreeAllPaths();
        FreeDrawBuffers();
    }
    // The checks here are EXPECT because googletest's ASSERT macros only work in functions
    // returning void. After a failed NewPath the result is null.
    patharrayinfo *NewBoxPath(int32_t number, double x, double y, double w, double h) {
        ksidinfo id{number, nullptr};
        patharrayinfo *path = nullptr;
        EXPECT_EQ(NewPath(&id, 0, &path), 0);
        pathvalueinfo v[8] = {D(x), D(y), D(w), D(h), I(0), I(0), I(0), I(0)};
        EXPECT_EQ(AppendPathItem(&id, PATHITEM_BOX, v, 8), 0);
        return path;
    }
    // The request borrows the path's items, so nothing may be appended to the path before
    // rendering: growth could move the buffer. The style is a copy, and changing its fill leaves
    // the path's own style alone.
    pathrenderinfo Request(const patharrayinfo *path, uint32_t color) {
        pathrenderinfo rq{};
        rq.items = path->items, rq.capacity = path->capacity;
        rq.style = *path->style;
        rq.style.drawstyle.fillstyle = FILLCOLOR;
        rq.style.drawstyle.formstyle = FORMSTYLE_ANTIALIAS;
        rq.color = color;
        return rq;
    }
    // A null matrix means the identity. The output is reset first, so a set from an earlier call
    // must be deleted before the same output is used again; the caller deletes the new one too.
    int Render(pathrenderinfo *rq, const double *m, pathrenderoutput *out) {
        drawtransforminfo tf{};
        tf.matrix = m ? matrix2dinfo{m[0], m[1], m[2], m[3]} : matrix2dinfo{1, 0, 0, 1};
        *out = pathrenderoutput{};
        out->keepcurrent = 1;
        return RenderPath(nullptr, nullptr, nullptr, 0, 0, rq, 1, &tf, nullptr, 0, out, 0);
    }
};

TEST_F(PathRenderTest, AFilledBoxKeepsItsCoordinates) {
    patharrayinfo *path = NewBoxPath(1, 50, 20, 30, 10);
    pathrenderinfo rq = Request(path, 0x00FF0000);
    pathrenderoutput out;
    ASSERT_EQ(Render(&rq, nullptr, &out), 0);
    // The box's position comes back in x and y, while the planes cover just its 30 x 10 pixels.
    // Point (65, 25) of the path is therefore read at (15, 5).
    EXPECT_EQ(out.x, 50);
    EXPECT_EQ(out.y, 20);
    EXPECT_EQ(out.width, 30);
    EXPECT_EQ(out.height, 10);
    pixels p = Read(out.set, out.width, out.height);
    EXPECT_EQ(p.A(0, 0), 255);
    EXPECT_EQ(p.A(29, 9), 255);
    EXPECT_EQ(p.C(15, 5), 0xFF0000u);
    DeleteBitmapSet(&out.set);
}

TEST_F(PathRenderTest, AListPlacesEachPathAndComposesThem) {
    patharrayinfo *a = NewBoxPath(1, 0, 0, 40, 20);
    patharrayinfo *b = NewBoxPath(2, 0, 0, 10, 10);
    // Local copies of the styles, which the list entries point to; they have to outlive every
    // RenderPathList call below.
    pathstyleinfo sa = *a->style, sb = *b->style;
    sa.drawstyle.fillstyle = sb.drawstyle.fillstyle = FILLCOLOR;
    pathlistentry list[2] = {{a->items, a->capacity, &sa, 0x000000FF, nullptr, 0, 0},
                             {b->items, b->capacity, &sb, 0x0000FF00, nullptr, 15, 5}};
    bitmapset set{};
    int32_t x = -1, y = -1, w = 0, h = 0;
    ASSERT_EQ(RenderPathList(list, 2, nullptr, &set, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    pixels p = Read(set, w, h);
    EXPECT_EQ(p.C(2, 2), 0x0000FFu);
    // The second box is moved by (15, 5) and covers x 15 to 24 and y 5 to 14. Pixel (20, 10) lies
    // in both boxes and shows the later entry; (30, 10) lies only in the first.
    EXPECT_EQ(p.C(20, 10), 0x00FF00u);
    EXPECT_EQ(p.C(30, 10), 0x0000FFu);
    DeleteBitmapSet(&set);
    // A quarter turn: the 40 x 20 list becomes 20 x 40.
    const double turn[4] = {0, 1, -1, 0};
    ASSERT_EQ(RenderPathList(list, 2, turn, &set, &x, &y, &w, &h), 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 40);
    // Each call stores a new set in the same variable, so the previous one is deleted first.
    DeleteBitmapSet(&set);
    // Top byte 255: the path is not seen.
    list[1].color = 0xFF00FF00;
    ASSERT_EQ(RenderPathList(list, 2, nullptr, &set, &x, &y, &w, &h), 0);
    p = Read(set, w, h);
    // This pixel was green in the first rendering; now the first box shows through.
    EXPECT_EQ(p.C(20, 10), 0x0000FFu);
    DeleteBitmapSet(&set);
}

} // namespace
