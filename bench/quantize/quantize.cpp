// The colour quantiser on a 1920x1080 photograph-like picture reduced to 256 colours and mapped,
// plainly and with error diffusion, beside libimagequant at its fastest speed doing the same
// reduction and mapping. Prints the median times, their ratio (ours / libimagequant, lower is
// better) and the mean squared error of each result against the picture (per channel, 0-255).
#include "gfx/bitmap.h"
#include "gfx/quantizebitmap.h"
#include "picture.h"

#include <libimagequant.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Compares two colour quantisers in speed and in closeness to the source. One generated picture is
// prepared in both input forms, then for each mapping mode the two sides take turns for kRuns
// runs. Each run times only its library's work and afterwards measures the error by looking its
// pens up in the palette it produced. Both palettes are read as RGB words by the same error
// function, so the two error figures are directly comparable.
constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kRuns = 9;

// One run's outcome. Both fields start at 0, and mse stays 0 if the quantiser reports an error.
struct result {
    double seconds = 0;
    double mse = 0;
};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean squared error per channel between the picture and pens through their palette.
double Error(const std::vector<uint32_t> &picture, const uint8_t *pens, size_t penbytesperrow,
             const uint32_t *palette) {
    double sum = 0;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) {
            // The picture is packed at kWidth words per row, while the pens have their own row
            // length, since a locked bitmap's rows may be longer than the width.
            const uint32_t a = picture[size_t(y) * kWidth + size_t(x)],
                           b = palette[pens[y * penbytesperrow + x]];
            // The shifts pick red, green and blue; the alpha byte is ignored, so 0xFF102030
            // against 0x00132030 differs only in red, by 3, and adds 9 to the sum.
            for (int shift : {16, 8, 0}) {
                const double d = double((a >> shift) & 0xFF) - double((b >> shift) & 0xFF);
                sum += d * d;
            }
        }
    return sum / (3.0 * kWidth * kHeight);
}

result Ours(const std::vector<uint32_t> &picture, bitmapinfo *rgb, int dither) {
    // These variables are passed to the request by address, so they must live until QuantizeBitmap
    // has returned.
    int32_t colours = 256, transparentpen = -1;
    bitmapinfo *pens = nullptr;
    uint32_t *palette = nullptr;
    quantizesourceinfo source{};
    source.rgb = rgb, source.width = kWidth, source.height = kHeight, source.transparentpen = 0xFFFFFFFF;
    quantizerequestinfo request{};
    request.colours = &colours, request.dither = dither, request.transparentcolour = 0xFFFFFFFF;
    request.transparentpen = -1, request.threshold = -1;
    request.outchunky = &pens, request.outpalette = &palette, request.outtransparentpen = &transparentpen;
    const double start = Now();
    const int error = QuantizeBitmap(&source, &request);
    result r;
    // The clock is read before the error check and the measurement, so neither is counted.
    r.seconds = Now() - start;
    if (error) {
        std::fprintf(stderr, "QuantizeBitmap failed: %d\n", error);
        return r;
    }
    uint8_t *raster = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(pens, &raster, &bytesperrow, 0);
    r.mse = Error(picture, raster, bytesperrow, palette);
    UnlockPlanePixels(lock);
    DeleteBitmapSet(nullptr, nullptr, nullptr, &pens, &palette);
    return r;
}

result Peer(const std::vector<uint32_t> &picture, const std::vector<uint8_t> &rgba, int dither) {
    std::vector<uint8_t> pens(size_t(kWidth) * kHeight);
    liq_attr *attr = liq_attr_create();
    liq_set_speed(attr, 10);
    liq_set_max_colors(attr, 256);
    const double start = Now();
    // Creating the image is inside the timed part, while setting up the attributes is not. The
    // image refers to the caller's rgba bytes, which must outlive it.
    liq_image *image = liq_image_create_rgba(attr, rgba.data(), kWidth, kHeight, 0);
    liq_result *quantised = nullptr;
    result r;
    if (liq_image_quantize(image, attr, &quantised) != LIQ_OK) {
        std::fprintf(stderr, "libimagequant failed\n");
        liq_image_destroy(image), liq_attr_destroy(attr);
        return r;
    }
    // The level must be set before remapping, because it governs how the pens are written.
    liq_set_dithering_level(quantised, dither ? 1.0f : 0.0f);
    liq_write_remapped_image(quantised, image, pens.data(), pens.size());
    r.seconds = Now() - start;
    // Read after remapping, as libimagequant may still refine the palette while it writes the
    // pens.
    const liq_palette *p = liq_get_palette(quantised);
    // Packed as 0x00RRGGBB, the channel positions Error expects.
    uint32_t palette[256] = {};
    for (unsigned k = 0; k < p->count && k < 256; k++)
        palette[k] = uint32_t(p->entries[k].r) << 16 | uint32_t(p->entries[k].g) << 8 | p->entries[k].b;
    r.mse = Error(picture, pens.data(), kWidth, palette);
    liq_result_destroy(quantised);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return r;
}

// Takes a copy, so sorting leaves the caller's order alone. Nine values give index 4, the fifth
// smallest; the list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    const std::vector<uint32_t> picture = MakePhotoLikePicture(kWidth, kHeight);
    // Each side gets the picture in its own native form: our ARGB words, the peer's RGBA bytes.
    std::vector<uint8_t> rgba(picture.size() * 4);
    // The word 0xFF102030 becomes the bytes 0x10, 0x20, 0x30, 0xFF.
    for (size_t i = 0; i < picture.size(); i++) {
        rgba[4 * i] = uint8_t(picture[i] >> 16), rgba[4 * i + 1] = uint8_t(picture[i] >> 8);
        rgba[4 * i + 2] = uint8_t(picture[i]), rgba[4 * i + 3] = 255;
    }
    // The bitmap gets its own copy of the words, so the picture stays the untouched reference for
    // both error measurements. The copy must exist as long as the bitmap uses it.
    std::vector<uint32_t> pixels = picture;
    bitmapinfo *rgb = CreateRGBBitmap(kWidth, kHeight, RGBBM_FOREIGN, pixels.data());
    if (!rgb) return 1;
    std::printf("1920x1080 photograph-like picture to 256 colours, median of %d runs (interleaved)\n", kRuns);
    std::printf("%-10s %12s %18s %8s %10s %18s\n", "mapping", "ours ms", "libimagequant ms", "ratio",
                "MSE ours", "MSE libimagequant");
    for (int dither : {0, 1}) {
        std::vector<double> ours, peer;
        result o, p;
        // Alternating the two sides spreads any change in the machine's load over both instead of
        // favouring one.
        for (int run = 0; run < kRuns; run++) {
            o = Ours(picture, rgb, dither);
            p = Peer(picture, rgba, dither);
            ours.push_back(o.seconds), peer.push_back(p.seconds);
        }
        // The times are medians over all runs, but o and p hold the last run, so the errors
        // printed are that run's.
        const double a = Median(ours), b = Median(peer);
        std::printf("%-10s %12.2f %18.2f %8.2f %10.2f %18.2f\n", dither ? "dithered" : "plain", a * 1000,
                    b * 1000, a / b, o.mse, p.mse);
    }
    DeleteRGBBitmap(rgb);
    return 0;
}
