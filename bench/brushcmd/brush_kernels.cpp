// The kernels behind BlurBrush, SwirlBrush, PerspectiveDistortBrush (smooth), ScaleBrush (smooth, to
// 2560x1440) and RotateBrush (30 degrees), called in-process on a 1920x1080 ARGB picture with the
// parameters the applets of bench/brushcmd/run.sh give the commands. Each run works on a fresh copy
// (not timed). Prints the median milliseconds of the runs.
// Usage: ks_brushcmd_kernels blur|swirl|perspective|scale|rotate [RUNS]
#include "gfx/bitmap.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/displace.h"
#include "gfx/effects/distort.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The same perspective as the applet: the top edge pulled in by a fifth on each side.
const double kPerspective[16] = {0, 0, 384, 0, 1920, 0, 1536, 0, 1920, 1080, 1920, 1080, 0, 1080, 0, 1080};

bitmapinfo *MakePicture() {
    bitmapinfo *b = CreateRGBBitmap(kWidth, kHeight, 0, nullptr);
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, 0, &lock)) std::exit(2);
    for (int y = 0; y < kHeight; y++) {
        auto *row = reinterpret_cast<uint32_t *>(lock.pixels) + size_t(y) * lock.rowlength;
        for (int x = 0; x < kWidth; x++)
            row[x] = uint32_t(x * 255 / kWidth) << 16 | uint32_t(y * 255 / kHeight) << 8 | 0x40;
    }
    UnlockBitmapPixels(&lock);
    return b;
}

int RunKernel(const std::string &op, bitmapinfo *b) {
    bitmapset made{};
    int32_t w = 0, h = 0;
    int error = 0;
    if (op == "blur") {
        error = ConvolveBitmap(CONVOLVE_BLUR, b, nullptr, kWidth, kHeight, nullptr, 3, 1);
    } else if (op == "swirl") {
        error = SwirlBitmap(b, nullptr, nullptr, kWidth, kHeight, 180);
    } else if (op == "perspective") {
        error = DistortBitmapSet(b, nullptr, nullptr, nullptr, kWidth, kHeight, DISTORT_PERSPECTIVE, 16,
                                 kPerspective, 1, -1, &made, &w, &h);
    } else if (op == "scale") {
        error = ScaleBitmapSet(b, nullptr, nullptr, nullptr, 0, 0, kWidth, kHeight, 2560, 1440, 1, &made);
    } else if (op == "rotate") {
        matrix2dinfo m{};
        InitTransformMatrix(&m, 0, 0, 0, 0, 1.0, 1.0, 30);
        error = TransformBitmapSet(b, nullptr, nullptr, nullptr, 0, 0, kWidth, kHeight, &m, 0, -1, nullptr,
                                   &made.rgb, &made.mask, &made.alpha, &made.chunky, &w, &h);
    } else {
        return -1;
    }
    DeleteBitmapSet(&made);
    return error;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s blur|swirl|perspective|scale|rotate [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string op = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bitmapinfo *picture = MakePicture();
    std::vector<double> ms;
    // One run first, not counted: the allocator settles on reusing the scratch memory, as it has in
    // a player that has made brushes before.
    for (int i = -1; i < runs; i++) {
        const bitmapset source{picture, nullptr, nullptr, nullptr, nullptr};
        bitmapset copy{};
        if (CopyBitmapRegion(&source, 0, 0, kWidth, kHeight, &copy)) return 2;
        const auto start = std::chrono::steady_clock::now();
        if (RunKernel(op, copy.rgb) != 0) return 3;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        DeleteBitmapSet(&copy);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f\n", ms[ms.size() / 2]);
    DeleteRGBBitmap(picture);
    return 0;
}
