// Shape planes composed span by span into the drawing target.
#include "draw/shapes/shapedirect.h"

#include "display/display.h"
#include "draw/objectdisplay.h"
#include "gfx/bitmap.h"
#include "gfx/clipregion.h"
#include "gfx/kernels/blendrow.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rowsimd.h"

#include <algorithm>
#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The length of the run of bytes equal to p[0] among the first n (n >= 1), sixteen bytes a step.
int32_t RunOf(const uint8_t *p, int32_t n) {
    int32_t i = 1;
#ifdef __SSE2__
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(p[0]));
    for (; i + 16 <= n; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, pattern)));
        if (same != 0xFFFFu) return i + __builtin_ctz(~same);
    }
#endif
    while (i < n && p[i] == p[0]) i++;
    return i;
}

// The pixel wherever the coverage (0 or 255 only) is set: thirty-two pixels a step where the step's
// coverage is all clear or all set (the outside and inside of a filled shape), eight a step with a
// masked store where a step holds both.
#ifdef __SSE2__
__attribute__((target("avx2"))) void CoverRowAvx2(uint32_t *dest, const uint8_t *coverage, int32_t n,
                                                  uint32_t pixel) {
    const __m256i value = _mm256_set1_epi32(static_cast<int>(pixel));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coverage + i));
        if (_mm256_testz_si256(w, w)) continue;
        if (_mm256_movemask_epi8(w) == -1) {
            for (int32_t k = 0; k < 32; k += 8)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest + i + k), value);
            continue;
        }
        for (int32_t k = i; k < i + 32; k += 8) {
            const __m256i mask =
                _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(coverage + k)));
            _mm256_maskstore_epi32(reinterpret_cast<int *>(dest + k), mask, value);
        }
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, coverage + i, 8);
        if (!w) continue;
        if (w == ~uint64_t{0}) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dest + i), value);
            continue;
        }
        const __m256i mask =
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(coverage + i)));
        _mm256_maskstore_epi32(reinterpret_cast<int *>(dest + i), mask, value);
    }
    for (; i < n; i++)
        if (coverage[i]) dest[i] = pixel;
}
#endif

// The row writer for binary coverage this machine runs.
using coverrowfn = void (*)(uint32_t *dest, const uint8_t *coverage, int32_t n, uint32_t pixel);

void CoverRowScalar(uint32_t *dest, const uint8_t *coverage, int32_t n, uint32_t pixel) {
    for (int32_t i = 0; i < n; i++)
        if (coverage[i]) dest[i] = pixel;
}

coverrowfn CoverRowFor() {
#ifdef __SSE2__
    if (gfxrow::HasAvx2()) return CoverRowAvx2;
#endif
    return CoverRowScalar;
}

// A plane's coverage run on the current row: its value and the canvas column where it ends.
struct planerun {
    const uint8_t *row; // the plane's row, NULL when the row misses the plane
    int32_t end;
    uint8_t value;
};

// The run of the plane starting at canvas column col (col < limit).
void NextRun(const directplaneinfo &p, planerun &run, int32_t col, int32_t limit) {
    if (!run.row) {
        run.value = 0, run.end = INT32_MAX;
        return;
    }
    const int32_t left = p.x, right = p.x + p.mask->width;
    if (col >= right) {
        run.value = 0, run.end = INT32_MAX;
    } else if (col < left) {
        run.value = 0, run.end = left;
    } else {
        const uint8_t *at = run.row + (col - left);
        run.value = *at;
        // A plane with colours of its own changes colour every pixel it covers.
        run.end = p.fills && run.value ? col + 1 : col + RunOf(at, std::min(right, limit) - col);
    }
}

// The weight buffer of a span of partial opacity, in pieces of its size.
constexpr int32_t kWeightPiece = 256;

} // namespace

bool CanComposeToTarget(void) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || GetBitmapAdapter()) return false;
    if (d->targetkind == KS_TYPE_DISPLAY) {
        if (d->layers || !d->bgcopyrgb || d->bgcopychunky) return false;
    } else if (d->targetkind == KS_TYPE_BRUSH) {
        if (!d->target.rgb || d->target.chunky) return false;
    } else {
        return false;
    }
    const clipregionarrayinfo *clip = nullptr;
    return DrawTargetPicture(d, &clip) && !(clip && clip->mask);
}

bool ComposePlanesToTarget(const directplaneinfo *planes, int32_t count, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
    if (!CanComposeToTarget()) return false;
    displayarrayinfo *d = CurrentDisplay();
    const clipregionarrayinfo *clip = nullptr;
    bitmapinfo *target = DrawTargetPicture(d, &clip);
    bitmaplockinfo lk{};
    if (!LockBitmapPixels(target, 0, &lk)) return false;
    if (lk.bytesperpixel != 4) {
        UnlockBitmapPixels(&lk);
        return false;
    }
    // The target's rectangle through the clip region's, in 64 bits: a shape far away must not wrap.
    int64_t tx0 = 0, ty0 = 0, tx1 = std::min<int64_t>(target->width, lk.width),
            ty1 = std::min<int64_t>(target->height, lk.height);
    if (clip) {
        tx0 = std::max<int64_t>(tx0, clip->x), ty0 = std::max<int64_t>(ty0, clip->y);
        tx1 = std::min<int64_t>(tx1, int64_t{clip->x} + clip->width);
        ty1 = std::min<int64_t>(ty1, int64_t{clip->y} + clip->height);
    }
    const auto c0 = static_cast<int32_t>(std::max<int64_t>(0, tx0 - x));
    const auto c1 = static_cast<int32_t>(std::min<int64_t>(width, tx1 - x));
    const auto r0 = static_cast<int32_t>(std::max<int64_t>(0, ty0 - y));
    auto r1 = static_cast<int32_t>(std::min<int64_t>(height, ty1 - y));
    const uint32_t keep = gfxblend::ColourBytes32(lk.pixelformat);
    // The runs of a shape's few planes live on the stack.
    planerun fewruns[4];
    std::vector<planerun> manyruns(count > 4 ? static_cast<size_t>(count) : 0);
    planerun *runs = count > 4 ? manyruns.data() : fewruns;
    uint8_t weights[kWeightPiece];
    uint32_t lastcolour = 0, lastpixel = ConvertColorToPixel(0, lk.pixelformat, 0);
    // One plane of one colour: its coverage rows are the weights of the row blend, scaled by the
    // opacity (the canvas would hold (coverage * opacity + 127) / 255 of the colour). Opaque planes
    // of whole coverage leave each pixel the colour of the last plane covering it, so they are
    // drawn one after the other the same way.
    bool sequential = count == 1 && !planes[0].fills;
    if (count > 1) {
        sequential = true;
        for (int32_t i = 0; i < count; i++)
            sequential = sequential && !planes[i].fills && !planes[i].punch && planes[i].binary &&
                         planes[i].opacity == 255;
    }
    for (int32_t i = 0; sequential && i < count; i++) {
        const directplaneinfo &p = planes[i];
        const uint32_t pixel = ConvertColorToPixel(p.colour, lk.pixelformat, 0);
        const int32_t left = std::max(c0, p.x);
        const auto right = static_cast<int32_t>(std::min<int64_t>(c1, int64_t{p.x} + p.mask->width));
        std::vector<uint8_t> scaled(p.opacity < 255 ? static_cast<size_t>(std::max(right - left, 0)) : 0);
        const coverrowfn coverrow = CoverRowFor();
        for (int32_t r = std::max(r0, p.y); r < r1 && r - p.y < p.mask->height && left < right; r++) {
            auto *dest =
                reinterpret_cast<uint32_t *>(lk.pixels + (static_cast<size_t>(y + r) * lk.rowlength + x) * 4);
            const uint8_t *weights =
                p.mask->pixels + static_cast<size_t>(r - p.y) * p.mask->stride + (left - p.x);
            if (!scaled.empty()) {
                for (int32_t i = 0; i < right - left; i++)
                    scaled[i] = static_cast<uint8_t>((weights[i] * p.opacity + 127) / 255);
                weights = scaled.data();
            }
            if (p.binary && p.opacity == 255)
                coverrow(dest + left, weights, right - left, pixel);
            else
                gfxblend::BlendRow32(dest + left, nullptr, pixel, weights, right - left, keep);
        }
    }
    if (sequential) r1 = r0; // drawn
    for (int32_t r = r0; r < r1; r++) {
        auto *dest =
            reinterpret_cast<uint32_t *>(lk.pixels + (static_cast<size_t>(y + r) * lk.rowlength + x) * 4);
        for (int32_t i = 0; i < count; i++) {
            const directplaneinfo &p = planes[i];
            const int32_t pr = r - p.y;
            runs[i].row = p.mask && pr >= 0 && pr < p.mask->height
                              ? p.mask->pixels + static_cast<size_t>(pr) * p.mask->stride
                              : nullptr;
            runs[i].end = c0; // read at the first span
        }
        for (int32_t col = c0; col < c1;) {
            int32_t end = c1;
            for (int32_t i = 0; i < count; i++) {
                if (runs[i].end <= col) NextRun(planes[i], runs[i], col, c1);
                end = std::min(end, runs[i].end);
            }
            uint32_t rgb = 0, alpha = 0;
            for (int32_t i = 0; i < count; i++) {
                const directplaneinfo &p = planes[i];
                const uint32_t cov = runs[i].value;
                if (!cov) continue;
                const uint32_t px =
                    p.fills ? p.fills[static_cast<size_t>(r - p.y) * p.fillstride + (col - p.x)] & 0xFFFFFFu
                            : p.colour;
                ComposeCoverage(rgb, alpha, cov, px, p.opacity, p.punch);
            }
            const int32_t n = end - col;
            if (alpha) {
                if (rgb != lastcolour)
                    lastcolour = rgb, lastpixel = ConvertColorToPixel(rgb, lk.pixelformat, 0);
                if (alpha == 255) {
                    if (n < 8)
                        std::fill_n(dest + col, n, lastpixel);
                    else
                        gfxrow::FillRow32(dest + col, n, lastpixel);
                } else {
                    std::memset(weights, static_cast<int>(alpha), sizeof weights);
                    for (int32_t k = 0; k < n; k += kWeightPiece)
                        gfxblend::BlendRow32(dest + col + k, nullptr, lastpixel, weights,
                                             std::min(kWeightPiece, n - k), keep);
                }
            }
            col = end;
        }
    }
    UnlockBitmapPixels(&lk);
    FinishTargetDraw(d, x, y, width, height);
    return true;
}

int DrawPlainBoxToTarget(vmstateinfo *L, const shapedrawinfo *request) {
    if (!CanComposeToTarget()) return kDirectBoxGeneral;
    displayarrayinfo *d = CurrentDisplay();
    const clipregionarrayinfo *clip = nullptr;
    bitmapinfo *picture = DrawTargetPicture(d, &clip);
    // Only the picture's colours: a draw with layers off leaves the target's other planes alone.
    boxtargetinfo t{};
    t.kind = d->targetkind;
    t.rgb = picture;
    t.width = static_cast<int32_t>(picture->width), t.height = static_cast<int32_t>(picture->height);
    if (clip)
        t.clipon = 1, t.clipx = clip->x, t.clipy = clip->y, t.clipwidth = clip->width,
        t.clipheight = clip->height;
    t.runtimeplanevalue = -1;
    const int err = DrawDirectBox(L, request, &t);
    if (err == 0 && t.drawnwidth > 0) FinishTargetDraw(d, t.drawnx, t.drawny, t.drawnwidth, t.drawnheight);
    return err;
}
