// The image effects on a 1920x1080 ARGB32 picture, each beside OpenCV's imgproc doing the same
// operation on an 8-bit 4-channel matrix; at the end the ratio of the two times (ours / OpenCV,
// lower is better).
//   blur      ConvolvePixels 'b', radius 5, sigma 2 (k = 11)   GaussianBlur 11x11, sigma 2, replicated borders
//   sharpen   ConvolvePixels 's', radius 1, sigma 1 (3x3)      filter2D with the same weights, replicated
//   emboss    ConvolvePixels 'e', radius 1, sigma 1 (3x3)      filter2D with the same weights, replicated
//   grey      ConvertPixelsToGray32                            cvtColor BGRA to GRAY
//   gamma     ApplyGammaPixels32, 2.2 on every channel         LUT with the same table
//   modulate  ModulatePixels32, 110 % lightness, 80 % saturation, 120 % hue
//                                                              cvtColor BGR to HLS, multiply, HLS to BGRA
// Ours work in place, so the picture is put back before each run with the timer stopped.
#include "gfx/effects/colorpixels.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/tone.h"
#include "gfx/kernels/pixelformat.h"

#include "peer_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Smooth gradients with some noise, like a photograph more than like pure noise.
const std::vector<uint32_t> &Source() {
    static const std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t{kWidth} * kHeight);
        std::mt19937 rng(1);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                auto ch = [&](int base) { return uint32_t(std::clamp(base + int(rng() % 17) - 8, 0, 255)); };
                v[size_t(y) * kWidth + x] = 0xFF000000u | ch(x * 255 / kWidth) << 16 |
                                            ch(y * 255 / kHeight) << 8 |
                                            ch((x + y) * 255 / (kWidth + kHeight));
            }
        return v;
    }();
    return px;
}

cv::Mat SourceMat() {
    return cv::Mat(kHeight, kWidth, CV_8UC4, const_cast<uint32_t *>(Source().data())).clone();
}

// Runs kernel(pixels) on a fresh copy of the picture each time.
template <typename Kernel>
void RunOurs(benchmark::State &state, Kernel kernel) {
    std::vector<uint32_t> px = Source();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(px.data(), Source().data(), px.size() * 4);
        state.ResumeTiming();
        kernel(reinterpret_cast<uint8_t *>(px.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

template <typename Peer>
void RunPeer(benchmark::State &state, Peer peer) {
    cv::setNumThreads(1); // ours run on one thread too
    cv::Mat src = SourceMat(), dst;
    for (auto _ : state) {
        peer(src, dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void Convolve(uint8_t *px, int32_t kind, double radius, double sigma) {
    convolveinfo c{px, kWidth, kHeight, kWidth, PIXFMT_ARGB32, 4, nullptr, 0, radius, sigma, kind};
    ConvolvePixels(&c);
}

cv::Mat SquareKernel(int32_t kind, int32_t k, double sigma) {
    cv::Mat m(k, k, CV_64F);
    MakeSquareWeights(kind, k, sigma, m.ptr<double>());
    return m;
}

void BM_Blur_Ours(benchmark::State &s) {
    RunOurs(s, [](uint8_t *px) { Convolve(px, CONVOLVE_BLUR, 5, 2); });
}
void BM_Blur_OpenCV(benchmark::State &s) {
    RunPeer(s, [](const cv::Mat &a, cv::Mat &b) {
        cv::GaussianBlur(a, b, cv::Size(11, 11), 2, 2, cv::BORDER_REPLICATE);
    });
}
void BM_Sharpen_Ours(benchmark::State &s) {
    RunOurs(s, [](uint8_t *px) { Convolve(px, CONVOLVE_SHARPEN, 1, 1); });
}
void BM_Sharpen_OpenCV(benchmark::State &s) {
    const cv::Mat k = SquareKernel(CONVOLVE_SHARPEN, 3, 1);
    RunPeer(s, [&](const cv::Mat &a, cv::Mat &b) {
        cv::filter2D(a, b, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    });
}
void BM_Emboss_Ours(benchmark::State &s) {
    RunOurs(s, [](uint8_t *px) { Convolve(px, CONVOLVE_EMBOSS, 1, 1); });
}
void BM_Emboss_OpenCV(benchmark::State &s) {
    const cv::Mat k = SquareKernel(CONVOLVE_EMBOSS, 3, 1);
    RunPeer(s, [&](const cv::Mat &a, cv::Mat &b) {
        cv::filter2D(a, b, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    });
}
void BM_Grey_Ours(benchmark::State &s) {
    RunOurs(s, [](uint8_t *px) { ConvertPixelsToGray32(px, kWidth, kHeight, PIXFMT_ARGB32, kWidth, 0); });
}
void BM_Grey_OpenCV(benchmark::State &s) {
    RunPeer(s, [](const cv::Mat &a, cv::Mat &b) { cv::cvtColor(a, b, cv::COLOR_BGRA2GRAY); });
}

struct gammatables {
    uint8_t tables[3][256];
    const uint8_t *chosen[3];
    uint32_t flags;
    gammatables() {
        const double g[3] = {2.2, 2.2, 2.2};
        flags = MakeGammaTables(g, tables, chosen);
    }
};

void BM_Gamma_Ours(benchmark::State &s) {
    const gammatables t;
    RunOurs(s, [&](uint8_t *px) {
        const gammainfo g{px,          kWidth,      kHeight,     kWidth, PIXFMT_ARGB32,
                          t.chosen[0], t.chosen[1], t.chosen[2], t.flags};
        ApplyGammaPixels32(&g);
    });
}
void BM_Gamma_OpenCV(benchmark::State &s) {
    const gammatables t;
    const cv::Mat lut(1, 256, CV_8U, const_cast<uint8_t *>(t.chosen[0]));
    RunPeer(s, [&](const cv::Mat &a, cv::Mat &b) { cv::LUT(a, lut, b); });
}
void BM_Modulate_Ours(benchmark::State &s) {
    RunOurs(s, [](uint8_t *px) {
        const modulateinfo m{px, kWidth, kHeight, kWidth, PIXFMT_ARGB32, 110, 80, 120};
        ModulatePixels32(&m);
    });
}
void BM_Modulate_OpenCV(benchmark::State &s) {
    cv::Mat hls;
    RunPeer(s, [&](const cv::Mat &a, cv::Mat &b) {
        cv::cvtColor(a, hls, cv::COLOR_BGR2HLS);
        cv::multiply(hls, cv::Scalar(1.0, 1.1, 0.8), hls);
        cv::add(hls, cv::Scalar(18, 0, 0), hls); // the hue turn (OpenCV's hue runs 0-180)
        cv::cvtColor(hls, b, cv::COLOR_HLS2BGR, 4);
    });
}

} // namespace

BENCHMARK(BM_Blur_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blur_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sharpen_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emboss_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grey_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grey_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gamma_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gamma_OpenCV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Modulate_OpenCV)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return peerratios::RunWithRatios(argc, argv, "OpenCV", "OpenCV"); }
