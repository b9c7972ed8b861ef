// Pen (palette) pictures: CreateBGPic with a palette through the palette links (a fake palette
// source here), LoadBGPic with "loadpalette" on real PNG files, and pen pictures on a display.
#include "../gfx/picture_files.h"
#include "bgpic_fixture.h"
#include "display/bgpic/bgpicpalette.h"
#include "display/sprites/spritelib.h"

namespace {

// Checks that pictures made with a palette stay pen numbers through creation, loading, scaling and
// double buffering, and become colours only in the window. The fake palette source answers for one
// object and one standard palette and rejects pens outside their depth. PenBGPicTest installs it
// around each test and reads pens straight from the raster, and PenLoadTest adds loading from PNG
// files on top of that. Tests that need the links to be absent use the plain fixture instead.
constexpr int32_t kPaletteObject = 2, kStandardGrey = -1000;
// Static data lent out by the fake source, so a record must hold its own copy instead of this
// address.
const cyclerangeinfo kCycle{100, 1, 1, 3};

// A different colour for each of the 16 pens, cut to 24 bits: pen 3 gives 0x4080C0, while pen 15
// reaches 0x1020300 and is cut to 0x020300.
uint32_t PenColor(uint32_t pen) { return 0x102030u * (pen + 1) & 0xFFFFFF; }

// A palette object of depth 4 with transparent pen 1 and one cycle range, and a standard palette of
// depth 8; anything else is unknown.
int FakePaletteSource(vmstateinfo *, ksidinfo id, uint32_t pen, int keeptransparent, palettesourceinfo *out) {
    // The transparent pen is input as well as output, so the caller's value has to survive the
    // clearing of the structure.
    const uint32_t given = out->transparentpen;
    *out = {};
    out->transparentpen = given;
    if (!id.handle && id.number == kPaletteObject) {
        out->depth = 4;
        for (uint32_t i = 0; i < 16; i++) out->colors[i] = PenColor(i);
        // The object's own transparent pen replaces the caller's unless the caller asked to keep
        // the one it gave.
        if (!keeptransparent) out->transparentpen = 1;
        out->cycleranges = &kCycle, out->cyclecount = 1;
    } else if (!id.handle && id.number == kStandardGrey) {
        out->depth = 8;
        for (uint32_t i = 0; i < 256; i++) out->colors[i] = i * 0x010101u;
    } else {
        return ERR_UNKNOWNPALETTE;
    }
    // Checked last because the depth is known only now: depth 4 allows pens 0 to 15, so 16 fails.
    // KS_NOPEN means no transparent pen and is exempt from the range.
    if (!PenInRange(pen, out->depth) ||
        (out->transparentpen != KS_NOPEN && !PenInRange(out->transparentpen, out->depth)))
        return ERR_PENRANGE;
    return 0;
}

class PenBGPicTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        bgpicpalettelinks links{FakePaletteSource};
        SetBGPicPaletteLinks(&links);
    }
    void TearDown() override {
        SetBGPicPaletteLinks(nullptr);
        BGPicTest::TearDown();
    }
    // Makes an 8 x 4 picture; the option table must be pushed after the three numbers.
    int CreatePenBGPic(int id, std::vector<tagvalue> options) {
        return Call("CreateBGPic", [&](vmstateinfo *S) {
            for (double v : {double(id), 8.0, 4.0}) vm_PushNumber(S, v);
            PushTags(S, options);
        });
    }
    // One byte holds one pen. Rows are stepped by bytesperrow, which need not equal the width.
    static uint8_t Pen(bitmapinfo *chunky, int x, int y) {
        const auto *raster = static_cast<const rasterinfo *>(chunky->raster);
        return raster->pixels[size_t(y) * raster->bytesperrow + x];
    }
};

TEST_F(PenBGPicTest, CreateBGPicWithAPaletteMakesAPenPicture) {
    ASSERT_EQ(CreatePenBGPic(1, {{"palette", kPaletteObject}, {"fillpen", 3}}), 0);
    bgpicarrayinfo *r = BGPic(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->depth, 4u);
    // A pen picture has a chunky plane in place of an RGB one, so code that reads the base set
    // must check which of them is there.
    EXPECT_EQ(r->base.rgb, nullptr);
    ASSERT_NE(r->base.chunky, nullptr);
    EXPECT_EQ(Pen(r->base.chunky, 7, 3), 3);
    ASSERT_NE(r->master.palette, nullptr);
    EXPECT_EQ(r->master.palette[3], PenColor(3));
    EXPECT_EQ(r->transparentpen, 1u); // the palette object's
    ASSERT_EQ(r->cyclecount, 1);
    EXPECT_NE(r->cycleranges, &kCycle); // a copy
    EXPECT_EQ(r->cycleranges[0].high, 3);
    // For pen pictures the fill colour field holds the pen number, not the RGB value behind it.
    EXPECT_EQ(r->fill.color, 3u);
    // A given transparent pen is kept.
    ASSERT_EQ(CreatePenBGPic(1, {{"palette", kPaletteObject}, {"transparentpen", 5}}), 0);
    // The picture is looked up again because creating BGPic 1 a second time replaces the record
    // that r points to.
    EXPECT_EQ(BGPic(1)->transparentpen, 5u);
}

struct pencase {
    const char *name;
    std::vector<tagvalue> options;
    int error;
};

class PenBGPicErrors : public PenBGPicTest, public ::testing::WithParamInterface<pencase> {};

TEST_P(PenBGPicErrors, AreReported) { EXPECT_EQ(CreatePenBGPic(1, GetParam().options), GetParam().error); }

// The palette object has depth 4, so 16 is the first pen out of range. A transparent pen without a
// palette is refused as wrong usage even though its value is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PenBGPicErrors,
    ::testing::Values(
        pencase{"UnknownStandardPalette", {{"palette", -5000}}, ERR_UNKNOWNPALETTE},
        pencase{"FillPenBeyondTheDepth", {{"palette", kPaletteObject}, {"fillpen", 16}}, ERR_PENRANGE},
        pencase{"TransparentPenBeyondTheDepth",
                {{"palette", kPaletteObject}, {"transparentpen", 16}},
                ERR_PENRANGE},
        pencase{"TransparentPenWithoutPalette", {{"transparentpen", 0}}, ERR_WRONGUSAGE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BGPicTest, PalettesNeedThePaletteLibrary) {
    EXPECT_EQ(Call("CreateBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {1.0, 8.0, 4.0}) vm_PushNumber(S, v);
                       // The fake source would know -1000, but the plain fixture does not install
                       // it, so the command fails for want of the links and not because of the
                       // number.
                       PushTags(S, {{"palette", -1000}});
                   }),
              ERR_UNIMPLCMD);
}

TEST_F(PenBGPicTest, PenPicturesShowThroughTheirPaletteAndScaleAsPens) {
    OpenDisplay1();
    ASSERT_EQ(CreatePenBGPic(1, {{"palette", kStandardGrey}, {"fillpen", 200}}), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 1), 0);
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->backrgb, nullptr);
    EXPECT_NE(d->backchunky, nullptr);
    // The back buffer holds pens and the window holds colours: pen 200 is 0xC8 in the grey
    // palette, hence 0xC8C8C8.
    EXPECT_EQ(Pixel(d->windowbitmap, 7, 3), 0xC8C8C8u);
    ASSERT_EQ(CreatePenBGPic(2, {{"palette", kPaletteObject}, {"fillpen", 6}}), 0);
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {2.0, 16.0, 8.0}) vm_PushNumber(S, v);
                   }),
              0);
    EXPECT_EQ(BGPic(2)->base.chunky->width, 16u);
    // The size doubles from 8 x 4 to 16 x 8 and the far corner is still pen 6; blending pen
    // numbers as if they were colours would give unrelated palette entries.
    EXPECT_EQ(Pen(BGPic(2)->base.chunky, 15, 7), 6);
}

// Double buffering on a palette display keeps pens: the drawing picture is a pen raster (so the
// drawing target is of the pen kind and a second BeginDoubleBuffer meets it), and Flip shows the
// pens through the picture's palette.
TEST_F(PenBGPicTest, DoubleBufferingAPaletteDisplayDrawsPens) {
    OpenDisplay1();
    // The double buffer commands are registered into the globals table here, before the first Call
    // that uses them.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (RegisterDoubleBufferCommands(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    ASSERT_EQ(CreatePenBGPic(1, {{"palette", kStandardGrey}, {"fillpen", 200}}), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 1), 0);
    displayarrayinfo *d = Display(1);
    ASSERT_EQ(Call("BeginDoubleBuffer"), 0);
    EXPECT_EQ(d->doublebuffer, 1u);
    EXPECT_EQ(d->dbuffer.drawrgb, nullptr);
    ASSERT_NE(d->dbuffer.drawchunky, nullptr);
    EXPECT_EQ(d->targetkind, KS_TYPE_ALPHACHANNEL);
    EXPECT_EQ(Call("BeginDoubleBuffer"), ERR_SELECTALPHACHANNEL);
    // Pen 50 drawn at 1, 1; a full refresh list copies the whole drawing picture.
    auto *raster = static_cast<rasterinfo *>(d->dbuffer.drawchunky->raster);
    // One full row plus one byte is the pixel at (1, 1).
    raster->pixels[raster->bytesperrow + 1] = 50;
    // Writing to the raster directly records no rectangle, so the list is marked full to make Flip
    // show the pixel.
    d->refresh.count = d->refresh.capacity;
    ASSERT_EQ(Call("Flip", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), 0);
    // Pen 50 is 0x32 in the grey palette.
    EXPECT_EQ(Pixel(d->windowbitmap, 1, 1), 0x323232u);
    EXPECT_EQ(Pixel(d->windowbitmap, 5, 2), 0u); // the drawing picture starts with pen 0
    ASSERT_EQ(Call("EndDoubleBuffer"), 0);
    EXPECT_EQ(d->targetkind, KS_TYPE_DISPLAY);
    // Ending the double buffer leaves what was drawn in the display's background copy, still as
    // pens.
    EXPECT_EQ(Pen(d->bgcopychunky, 1, 1), 50);
    EXPECT_EQ(Call("Flip"), ERR_NODOUBLEBUFFER);
}

// A 4x2 PNG of 4-bit pens 0..7 whose pen 2 is transparent in the tRNS chunk.
std::string WritePenPng() {
    // Each byte packs two pens, the high half first, so 0x01 and 0x23 make the row 0, 1, 2, 3. The
    // last list holds alpha values by pen, and its third entry, 0, makes pen 2 transparent.
    picturefiles::pngimage s{4, 2, PNG_COLOR_TYPE_PALETTE, 4, {0x01, 0x23, 0x45, 0x67}, {}, {255, 255, 0}};
    for (int i = 0; i < 8; i++)
        s.palette.push_back(png_color{uint8_t(30 * i), uint8_t(255 - 30 * i), uint8_t(10 * i)});
    const std::string path = picturefiles::TempPath("bgpic_pens.png");
    picturefiles::WritePngFile(path, s);
    return path;
}

class PenLoadTest : public PenBGPicTest {
protected:
    // Loads into BGPic 3 every time, which is the id the tests look up afterwards.
    int Load(const std::string &path, const std::vector<tagvalue> &options) {
        return Call("LoadBGPic", [&](vmstateinfo *S) {
            vm_PushNumber(S, 3);
            vm_PushString(S, path.c_str());
            PushTags(S, options);
        });
    }
};

TEST_F(PenLoadTest, LoadPaletteKeepsThePensAndThePalette) {
    const std::string path = WritePenPng();
    ASSERT_EQ(Load(path, {{"loadpalette", 1}, {"loadtransparency", 1}}), 0);
    bgpicarrayinfo *r = BGPic(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->depth, 4u);
    EXPECT_EQ(r->base.rgb, nullptr);
    EXPECT_EQ(r->loaderpalette, nullptr);
    // The file stores pens 0 to 7 in reading order, so the pen at (x, y) is 4 * y + x; a palette
    // that was reordered or merged on loading would break this.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(Pen(r->base.chunky, x, y), 4 * y + x);
    EXPECT_EQ(r->master.palette[5], 0x966932u); // 150, 105, 50
    EXPECT_EQ(r->transparentpen, 2u);
    // With a colour fill the transparent pen's pixels take the fill pen and the picture is opaque.
    ASSERT_EQ(Load(path, {{"loadpalette", 1}, {"loadtransparency", 1}, {"fillstyle", 1}, {"fillpen", 5}}), 0);
    // The second load replaced the record, so the pointer is fetched again. Pixel (2, 0) held the
    // transparent pen 2 and now has the fill pen 5, while its neighbour keeps pen 3.
    r = BGPic(3);
    EXPECT_EQ(Pen(r->base.chunky, 2, 0), 5);
    EXPECT_EQ(Pen(r->base.chunky, 3, 0), 3);
    EXPECT_EQ(r->transparentpen, KS_NOPEN);
}

struct loadcase {
    const char *name;
    std::vector<tagvalue> options;
    // Chooses the source file: an RGBA picture without a palette when set, the 4-bit pen picture
    // otherwise.
    bool truecolour;
    int error;
};

class PenLoadErrors : public PenLoadTest, public ::testing::WithParamInterface<loadcase> {};

TEST_P(PenLoadErrors, AreReported) {
    const loadcase &c = GetParam();
    std::string path = WritePenPng();
    if (c.truecolour) {
        path = picturefiles::TempPath("bgpic_rgba.png");
        ASSERT_TRUE(picturefiles::WriteRgbaPng(path, 2, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC}));
    }
    EXPECT_EQ(Load(path, c.options), c.error);
    // A failed load must not leave a partly made picture under the number.
    EXPECT_EQ(BGPic(3), nullptr);
}

// The first two cases use the pen picture and fail because of their fill: pen 16 is beyond 4 bits,
// and a gradient cannot be combined with a kept palette. The third fails because the file has no
// palette to keep.
INSTANTIATE_TEST_SUITE_P(
    Table, PenLoadErrors,
    ::testing::Values(loadcase{"FillPenBeyondTheDepth",
                               {{"loadpalette", 1}, {"fillstyle", 1}, {"fillpen", 16}},
                               false,
                               ERR_PENRANGE},
                      loadcase{
                          "GradientFill", {{"loadpalette", 1}, {"fillstyle", 2}}, false, ERR_PALETTEFILL},
                      loadcase{"TrueColourPicture", {{"loadpalette", 1}}, true, ERR_NOPALETTE}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
