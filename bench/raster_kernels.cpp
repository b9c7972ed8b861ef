// The raster kernels on a 3840x2160 picture, each beside OpenCV's imgproc doing the same job; at the
// end the ratio of the two times (ours / OpenCV, lower is better).
//   fill maze    FloodFillGeneric (seed colour) and FloodFillPixels8 (boundary) of the open corridors
//                of a maze of 1-pixel corridors   cv::floodFill, 4-connected, exact value
//   fill open    the same on a picture of one value, a single region
//   polygon      FillPolygonMask of a 1000-vertex star into a 1-bit mask
//                                                 cv::fillPoly into an 8-bit matrix, 8-connected
//   lines        10,000 anti-aliased lines between random points: DrawLinePixels into ARGB32 pixels
//                                                 cv::line with LINE_AA into an 8-bit 4-channel matrix
// Fills run back and forth between two values on the same picture, so each run fills the same
// region without a reset.
#include "gfx/kernels/pixelformat.h"
#include "gfx/raster/floodfill.h"
#include "gfx/raster/plotter.h"
#include "gfx/raster/polygonmask.h"

#include "peer_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 3840, kHeight = 2160;

// Corridors on odd rows and columns: each cell opens to the north or the west, a tree through every
// cell, so the region of the seed (1, 1) is the whole maze.
std::vector<uint8_t> Maze() {
    std::vector<uint8_t> px(size_t{kWidth} * kHeight, 1);
    std::mt19937 rng(3);
    auto at = [&](int x, int y) -> uint8_t & { return px[static_cast<size_t>(y) * kWidth + x]; };
    for (int y = 1; y < kHeight - 1; y += 2)
        for (int x = 1; x < kWidth - 1; x += 2) {
            at(x, y) = 0;
            if (y > 1 && (x == 1 || rng() & 1))
                at(x, y - 1) = 0;
            else if (x > 1)
                at(x - 1, y) = 0;
        }
    return px;
}

std::vector<uint8_t> Picture(int kind) {
    return kind == 0 ? Maze() : std::vector<uint8_t>(size_t{kWidth} * kHeight, 0);
}

// seedmode: the seed-colour fill; else the boundary fill with border value 1.
void RunOurFill(benchmark::State &state, bool seedmode) {
    std::vector<uint8_t> px = Picture(static_cast<int>(state.range(0)));
    floodfillinfo f{};
    f.pixels = px.data();
    f.width = kWidth, f.height = kHeight, f.rowlength = kWidth, f.bytesperpixel = 1;
    f.border = 1;
    f.seedmode = seedmode;
    uint32_t value = 7;
    for (auto _ : state) {
        f.fill = value;
        FloodFillPixels8(&f, 1, 1);
        value ^= 7;
    }
}
void BM_FillSeed_Ours(benchmark::State &state) { RunOurFill(state, true); }
void BM_FillBorder_Ours(benchmark::State &state) { RunOurFill(state, false); }

void RunOpenCVFill(benchmark::State &state) {
    std::vector<uint8_t> px = Picture(static_cast<int>(state.range(0)));
    cv::Mat m(kHeight, kWidth, CV_8UC1, px.data());
    int value = 7;
    for (auto _ : state) {
        cv::floodFill(m, cv::Point(1, 1), cv::Scalar(value), nullptr, cv::Scalar(0), cv::Scalar(0), 4);
        value ^= 7;
    }
}
void BM_FillSeed_OpenCV(benchmark::State &state) { RunOpenCVFill(state); }
void BM_FillBorder_OpenCV(benchmark::State &state) { RunOpenCVFill(state); }

// A star of 500 points (1000 vertices) around the middle of the picture.
std::vector<int32_t> Star() {
    std::vector<int32_t> v;
    for (int i = 0; i < 1000; i++) {
        double a = i * 2 * 3.14159265358979 / 1000, r = i % 2 ? 300 : 1050;
        v.push_back(kWidth / 2 + static_cast<int32_t>(std::lround(r * std::cos(a))));
        v.push_back(kHeight / 2 + static_cast<int32_t>(std::lround(r * std::sin(a))));
    }
    return v;
}

void BM_Polygon_Ours(benchmark::State &state) {
    std::vector<int32_t> v = Star();
    std::vector<uint8_t> mask(size_t{kWidth / 8} * kHeight, 0);
    for (auto _ : state) FillPolygonMask(mask.data(), kWidth / 8, kHeight, v.data(), 1000);
}

void BM_Polygon_OpenCV(benchmark::State &state) {
    std::vector<int32_t> v = Star();
    std::vector<cv::Point> pts;
    for (size_t i = 0; i < v.size(); i += 2) pts.emplace_back(v[i], v[i + 1]);
    cv::Mat m(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    const cv::Point *p = pts.data();
    int n = static_cast<int>(pts.size());
    for (auto _ : state) cv::fillPoly(m, &p, &n, 1, cv::Scalar(255), cv::LINE_8, 0);
}

std::vector<int32_t> LineEnds() {
    std::mt19937 rng(7);
    std::vector<int32_t> v;
    for (int i = 0; i < 10000; i++) {
        v.push_back(static_cast<int32_t>(rng() % kWidth));
        v.push_back(static_cast<int32_t>(rng() % kHeight));
        v.push_back(static_cast<int32_t>(rng() % kWidth));
        v.push_back(static_cast<int32_t>(rng() % kHeight));
    }
    return v;
}

void BM_Lines_Ours(benchmark::State &state) {
    std::vector<int32_t> ends = LineEnds();
    std::vector<uint32_t> px(size_t{kWidth} * kHeight, 0xFF000000);
    plotpixelinfo info{};
    info.pixels = reinterpret_cast<uint8_t *>(px.data());
    info.rowlength = kWidth;
    info.bytesperpixel = 4;
    info.pixelformat = PIXFMT_ARGB32;
    info.colourpixel = 0x00FF8000;
    info.red = 255, info.green = 128, info.blue = 0;
    info.opacity = 255;
    info.linewidth = 1;
    // The second pixel of a step may fall one past the picture: clip to it.
    info.clipon = 1;
    info.clipwidth = kWidth, info.clipheight = kHeight;
    for (auto _ : state)
        for (size_t i = 0; i < ends.size(); i += 4)
            DrawLinePixels(&info, ends[i], ends[i + 1], ends[i + 2], ends[i + 3]);
}

void BM_Lines_OpenCV(benchmark::State &state) {
    std::vector<int32_t> ends = LineEnds();
    cv::Mat m(kHeight, kWidth, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    for (auto _ : state)
        for (size_t i = 0; i < ends.size(); i += 4)
            cv::line(m, cv::Point(ends[i], ends[i + 1]), cv::Point(ends[i + 2], ends[i + 3]),
                     cv::Scalar(0, 128, 255, 0), 1, cv::LINE_AA);
}

// Argument 0: the maze, 1: the open picture.
BENCHMARK(BM_FillSeed_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSeed_OpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBorder_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillBorder_OpenCV)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Polygon_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Polygon_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_OpenCV)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return peerratios::RunWithRatios(argc, argv, "OpenCV", "OpenCV"); }
