// Swirl, water ripple and the smooth perspective and barrel distortions of a 1920x1080 ARGB32
// picture, beside a peer doing the same (ours / peer, lower is better):
//   swirl, ripple       SwirlPixels32 180 degrees / RipplePixels32 (wavelength 32, amplitude 3)
//                       against cv::remap with the same displacement (nearest), the floor of any
//                       per-pixel lookup. The maps are read off our own kernel: a picture whose
//                       words name their position comes out holding each pixel's source.
//   perspective, barrel DistortBitmapSet smooth (elliptical weighted average) against ImageMagick's
//                       convert -distort Perspective / Barrel on the same picture (one thread,
//                       transparent outside), its time minus that of the same convert run without
//                       the distortion, so that only its resampling is counted.
// ImageMagick (package imagemagick) and OpenCV are used by this benchmark only.
#include "gfx/effects/displace.h"
#include "gfx/effects/distort.h"
#include "gfx/kernels/pixelformat.h"

#include "peer_ratios.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Red rises with x and green with y over a fixed blue of 160; in every other 64-pixel square bit 6
// of the three colour channels is flipped, which gives hard edges to resample. Pixel (0, 0) is
// 0x0000A0 ^ 0x404040, so 0xFF4040E0; pixel (64, 0) has red 64 * 255 / 1920 = 8 and no flip, so
// 0xFF0800A0.
uint32_t SourcePixel(int x, int y) {
    uint32_t c = uint32_t(x * 255 / kWidth) << 16 | uint32_t(y * 255 / kHeight) << 8 | 160;
    if (((x / 64) + (y / 64)) % 2 == 0) c ^= 0x404040;
    return 0xFF000000u | c;
}

// Built on the first call and shared from then on. The in-place kernels must therefore run on a
// copy, never on this vector.
const std::vector<uint32_t> &Source() {
    static const std::vector<uint32_t> px = [] {
        std::vector<uint32_t> v(size_t{kWidth} * kHeight);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) v[size_t(y) * kWidth + x] = SourcePixel(x, y);
        return v;
    }();
    return px;
}

// Scratch tables for both kernels: the sine table serves swirl and ripple alike, and distances has
// one entry per pixel, so its size is tied to kWidth and kHeight.
struct tables {
    std::vector<double> sine = std::vector<double>(kTrigEntries), cosine = std::vector<double>(kTrigEntries);
    std::vector<uint32_t> distances = std::vector<uint32_t>(size_t{kWidth} * kHeight);
};

// Works in place on px. The row lengths count pixels although the destination is a byte pointer.
void Swirl(uint32_t *px, tables &t) {
    swirlinfo s{};
    s.destination = reinterpret_cast<uint8_t *>(px), s.destrowlength = s.sourcerowlength = kWidth;
    s.sine = t.sine.data(), s.cosine = t.cosine.data(), s.pixelformat = PIXFMT_ARGB32;
    s.width = kWidth, s.height = kHeight;
    SwirlPixels32(&s, 180);
}

void Ripple(uint32_t *px, tables &t) {
    rippleinfo r{};
    r.destination = reinterpret_cast<uint8_t *>(px), r.destrowlength = r.sourcerowlength = kWidth;
    r.distances = t.distances.data(), r.sine = t.sine.data(), r.wavelength = 32, r.amplitude = 3;
    r.halfframes = 1, r.width = kWidth, r.height = kHeight, r.pixelformat = PIXFMT_ARGB32;
    // The centre and size must match those Tables() gave to PrepareWaterRipple, since the distance
    // table was made for them.
    r.centrex = kWidth / 2, r.centrey = kHeight / 2, r.radius = kWidth / 2;
    RipplePixels32(&r, -1);
}

// Prepared once, on first use. The info structs here are temporary; Swirl and Ripple take the
// table pointers afresh from the returned object on each call.
tables &Tables() {
    static tables t = [] {
        tables made;
        swirlinfo s{};
        s.sine = made.sine.data(), s.cosine = made.cosine.data();
        PrepareSwirl(&s);
        rippleinfo r{};
        r.sine = made.sine.data(), r.distances = made.distances.data(), r.width = kWidth, r.height = kHeight;
        r.centrex = kWidth / 2, r.centrey = kHeight / 2;
        PrepareWaterRipple(&r);
        return made;
    }();
    return t;
}

// The remap of a kernel: run on words naming their own position.
std::pair<cv::Mat, cv::Mat> MapsOf(void (*kernel)(uint32_t *, tables &)) {
    std::vector<uint32_t> words(size_t{kWidth} * kHeight);
    // Pixel (5, 3) starts as 0x00030005. If the kernel moves that word to (7, 3), the maps get mx
    // = 5 and my = 3 there. This works only while the kernel moves whole words: blending would mix
    // the positions. Both coordinates fit in 16 bits.
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) words[size_t(y) * kWidth + x] = uint32_t(y) << 16 | uint32_t(x);
    kernel(words.data(), Tables());
    cv::Mat mx(kHeight, kWidth, CV_32F), my(kHeight, kWidth, CV_32F);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            const uint32_t w = words[size_t(y) * kWidth + x];
            mx.at<float>(y, x) = float(w & 0xFFFF), my.at<float>(y, x) = float(w >> 16);
        }
    cv::Mat m1, m2;
    // With the last argument true the maps are rounded for nearest lookup: m1 holds integer
    // coordinate pairs and m2 stays empty.
    cv::convertMaps(mx, my, m1, m2, CV_16SC2, true);
    return {m1, m2};
}

void RunKernel(benchmark::State &state, void (*kernel)(uint32_t *, tables &)) {
    std::vector<uint32_t> px = Source();
    // Fetched before the loop, so that the one-time preparation is not timed.
    tables &t = Tables();
    for (auto _ : state) {
        state.PauseTiming();
        // The kernel overwrites its input, so without this each run would distort the result of
        // the one before.
        std::memcpy(px.data(), Source().data(), px.size() * 4);
        state.ResumeTiming();
        kernel(px.data(), t);
        benchmark::ClobberMemory();
    }
}

void RunRemap(benchmark::State &state, void (*kernel)(uint32_t *, tables &)) {
    cv::setNumThreads(1);
    const auto [m1, m2] = MapsOf(kernel);
    // Wraps the shared picture without copying it; the cast is harmless because remap only reads
    // src and writes to dst.
    cv::Mat src(kHeight, kWidth, CV_8UC4, const_cast<uint32_t *>(Source().data())), dst;
    for (auto _ : state) {
        cv::remap(src, dst, m1, m2, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}

void BM_Swirl_Ours(benchmark::State &s) { RunKernel(s, Swirl); }
void BM_Swirl_Peer(benchmark::State &s) { RunRemap(s, Swirl); }
void BM_Ripple_Ours(benchmark::State &s) { RunKernel(s, Ripple); }
void BM_Ripple_Peer(benchmark::State &s) { RunRemap(s, Ripple); }

// The perspective: the top edge pulled in by a fifth on each side.
const double kPerspective[16] = {0, 0, 384, 0, 1920, 0, 1536, 0, 1920, 1080, 1920, 1080, 0, 1080, 0, 1080};
// The same four coefficients stand as text in BM_Barrel_Peer; change both together. They add up to
// 1, so a point at radius 1 stays where it is.
const double kBarrel[4] = {0.2, 0, 0, 0.8};

void RunDistort(benchmark::State &state, int32_t method, const double *args, int32_t count) {
    bitmapinfo *b = CreateRGBBitmap(kWidth, kHeight, 0, nullptr);
    bitmaplockinfo lock{};
    LockBitmapPixels(b, 0, &lock);
    // Copied row by row because the bitmap's rowlength, counted in pixels, may be larger than
    // kWidth.
    for (int y = 0; y < kHeight; y++)
        std::memcpy(lock.pixels + size_t(y) * lock.rowlength * 4, &Source()[size_t(y) * kWidth], kWidth * 4);
    UnlockBitmapPixels(&lock);
    for (auto _ : state) {
        // The result goes to a new set and b stays as it was, so nothing has to be restored
        // between runs. The time is taken before the set is deleted, which keeps the freeing out
        // of it.
        bitmapset out{};
        int32_t w = 0, h = 0;
        const auto start = std::chrono::steady_clock::now();
        if (DistortBitmapSet(b, nullptr, nullptr, nullptr, kWidth, kHeight, method, count, args, 1, -1, &out,
                             &w, &h))
            state.SkipWithError("distortion failed");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        DeleteBitmapSet(&out);
    }
    DeleteRGBBitmap(b);
}

// The picture as a PPM file for convert, written once.
const std::string &PictureFile() {
    static const std::string path = [] {
        std::string p =
            (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/ks_bench_distort.ppm");
        FILE *f = std::fopen(p.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (uint32_t c : Source()) {
            // PPM wants the bytes in the order red, green, blue: 0xFF0800A0 is written as 08 00
            // A0. Alpha is dropped without loss, as every source pixel is opaque.
            const unsigned char rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

// Wall-clock time of the whole shell command, process start and file access included; -1 if it did
// not exit with 0.
double Seconds(const std::string &command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunMagick(benchmark::State &state, const std::string &distort) {
    const std::string in = PictureFile(), out = in + ".out.miff";
    const std::string base = "convert -limit thread 1 " + in + " -alpha set -virtual-pixel transparent ";
    for (auto _ : state) {
        // Both commands share the same options, input and output file, so what they have in common
        // cancels out: 0.95 s distorted less 0.20 s plain counts as 0.75 s.
        const double plain = Seconds(base + out), distorted = Seconds(base + distort + " " + out);
        if (plain < 0 || distorted < 0) {
            state.SkipWithError("convert failed");
            break;
        }
        // Noise can make the plain run the slower one; the floor keeps the reported time above
        // zero.
        state.SetIterationTime(std::max(distorted - plain, 1e-6));
    }
    std::remove(out.c_str());
}

std::string PerspectiveArguments() {
    std::string s;
    // Groups the numbers by four, source x,y then destination x,y, with a space after every
    // fourth: the second group reads 1920,0,1536,0 (with six decimals each). The single quotes
    // keep the list one shell argument.
    for (int i = 0; i < 16; i++)
        s += std::to_string(kPerspective[i]) + (i % 2 ? (i % 4 == 3 ? " " : ",") : ",");
    return "-distort Perspective '" + s + "'";
}

void BM_Perspective_Ours(benchmark::State &s) { RunDistort(s, DISTORT_PERSPECTIVE, kPerspective, 16); }
void BM_Perspective_Peer(benchmark::State &s) { RunMagick(s, PerspectiveArguments()); }
void BM_Barrel_Ours(benchmark::State &s) { RunDistort(s, DISTORT_BARREL, kBarrel, 4); }
void BM_Barrel_Peer(benchmark::State &s) { RunMagick(s, "-distort Barrel '0.2 0 0 0.8'"); }

} // namespace

BENCHMARK(BM_Swirl_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swirl_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripple_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ripple_Peer)->Unit(benchmark::kMillisecond);
// The distortions report their own times through SetIterationTime, which counts only with
// UseManualTime. The count is fixed at three because each peer iteration starts convert twice.
BENCHMARK(BM_Perspective_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Perspective_Peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Barrel_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Barrel_Peer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv) {
    // "Peer" is also the ending of the peer benchmarks' names; keep the _Ours and _Peer pairs in
    // step with it.
    return peerratios::RunWithRatios(argc, argv, "Peer",
                                     "the peer: remap for swirl and ripple, ImageMagick for the distortions");
}
