// The 32-bit pixel kernels on a 1920x1080 picture, each beside pixman doing the same operation on the
// same memory; at the end the ratio of the two times (ours / pixman, lower is better).
//   copy       CopyPixels32           pixman_blt
//   fill       FillPixels32           pixman_fill
//   composite  CompositePixels32      OVER of an opaque x8r8g8b8 source through an a8 mask
//   yuv        ConvertYUVToRGB        SRC from a yv12 image
//   scale      ScalePixels            SRC through a scaling transform (nearest or bilinear filter)
//              to 1280x720 and 2560x1440
//   affine     TransformPixels        SRC through a 30-degree rotation (nearest or bilinear filter),
//              the whole bounding box of the turned picture (pixman also clears its corners)
#include "gfx/kernels/composite.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/scalepixels.h"
#include "gfx/kernels/transformpixels.h"
#include "gfx/kernels/yuv.h"
#include "gfx/transformbitmap.h"

#include "peer_ratios.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows are packed everywhere below, so a row is kWidth pixels or kWidth * 4 bytes long, depending
// on the unit a call takes. Both sizes must stay even for the half-size chroma planes, and the
// width a multiple of 4, because pixman wants the stride of the 8-bit mask in whole 32-bit words.
constexpr int kWidth = 1920, kHeight = 1080;

// The vector owns the pixels and starts zeroed, so a destination's memory has already been written
// once before the timed loop begins.
struct picture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t{kWidth} * kHeight);
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(pixels.data()); }
    // The pixman image only borrows the vector's memory: the caller must unref it, and the picture
    // has to outlive it. The stride here is in bytes.
    pixman_image_t *image(pixman_format_code_t format = PIXMAN_x8r8g8b8) {
        return pixman_image_create_bits(format, kWidth, kHeight, pixels.data(), kWidth * 4);
    }
};

// A fixed seed gives our kernel and pixman identical pixels. The top byte is forced to 0xFF, so
// each pixel is opaque whichever way a kernel treats that byte.
picture Noise(uint32_t seed) {
    picture p;
    std::mt19937 rng(seed);
    for (auto &v : p.pixels) v = rng() | 0xFF000000u;
    return p;
}

// Alpha planes: "ramp" holds every value in every row (no pixel can be skipped or copied whole);
// "shape" is a disc with an anti-aliased rim, mostly 0 and 255 as drawn images are.
std::vector<uint8_t> AlphaPlane(bool shape) {
    std::vector<uint8_t> a(size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            uint8_t v;
            if (shape) {
                // Distance outside a circle of radius 450 around the centre; negative within the
                // disc.
                double d = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0) - 450.0;
                // The rim falls by 63 a pixel: d = 1 gives 192, d = 2 gives 129, and just below 4
                // about 3 is left. The cut at 4 keeps the value from going negative, which must
                // not be converted to an unsigned byte.
                v = d <= 0 ? 255 : d >= 4 ? 0 : static_cast<uint8_t>(255 - d * 63);
            } else {
                // The sum wraps at 256, so x = 200, y = 100 gives 44. A row of 1920 pixels runs
                // through the full range seven and a half times.
                v = static_cast<uint8_t>(x + y);
            }
            a[size_t{static_cast<size_t>(y)} * kWidth + x] = v;
        }
    }
    return a;
}

// Counts destination bytes, 8,294,400 for each pass over a full picture. Call it after the timed
// loop, when the iteration count is final. The scaling and affine benchmarks count their own bytes
// because their destinations have other sizes.
void SetBytes(benchmark::State &state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

void BM_Copy_Ours(benchmark::State &state) {
    picture src = Noise(1), dst;
    // Filled by position, so the values must follow the declaration order of copypixelsinfo.
    copypixelsinfo c{src.bytes(), dst.bytes(), 0, 0, 0, 0, kWidth, kHeight, kWidth, kWidth};
    for (auto _ : state) {
        CopyPixels32(&c);
        // Makes the compiler treat the written pixels as observed; nothing here reads dst, so the
        // stores could otherwise count as dead.
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Copy_Pixman(benchmark::State &state) {
    picture src = Noise(1), dst;
    for (auto _ : state) {
        // pixman_blt takes its strides in 32-bit words, unlike pixman_image_create_bits, which
        // takes bytes. The two 32s are bits per pixel.
        pixman_blt(src.pixels.data(), dst.pixels.data(), kWidth, kWidth, 32, 32, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Fill_Ours(benchmark::State &state) {
    picture dst;
    for (auto _ : state) {
        FillPixels32(dst.bytes(), kWidth, 0, 0, kWidth, kHeight, 0x00336699);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Fill_Pixman(benchmark::State &state) {
    picture dst;
    for (auto _ : state) {
        // The stride is in 32-bit words here too, and the colour must stay the same as in
        // BM_Fill_Ours.
        pixman_fill(dst.pixels.data(), kWidth, 32, 0, 0, kWidth, kHeight, 0x00336699);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Composite_Ours(benchmark::State &state) {
    picture src = Noise(2), dst = Noise(3);
    // Argument 0 selects the ramp, 1 the disc.
    std::vector<uint8_t> alpha = AlphaPlane(state.range(0) != 0);
    // Zeroes the fields that are not set below.
    compositeinfo c{};
    c.source = src.bytes();
    c.sourcerowlength = c.destrowlength = kWidth;
    c.destination = dst.bytes();
    c.width = kWidth;
    c.height = kHeight;
    c.alpha = alpha.data();
    c.alphabytesperrow = kWidth;
    c.pixelformat = PIXFMT_ARGB32;
    // The destination is not restored between iterations, here or in the pixman twin, so later
    // passes blend onto the earlier result. Restoring it inside the loop would add a copy to the
    // measured time.
    for (auto _ : state) {
        CompositePixels32(&c);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Composite_Pixman(benchmark::State &state) {
    picture src = Noise(2), dst = Noise(3);
    std::vector<uint8_t> alpha = AlphaPlane(state.range(0) != 0);
    pixman_image_t *s = src.image(), *d = dst.image();
    // The mask has one byte per pixel, so its stride is kWidth bytes, not kWidth * 4. The cast is
    // only there because pixman takes all pixel memory as 32-bit words.
    pixman_image_t *m = pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t *>(alpha.data()), kWidth);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(m);
    pixman_image_unref(d);
    pixman_image_unref(s);
    SetBytes(state);
}

// One frame in the yv12 layout (Y, then Cr, then Cb); our kernel reads the same three planes.
struct yuvframe {
    // 2,073,600 bytes of Y, then two chroma planes of 960x540, 518,400 bytes each: 3,110,400 in
    // all. Cr therefore starts at 2,073,600 and Cb at 2,592,000.
    std::vector<uint8_t> data = std::vector<uint8_t>(size_t{kWidth} * kHeight * 3 / 2);
    yuvframe() {
        std::mt19937 rng(5);
        for (auto &v : data) v = static_cast<uint8_t>(rng());
    }
    const uint8_t *y() const { return data.data(); }
    const uint8_t *cr() const { return data.data() + size_t{kWidth} * kHeight; }
    const uint8_t *cb() const { return cr() + size_t{kWidth} * kHeight / 4; }
};

void BM_Yuv_Ours(benchmark::State &state) {
    yuvframe f;
    picture dst;
    // Our kernel is handed Cb before Cr, the reverse of their order in memory; passing them in
    // storage order would swap the two colour channels.
    const uint8_t *planes[3] = {f.y(), f.cb(), f.cr()};
    const int32_t pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
    yuvframeinfo info{planes, pitches, dst.bytes(), kWidth,        kHeight,
                      kWidth, kHeight, kWidth,      PIXFMT_ARGB32, 4};
    for (auto _ : state) {
        ConvertYUVToRGB(&info);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_Yuv_Pixman(benchmark::State &state) {
    yuvframe f;
    picture dst;
    // pixman gets one pointer and the luma stride and works out the chroma planes from them, so
    // the three planes must lie back to back in a single buffer.
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_yv12, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t *>(f.data.data()), kWidth);
    pixman_image_t *d = dst.image();
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(s);
    SetBytes(state);
}

// Scaling: range(0) 0 nearest, 1 bilinear; range(1) the destination width (16:9).
struct scaletarget {
    int32_t width, height;
    std::vector<uint32_t> pixels;
    // Members are initialised in declaration order, so width and height must stay declared before
    // pixels. A width of 1280 gives 1280 * 9 / 16 = 720; one that is not a multiple of 16 would
    // have its height rounded down.
    explicit scaletarget(int32_t w) : width(w), height(w * 9 / 16), pixels(size_t(width) * height) {}
};

void BM_Scale_Ours(benchmark::State &state) {
    picture src = Noise(6);
    scaletarget dst(static_cast<int32_t>(state.range(1)));
    // The tables have one entry more than the destination has columns or rows, 1281 and 721 for
    // 1280x720. They are allocated here so that the loop does not time the allocation.
    std::vector<int32_t> columns(dst.width + 1), rows(dst.height + 1);
    scalepixelsinfo s{};
    s.source = src.bytes();
    s.destination = reinterpret_cast<uint8_t *>(dst.pixels.data());
    s.sourcewidth = kWidth, s.sourceheight = kHeight, s.destwidth = dst.width, s.destheight = dst.height;
    s.sourcerowlength = kWidth, s.destrowlength = dst.width;
    s.smooth = static_cast<int32_t>(state.range(0));
    s.pixelformat = PIXFMT_ARGB32;
    s.bytesperpixel = 4;
    s.columntable = columns.data();
    s.rowtable = rows.data();
    for (auto _ : state) {
        ScalePixels(&s);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * dst.width * dst.height * 4);
}

// pixman's SRC composite of a transformed picture into dest (width x height words), timed.
void RunPixmanTransformed(benchmark::State &state, picture &src, uint32_t *dest, int32_t width,
                          int32_t height, const pixman_transform_t &t, bool pad) {
    pixman_image_t *s = src.image();
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, dest, width * 4);
    pixman_image_set_transform(s, &t);
    // The filter comes from range(0), so each benchmark that calls this must register the filter
    // choice as its first argument.
    pixman_image_set_filter(s, state.range(0) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Bilinear sampling at the border reaches past the source. PAD repeats the edge pixels there;
    // without it pixman reads transparent black, which would darken the edges of a scaled picture.
    if (pad) pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, width, height);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(d);
    pixman_image_unref(s);
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 4);
}

void BM_Scale_Pixman(benchmark::State &state) {
    picture src = Noise(6);
    scaletarget dst(static_cast<int32_t>(state.range(1)));
    pixman_transform_t t;
    // pixman's transform leads from destination to source, so the factors are source over
    // destination: 1920 / 1280 = 1.5 to shrink, 1920 / 2560 = 0.75 to enlarge. Both are exact in
    // 16.16 fixed point.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kWidth) / dst.width),
                                pixman_double_to_fixed(double(kHeight) / dst.height));
    RunPixmanTransformed(state, src, dst.pixels.data(), dst.width, dst.height, t, true);
}

// Affine: range(0) 0 nearest, 1 bilinear. The picture turned by 30 degrees into its bounding box.
struct turned {
    matrix2dinfo m{};
    int32_t width = 0, height = 0;
    double minx = 0, miny = 0;
    std::vector<uint32_t> pixels;
    // The order matters: the matrix gives the bounds, and the bounds give the buffer size. Before
    // rounding, the box is 1920 cos 30 + 1080 sin 30 = about 2203 wide and 1920 sin 30 + 1080 cos
    // 30 = about 1895 high.
    turned() {
        InitTransformMatrix(&m, 0, 0, 0, 0, 1, 1, 30);
        GetMatrixBounds(&m, kWidth, kHeight, &width, &height, &minx, &miny);
        pixels.resize(size_t(width) * height);
    }
};

void BM_Affine_Ours(benchmark::State &state) {
    picture src = Noise(7);
    turned dst;
    // The forward map, source to destination. Subtracting the box's minimum moves the turned
    // picture's leftmost and topmost points to 0, so that it fits the buffer.
    const double transform[6] = {dst.m.a, dst.m.b, dst.m.c, dst.m.d, -dst.minx, -dst.miny};
    transformpixelsinfo t{};
    t.source = src.bytes(), t.destination = reinterpret_cast<uint8_t *>(dst.pixels.data());
    t.width = kWidth, t.height = kHeight, t.sourcerowlength = kWidth;
    t.destwidth = dst.width, t.destheight = dst.height, t.destrowlength = dst.width;
    t.transform = transform, t.smooth = static_cast<int32_t>(state.range(0));
    t.pixelformat = PIXFMT_ARGB32, t.bytesperpixel = 4;
    for (auto _ : state) {
        TransformPixels(&t);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * dst.width * dst.height * 4);
}

void BM_Affine_Pixman(benchmark::State &state) {
    picture src = Noise(7);
    turned dst;
    // pixman maps destination points to source points: the inverse of the turn and its offset.
    const matrix2dinfo &m = dst.m;
    // For a pure turn the determinant is cos² + sin² = 1; dividing by it keeps the inverse right
    // if the matrix in turned ever gains a scale.
    const double det = m.a * m.d - m.b * m.c, tx = -dst.minx, ty = -dst.miny;
    // Solves x' = a x + c y + tx, y' = b x + d y + ty for x and y. The offsets must be the ones
    // BM_Affine_Ours passes, or the two sides would draw different parts of the picture.
    const double inverse[3][3] = {{m.d / det, -m.c / det, (m.c * ty - m.d * tx) / det},
                                  {-m.b / det, m.a / det, (m.b * tx - m.a * ty) / det},
                                  {0, 0, 1}};
    pixman_transform_t t;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) t.matrix[r][c] = pixman_double_to_fixed(inverse[r][c]);
    // No padding: destination pixels outside the turned source have to come out empty, not smeared
    // with its edge pixels.
    RunPixmanTransformed(state, src, dst.pixels.data(), dst.width, dst.height, t, false);
}

BENCHMARK(BM_Copy_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy_Pixman)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill_Pixman)->Unit(benchmark::kMicrosecond);
// Both halves of a pair need the same arguments, so that each of our runs has a pixman run doing
// the same work.
BENCHMARK(BM_Composite_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Composite_Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuv_Pixman)->Unit(benchmark::kMicrosecond);
// The product makes four runs: nearest and bilinear, each at both widths.
BENCHMARK(BM_Scale_Ours)->ArgsProduct({{0, 1}, {1280, 2560}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scale_Pixman)->ArgsProduct({{0, 1}, {1280, 2560}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Affine_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Affine_Pixman)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

// The capitalised word is the ending that the peer benchmarks' names carry, so keep it in step
// with the BM_ names above.
int main(int argc, char **argv) { return peerratios::RunWithRatios(argc, argv, "Pixman", "pixman"); }
