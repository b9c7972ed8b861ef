// Helpers of the formatted-text tests.
#include "formattedfixture.h"

#include "platform/linux/ksos_sdl.h"

namespace ftest {

// Turns rendered formatted text into plain arrays that tests can compare pixel by pixel. Request
// builds a text request with fixed style values, Object renders it, and ReadBitmaps copies the
// resulting planes into a picture before the bitmaps are freed. The row and column queries then
// work on that copied opacity alone. SetUp and TearDown reset font folders and cached fonts around
// each test, so font pointers from the helpers belong to the running test.
std::vector<int32_t> picture::LitRows() const {
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (A(x, y)) {
                rows.push_back(y);
                // One lit pixel settles the row, so each row is listed once and in ascending
                // order; callers rely on front() and back() as the extent.
                break;
            }
    return rows;
}

std::vector<int32_t> picture::LitColumns() const {
    std::vector<int32_t> cols;
    // Columns form the outer loop here, which keeps the result ascending and free of duplicates.
    for (int32_t x = 0; x < width; x++)
        for (int32_t y = 0; y < height; y++)
            if (A(x, y)) {
                cols.push_back(x);
                break;
            }
    return cols;
}

int32_t picture::RowCount(int32_t y) const {
    int32_t n = 0;
    // The comparison adds 0 or 1, so a faint pixel counts as much as an opaque one.
    for (int32_t x = 0; x < width; x++) n += A(x, y) != 0;
    return n;
}

picture ReadBitmaps(const textbitmapsinfo &bm) {
    picture p;
    p.width = bm.width, p.height = bm.height, p.left = bm.left, p.top = bm.top;
    // With no colour plane, C() answers from the single colour instead of indexing rgb, which
    // stays empty.
    p.coverageonly = bm.set.rgb == nullptr && bm.set.chunky == nullptr;
    p.colour = bm.colour;
    // Sized before locking, so A() stays in range even when the lock fails and the picture is
    // returned early.
    p.alpha.assign(size_t(p.width) * size_t(p.height), 0);
    bitmapinfo *plane = bm.set.alpha ? bm.set.alpha : bm.set.mask;
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(plane, &pixels, &bpr, 0);
    EXPECT_NE(lock, 0u);
    // EXPECT_NE records the failure but carries on, so this return is what keeps the loop off a
    // null pixel pointer.
    if (!lock) return p;
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < p.width; x++) {
            const uint8_t *row = pixels + size_t(y) * bpr;
            // An alpha plane has one byte per pixel. A mask packs eight, leftmost in the high bit:
            // x = 10 reads byte 1 shifted right by 5.
            p.alpha[size_t(y) * size_t(p.width) + size_t(x)] =
                bm.set.alpha ? row[x] : ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0);
        }
    UnlockPlanePixels(lock);
    if (bm.set.rgb) {
        bitmaplockinfo l{};
        EXPECT_NE(LockBitmapPixels(bm.set.rgb, LOCKF_READONLY, &l), 0u);
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = 0; x < p.width; x++) {
                uint32_t v = 0;
                // Here rowlength counts pixels, unlike the byte strides of the planes, so the
                // factor 4 covers the whole sum: x = 3, y = 2 with rowlength 160 gives byte 1292.
                memcpy(&v, l.pixels + (size_t(y) * l.rowlength + size_t(x)) * 4, 4);
                p.rgb.push_back(ConvertPixelToColor(v, l.pixelformat, 0) & 0xFFFFFF);
            }
        UnlockBitmapPixels(&l);
    }
    if (bm.set.chunky) {
        uint8_t *pens = nullptr;
        uint32_t pbpr = 0;
        uintptr_t plock = LockPlanePixels(bm.set.chunky, &pens, &pbpr, 0);
        EXPECT_NE(plock, 0u);
        if (!plock) return p;
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = 0; x < p.width; x++) {
                uint8_t pen = pens[size_t(y) * pbpr + size_t(x)];
                p.pens.push_back(pen);
                // Without a palette only the pens are filled, and such pictures must be read
                // through P(), not C().
                if (bm.set.palette) p.rgb.push_back(bm.set.palette[pen] & 0xFFFFFF);
            }
        UnlockPlanePixels(plock);
    }
    return p;
}

void Formatted::SetUp() {
    fonttest::UseTestFontconfig();
    ClearFontFolders();
    kslinux::SetBackingScaleOverride(0);
}

void Formatted::TearDown() {
    FreeFontCache();
    ShutdownFontLayer();
    ClearFontFolders();
}

fontinfo *Formatted::Topaz() {
    fontinfo *f = nullptr;
    EXPECT_EQ(GetDefaultFont(&f), 0);
    return f;
}

fontinfo *Formatted::Vera(uint32_t size) {
    fontinfo *f = nullptr;
    EXPECT_EQ(OpenFontCached("Bitstream Vera Sans", size, FONTENGINE_INBUILT, 1, 0, 0, 0, &f), 0);
    return f;
}

fontinfo *Formatted::BitmapFont(uint32_t ysize, uint32_t baseline, bool colour) {
    // Each recipe gets its own folder and font name: height 18, baseline 9 in colour becomes
    // "cell18b9c".
    std::string name = "cell" + std::to_string(ysize) + "b" + std::to_string(baseline) + (colour ? "c" : "");
    std::string dir = fonttest::FreshFolder(name);
    fonttest::bitmapfontrecipe r;
    r.ysize = ysize, r.baseline = baseline, r.colour = colour;
    fonttest::WriteBitmapFont(dir, name, r, {{ysize, ""}});
    // The folder has to be registered before the font can be opened by name.
    EXPECT_EQ(AddFontFolder(dir.c_str()), 0);
    fontinfo *f = nullptr;
    EXPECT_EQ(OpenFontCached(name.c_str(), ysize, FONTENGINE_NATIVE, 1, 0, 0, 0, &f), 0);
    return f;
}

textlayoutinfo Formatted::Request(const char *text, int32_t encoding) {
    textlayoutinfo r{};
    // Runs before the style assignments so that the values below have the last word.
    InitTextOptions(&r, encoding);
    r.style.style = TEXTSTYLE_NORMAL;
    r.style.color = 0xFFFFFF;
    r.style.shadowcolor = 0x000000;
    r.style.bordercolor = 0x0093DD;
    r.style.bulletcolor = 0xFFFFFF;
    r.style.pen = 1, r.style.shadowpen = 2, r.style.borderpen = 3, r.style.bulletpen = 1;
    r.style.shadowsize = 4, r.style.shadowdir = kShadowSouthEast, r.style.bordersize = 2;
    r.style.font = Topaz();
    r.text = text;
    return r;
}

// The request is passed by reference because rendering writes results back into it, such as
// wraptable and tagsseen. On an error the code is returned and the picture is left untouched.
int Formatted::Object(textlayoutinfo &request, picture *out, int raw) {
    textbitmapsinfo bm;
    int err = RenderFormattedText(nullptr, nullptr, &request, KS_TYPE_TEXTOBJECT, raw, 0, &bm);
    if (err) return err;
    *out = ReadBitmaps(bm);
    FreeTextBitmaps(&bm);
    return 0;
}

int Formatted::Layout(textlayoutinfo &request, textblockinfo *block, int raw) {
    // The last two zeros select TextOut rather than Print behaviour and no recording of breaks;
    // tests needing either call LayoutFormattedText themselves.
    return LayoutFormattedText(nullptr, &request, raw, 0, 0, 0, block);
}

} // namespace ftest
