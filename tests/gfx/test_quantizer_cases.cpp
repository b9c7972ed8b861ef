// The quantiser kernel on the three kinds of source it reads: 32-bit words, 16-bit RGB565 pixels and
// pens with their palette. Each case runs on every source kind it applies to: exact colours in order
// of appearance, masks, the median cut with and without transparency, remapping with an alpha plane,
// the alpha threshold, dithering onto a palette entry, and a pen of its own for a pen source's
// transparent pen.
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/quantizepixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

enum class form { argb32, rgb16, pens };
const form kAllForms[] = {form::argb32, form::rgb16, form::pens};
const form kTrueColour[] = {form::argb32, form::rgb16};

std::string Name(form f) { return f == form::argb32 ? "32-bit" : f == form::rgb16 ? "16-bit" : "pens"; }

// A source picture in one form, with the colours the quantiser sees in it.
struct picture {
    form f;
    int32_t w, h;
    std::vector<uint8_t> bytes;
    uint32_t palette[256] = {};       // of a pen source
    std::vector<uint32_t> seen;       // 0xRRGGBB per pixel as the quantiser reads it
    std::vector<uint8_t> mask, alpha; // empty: none
    uint32_t transparentpen = kNone;

    picture(form kind, int32_t width, int32_t height, const std::function<uint32_t(int32_t, int32_t)> &colour)
        : f(kind), w(width), h(height) {
        const uint32_t bpp = BytesPerPixel();
        bytes.resize(size_t(w) * size_t(h) * bpp);
        int32_t pens = 0;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const uint32_t c = colour(x, y) & 0xFFFFFF;
                uint8_t *p = bytes.data() + (size_t(y) * size_t(w) + size_t(x)) * bpp;
                if (f == form::argb32) {
                    const uint32_t word = 0xFF000000u | c;
                    std::memcpy(p, &word, 4);
                    seen.push_back(c);
                } else if (f == form::rgb16) {
                    const uint32_t v = ConvertColorToPixel(c, PIXFMT_RGB16, 0);
                    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
                    seen.push_back(ConvertPixelToColor(v, PIXFMT_RGB16, 0) & 0xFFFFFF);
                } else {
                    int32_t pen = 0;
                    while (pen < pens && palette[pen] != c) pen++;
                    if (pen == pens) {
                        EXPECT_LT(pens, 256) << "a pen source holds at most 256 colours";
                        palette[pens++ & 0xFF] = c;
                    }
                    p[0] = uint8_t(pen);
                    seen.push_back(c);
                }
            }
    }
    uint32_t BytesPerPixel() const { return f == form::argb32 ? 4 : f == form::rgb16 ? 2 : 1; }
    uint32_t Format() const {
        return f == form::argb32 ? PIXFMT_ARGB32 : f == form::rgb16 ? PIXFMT_RGB16 : PIXFMT_PLANE8;
    }
    uint32_t Seen(int32_t x, int32_t y) const { return seen[size_t(y) * size_t(w) + size_t(x)]; }
    int32_t MaskBytesPerRow() const { return ((w + 15) >> 3) & ~1; }
    // Every mask bit set; then the given pixels cleared.
    void Mask(std::initializer_list<std::pair<int32_t, int32_t>> clear) {
        mask.assign(size_t(MaskBytesPerRow()) * size_t(h), 0xFF);
        for (auto [x, y] : clear)
            mask[size_t(y) * size_t(MaskBytesPerRow()) + size_t(x >> 3)] &= ~(0x80 >> (x & 7));
    }
    void Alpha(uint8_t all) { alpha.assign(size_t(w) * size_t(h), all); }
    uint8_t &AlphaAt(int32_t x, int32_t y) { return alpha[size_t(y) * size_t(w) + size_t(x)]; }
};

// What one call made.
struct outcome {
    int32_t result = -1, count = 0, transparentpen = -2;
    uint32_t palette[256] = {};
    std::vector<uint8_t> pens;
    int32_t w = 0;
    uint8_t Pen(int32_t x, int32_t y) const { return pens[size_t(y) * size_t(w) + size_t(x)]; }
};

struct settings {
    int32_t wanted = 256;
    uint32_t dither = 0, remap = 0, keep = 0, reserve = 0;
    uint32_t transparentcolour = kNone;
    int32_t threshold = 128;
    const uint32_t *palette = nullptr; // for remapping
};

outcome Quantize(const picture &p, const settings &s) {
    outcome o;
    o.w = p.w;
    o.pens.assign(size_t(p.w) * size_t(p.h), 0xEE);
    o.count = s.wanted;
    if (s.palette) std::memcpy(o.palette, s.palette, sizeof(o.palette));
    quantizeinfo q{};
    q.source = p.bytes.data(), q.sourcepalette = p.palette, q.sourcetransparentpen = p.transparentpen;
    q.pixelformat = p.Format(), q.bytesperpixel = p.BytesPerPixel(), q.sourcerowlength = p.w;
    q.width = p.w, q.height = p.h;
    q.destination = o.pens.data(), q.destbytesperrow = p.w;
    // As the driver does: a source with transparency gets black for its entry unless a colour is given.
    const bool transparency = !p.mask.empty() || !p.alpha.empty() || p.transparentpen != kNone;
    q.palette = o.palette, q.colours = &o.count;
    q.transparentcolour = transparency && s.transparentcolour == kNone ? 0 : s.transparentcolour;
    q.reserve = s.reserve, q.dither = s.dither, q.remap = s.remap, q.keep = s.keep;
    q.mask = p.mask.empty() ? nullptr : p.mask.data(), q.maskbytesperrow = p.MaskBytesPerRow();
    q.alpha = p.alpha.empty() ? nullptr : p.alpha.data(), q.alphabytesperrow = p.w;
    q.level = kNone, q.drawcolour = kNone, q.threshold = s.threshold;
    QuantizePixels(&q);
    o.result = q.result, o.transparentpen = q.transparentpen;
    return o;
}

// Ten colours that stay apart in RGB565.
uint32_t Ten(int32_t k) { return uint32_t((k * 24) << 16 | (k * 20) << 8 | (255 - k * 24)); }
uint32_t TenColours(int32_t x, int32_t y) { return Ten((x + 3 * y) % 10); }
// 4096 colours (2048 apart in RGB565).
uint32_t Gradient(int32_t x, int32_t y) { return uint32_t((x * 4) << 16 | (y * 4) << 8 | 0x80); }
// 256 colours, one per pixel of a 16 x 16 picture.
uint32_t Distinct256(int32_t x, int32_t y) {
    return uint32_t((x * 16) << 16 | (y * 16) << 8 | ((x + y) * 8));
}

TEST(QuantizerCases, FewColoursComeBackExactlyInOrderOfFirstAppearance) {
    for (form f : kAllForms) {
        SCOPED_TRACE(Name(f));
        picture p(f, 8, 4, TenColours);
        const outcome o = Quantize(p, {.wanted = 16});
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(o.count, 10);
        EXPECT_EQ(o.transparentpen, -1);
        // Row 0 shows colours 0 to 7, row 1 brings 8 at (5, 1) and 9 at (6, 1).
        for (int32_t k = 0; k < 10; k++)
            EXPECT_EQ(o.palette[k], k < 8 ? p.Seen(k, 0) : p.Seen(k - 3, 1)) << k;
        for (int32_t y = 0; y < p.h; y++)
            for (int32_t x = 0; x < p.w; x++)
                ASSERT_EQ(o.palette[o.Pen(x, y)], p.Seen(x, y)) << x << "," << y;
    }
}

TEST(QuantizerCases, AMaskAddsTheTransparentEntryAndColoursUnderClearBitsStillCount) {
    const struct {
        const char *what;
        uint32_t transparentcolour;
        uint32_t entry; // the transparent entry's colour
    } cases[] = {{"without a transparent colour", kNone, 0x000000}, {"with one", 0x123456, 0x123456}};
    for (form f : kAllForms)
        for (const auto &c : cases) {
            SCOPED_TRACE(Name(f) + " " + c.what);
            // Colour 9 appears only at (6, 1), (3, 2) and (0, 3), and the mask hides all three.
            picture p(f, 8, 4, TenColours);
            for (int32_t y = 0; y < p.h; y++)
                for (int32_t x = 0; x < p.w; x++)
                    ASSERT_EQ(p.Seen(x, y) == p.Seen(6, 1), (x + 3 * y) % 10 == 9) << x << "," << y;
            p.Mask({{6, 1}, {3, 2}, {0, 3}});
            const outcome o = Quantize(p, {.wanted = 16, .transparentcolour = c.transparentcolour});
            ASSERT_EQ(o.result, 1);
            EXPECT_EQ(o.count, 11);
            EXPECT_EQ(o.transparentpen, 10);
            EXPECT_EQ(o.palette[9], p.Seen(6, 1)) << "still listed";
            EXPECT_EQ(o.palette[10], c.entry);
            EXPECT_EQ(o.Pen(6, 1), 10);
            EXPECT_EQ(o.Pen(0, 3), 10);
            EXPECT_EQ(o.palette[o.Pen(1, 0)], p.Seen(1, 0));
        }
}

TEST(QuantizerCases, MoreColoursThanWantedGoThroughTheMedianCut) {
    const struct {
        int32_t w, h;
        uint32_t (*colour)(int32_t, int32_t);
        bool masked;
        int32_t wanted, mostboxes;
    } cases[] = {
        {64, 64, Gradient, false, 16, 16},
        {64, 64, Gradient, false, 256, 256},
        {64, 64, Gradient, true, 256, 255},
        {16, 16, Distinct256, true, 256, 255}, // 256 colours but a pen kept for the mask
    };
    for (form f : kAllForms)
        for (const auto &c : cases) {
            if (f == form::pens && c.colour == Gradient) continue; // more colours than pens
            SCOPED_TRACE(Name(f) + " wanted " + std::to_string(c.wanted) + (c.masked ? " masked" : ""));
            picture p(f, c.w, c.h, c.colour);
            if (c.masked) p.Mask({{0, 0}});
            const outcome o = Quantize(p, {.wanted = c.wanted});
            ASSERT_EQ(o.result, 1);
            const int32_t boxes = c.masked ? o.count - 1 : o.count;
            EXPECT_LE(boxes, c.mostboxes);
            EXPECT_GE(boxes, c.mostboxes / 2);
            if (c.masked) {
                EXPECT_EQ(o.transparentpen, boxes); // right after the last box colour
                EXPECT_EQ(o.Pen(0, 0), boxes);
                EXPECT_EQ(o.palette[boxes], 0u);
            } else {
                EXPECT_EQ(o.transparentpen, -1);
            }
            for (int32_t y = 0; y < p.h; y++)
                for (int32_t x = (c.masked && y == 0) ? 1 : 0; x < p.w; x++) {
                    ASSERT_LT(o.Pen(x, y), boxes) << x << "," << y;
                    const uint32_t a = o.palette[o.Pen(x, y)], b = p.Seen(x, y);
                    for (int shift : {16, 8, 0})
                        ASSERT_LE(std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)), 40);
                }
        }
}

TEST(QuantizerCases, AFullyTransparentPictureInTheMedianCutIsOneWhiteBox) {
    for (form f : kAllForms) {
        SCOPED_TRACE(Name(f));
        picture p(f, 16, 16, Distinct256);
        if (f == form::pens)
            p.mask.assign(size_t(p.MaskBytesPerRow()) * 16, 0);
        else
            p.Alpha(0);
        const outcome o = Quantize(p, {.wanted = 16});
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(o.count, 2);
        EXPECT_EQ(o.palette[0], 0xFFFFFFu);
        EXPECT_EQ(o.transparentpen, 1);
        EXPECT_EQ(o.Pen(7, 9), 1);
    }
}

TEST(QuantizerCases, RemappingTo256ColoursWithAnAlphaPlaneKeepsTheLastEntryForTransparency) {
    for (form f : kTrueColour) {
        SCOPED_TRACE(Name(f));
        picture p(f, 16, 16, Distinct256);
        p.Alpha(255);
        p.AlphaAt(3, 3) = 0;
        uint32_t fixed[256];
        for (int32_t k = 0; k < 256; k++) fixed[k] = p.Seen(k % 16, k / 16); // every pixel's own colour
        const outcome o =
            Quantize(p, {.wanted = 256, .remap = 1, .transparentcolour = 0x123456, .palette = fixed});
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(o.count, 256);
        EXPECT_EQ(o.transparentpen, 255);
        EXPECT_EQ(o.palette[255], 0x123456u);
        EXPECT_EQ(o.Pen(3, 3), 255);
        // The pixel whose colour was entry 255 maps elsewhere: entry 255 takes no part in the mapping.
        EXPECT_NE(o.Pen(15, 15), 255);
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 16; x++)
                if (!(x == 3 && y == 3)) {
                    ASSERT_LT(o.Pen(x, y), 255) << x << "," << y;
                }
    }
}

TEST(QuantizerCases, AlphaThresholdAndTheExactPath) {
    const struct {
        const char *what;
        uint32_t (*colour)(int32_t, int32_t);
        int32_t w, h;
        uint8_t alpha;
        bool transparent;
    } cases[] = {
        {"median cut, alpha 128", Gradient, 64, 64, 128, true},
        {"median cut, alpha 129", Gradient, 64, 64, 129, false},
        {"median cut, alpha 254", Gradient, 64, 64, 254, false},
        {"exact path, alpha 254", TenColours, 8, 4, 254, true},
        {"exact path, alpha 1", TenColours, 8, 4, 1, true},
    };
    for (form f : kTrueColour)
        for (const auto &c : cases) {
            SCOPED_TRACE(Name(f) + " " + c.what);
            picture p(f, c.w, c.h, c.colour);
            p.Alpha(255);
            p.AlphaAt(2, 1) = c.alpha;
            const outcome o = Quantize(p, {.wanted = 16, .threshold = 128});
            ASSERT_EQ(o.result, 1);
            ASSERT_GE(o.transparentpen, 0);
            EXPECT_EQ(o.Pen(2, 1) == o.transparentpen, c.transparent);
            EXPECT_NE(o.Pen(3, 1), o.transparentpen);
        }
}

// The colour as RGB565 holds it.
uint32_t In565(uint32_t c) {
    return ConvertPixelToColor(ConvertColorToPixel(c, PIXFMT_RGB16, 0), PIXFMT_RGB16, 0) & 0xFFFFFF;
}

TEST(QuantizerCases, DitheringAUniformPaletteColourGivesThatPenEverywhere) {
    uint32_t fixed[256] = {};
    const uint32_t wanted[5] = {0x000000, 0xFFFFFF, 0x3064A0, 0xC80000, 0x00FC00};
    for (int32_t k = 0; k < 5; k++) fixed[k] = In565(wanted[k]);
    for (form f : kAllForms)
        for (int32_t entry : {2, 3, 4}) {
            SCOPED_TRACE(Name(f) + " entry " + std::to_string(entry));
            picture p(f, 33, 9, [&](int32_t, int32_t) { return fixed[entry]; });
            ASSERT_EQ(p.Seen(0, 0), fixed[entry]);
            const outcome o = Quantize(p, {.wanted = 5, .dither = 1, .remap = 1, .palette = fixed});
            ASSERT_EQ(o.result, 1);
            for (int32_t y = 0; y < p.h; y++)
                for (int32_t x = 0; x < p.w; x++) ASSERT_EQ(o.Pen(x, y), entry) << x << "," << y;
        }
}

TEST(QuantizerCases, APenSourcesTransparentPenGetsAPenOfItsOwn) {
    const struct {
        const char *what;
        uint32_t colours[4];
        int32_t wanted;
        int32_t pen;                  // the pen handed to transparency
        std::vector<uint8_t> written; // pens of pixels 0..3 (pixel 3 is the transparent pen 3)
    } cases[] = {
        // Every pen is used: the two closest colours merge (00FF00 and 00F000) and 1 is freed.
        {"all in use", {0xFF0000, 0x00FF00, 0x00F000, 0x123456}, 3, 1, {0, 2, 2, 1}},
        // FE0000 is nearer than FF0000 to the centre (FC0000) of their cell of the inverse map, so
        // pen 0 is never written: it is free.
        {"one unused", {0xFF0000, 0xFE0000, 0x0000FF, 0x123456}, 3, 0, {1, 1, 2, 0}},
        // Two pens, both used: pen 0 is taken, and pixel 0 keeps it.
        {"two pens", {0xFF0000, 0x0000FF, 0x0000F0, 0x123456}, 2, 0, {0, 1, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        picture p(form::pens, 4, 1, [&](int32_t x, int32_t) { return c.colours[x]; });
        p.transparentpen = 3;
        uint32_t fixed[256] = {};
        std::copy_n(c.colours, 4, fixed);
        const outcome o = Quantize(p, {.wanted = c.wanted, .remap = 1, .palette = fixed});
        ASSERT_EQ(o.result, 1);
        EXPECT_EQ(o.transparentpen, c.pen);
        EXPECT_EQ(std::vector<uint8_t>(o.pens.begin(), o.pens.end()), c.written);
    }
}

// A failing allocator: the picture's pens are not touched and the result says so.
int g_allocationsLeft = 0; // test thread only
void *FailingAlloc(size_t size, uint32_t clear) {
    if (g_allocationsLeft-- <= 0) return nullptr;
    return clear ? calloc(1, size) : malloc(size);
}

TEST(QuantizerCases, WorkingMemoryThatRunsOutLeavesTheDestinationAlone) {
    const quantizememoryinfo failing{FailingAlloc, free};
    for (form f : kAllForms)
        for (int32_t granted = 0; granted < 6; granted++) {
            SCOPED_TRACE(Name(f) + " after " + std::to_string(granted) + " blocks");
            picture p(f, 16, 16, Distinct256);
            g_allocationsLeft = granted;
            SetQuantizeMemory(&failing);
            const outcome o = Quantize(p, {.wanted = 16, .dither = 1});
            SetQuantizeMemory(nullptr);
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(std::all_of(o.pens.begin(), o.pens.end(), [](uint8_t v) { return v == 0xEE; }));
        }
}

} // namespace
