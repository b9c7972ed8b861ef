// Background pictures an applet declares: created at start through LoadBGPic with their fill and
// scaling options, a display declared with one of them shows it, and a declaration whose library is
// not part of the player still ends the start at its line. Through the declarations in this process
// and through the player on a private X server, whose window is saved as PNG.
#include "../gfx/picture_files.h"
#include "bgpic_fixture.h"
#include "core/applet/declarations.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/errors/scriptpos.h"
#include "gfx/kernels/gradient.h"
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"
#include "support/xvfb_player_test.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 96, kHeight = 64;
constexpr uint32_t kStart = 0x2040C0, kEnd = 0xE0C020;

// The picture of BGPic 1: four coloured quarters.
uint32_t QuarterColour(int x, int y) {
    static const uint32_t quarters[4] = {0xC02020, 0x20C040, 0x3050E0, 0xF0F0F0};
    return quarters[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
}

// BGPic 1 opaque with its quarters; BGPic 2 wholly transparent, so that its gradient fill is what
// it shows. Their paths in the folder.
std::pair<std::string, std::string> WritePictures(const TempDir &dir) {
    std::vector<uint32_t> quarters(size_t(kWidth) * kHeight), clear(size_t(kWidth) * kHeight, 0);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) quarters[size_t(y) * kWidth + x] = 0xFF000000u | QuarterColour(x, y);
    const std::string first = dir / "quarters.png", second = dir / "clear.png";
    EXPECT_TRUE(picturefiles::WriteRgbaPng(first, kWidth, kHeight, quarters));
    EXPECT_TRUE(picturefiles::WriteRgbaPng(second, kWidth, kHeight, clear));
    return {first, second};
}

// Within the step of one row of the 32-row gradient in every channel.
bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
    return true;
}

// ---- In this process ----

class DeclaredBGPics : public BGPicTest {
protected:
    appletinfo applet{};
    clargsinfo args{};
    TempDir dir;
    void SetUp() override {
        BGPicTest::SetUp();
        args.quiet = 1;
    }
    void TearDown() override {
        FreeDeclarations(&applet);
        BGPicTest::TearDown();
    }
    declarationinfo *Add(int32_t kind, int32_t id, const std::string &file, int32_t line) {
        declarationinfo *d = AppendDeclaration(&applet);
        d->kind = kind, d->id = id, d->line = line, d->value = -1;
        d->filename = NewSharedName(file.size());
        std::memcpy(d->filename, file.data(), file.size());
        return d;
    }
    bgpicoptionsinfo *AddBGPic(int32_t id, const std::string &file, int32_t line, uint32_t flags = 0) {
        declarationinfo *d = Add(DECL_BGPIC, id, file, line);
        d->flags = flags;
        auto *o = static_cast<bgpicoptionsinfo *>(ksos_AllocMem(sizeof(bgpicoptionsinfo), 1));
        InitGradientInfo(&o->gradient, 0);
        o->fillstyle = 1;
        d->payload = o;
        return o;
    }
    // Display 1 declared to show BGPic 1.
    void DeclareDisplayShowing(int32_t bgpic) {
        ASSERT_EQ(NewDisplaySettings(&applet, "Declared"), 0);
        displaysettingsinfo *s = FindDisplaySettings(&applet, 1);
        ASSERT_NE(s, nullptr);
        s->styleflags |= DSSTYLE_BGPIC;
        s->bgpic = bgpic;
    }
    // The two pictures: a PNG, and a transparent one over a horizontal gradient scaled to 48 x 32.
    void DeclareTwoBGPics() {
        const auto [first, second] = WritePictures(dir);
        AddBGPic(1, first, 3);
        bgpicoptionsinfo *o = AddBGPic(2, second, 4, 1); // with its alpha channel
        o->fillstyle = 2;
        o->gradient.style = GRADIENT_LINEAR;
        o->gradient.startcolor = o->color = kStart;
        o->gradient.endcolor = kEnd;
        o->scalewidth = 48, o->scaleheight = 32;
    }
};

TEST_F(DeclaredBGPics, AreCreatedAtStartAndTheDeclaredDisplayShowsTheFirst) {
    DeclareTwoBGPics();
    DeclareDisplayShowing(1);
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    ASSERT_EQ(OpenStartupDisplays(L, &args), 0);
    bgpicarrayinfo *one = BGPic(1), *two = BGPic(2);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    displayarrayinfo *d = Display(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bgpic, one);
    EXPECT_EQ(d->width, kWidth);
    for (auto [x, y] : {std::pair{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}})
        EXPECT_EQ(Pixel(one->base.rgb, x, y), QuarterColour(x, y)) << x << "," << y;
    // The gradient shows through the transparent picture, at the declared size.
    EXPECT_EQ(two->width, 48);
    EXPECT_EQ(two->height, 32);
    EXPECT_PRED2(Near, Pixel(two->base.rgb, 24, 0), kStart); // angle 0 runs from top to bottom
    EXPECT_PRED2(Near, Pixel(two->base.rgb, 24, 31), kEnd);
}

TEST_F(DeclaredBGPics, ADeclarationOfALibraryNotBuiltStopsAtItsLine) {
    DeclareTwoBGPics();
    Add(DECL_CATALOG, 1, "", 17);
    AddBGPic(3, WritePictures(dir).first, 18);
    EXPECT_EQ(RunPreprocessorCommands(L, &args, &applet), ERR_UNIMPLCMD);
    EXPECT_STREQ(CurrentScriptPosition().function, "OpenCatalog");
    EXPECT_EQ(CurrentScriptPosition().line, 17);
    EXPECT_NE(BGPic(2), nullptr);
    EXPECT_EQ(BGPic(3), nullptr) << "nothing after the failing declaration";
    ResetCurrentFunctionName();
}

// ---- Through the player ----

// A BGPic declaration of the compiler version 9.1: the fill (style, colour, gradient end, angle,
// texture), the gradient, the scale size and the fill pen.
std::vector<uint8_t> BGPicPayload(uint8_t fillstyle, uint32_t colour, uint32_t endcolour, uint16_t angle) {
    ksasm::ByteWriter b;
    b.U8(fillstyle).U32(colour).U32(endcolour).U16(angle).I32(0).I32(0).I32(0);
    b.U8(GRADIENT_LINEAR).I32(500000).I32(500000).I32(500000).I32(0).U8(0); // centred, no stops
    b.I32(0).I32(0).I32(0).I32(0);                                          // no scaling, no fill pen
    return b.data;
}

ksasm::AppletDeclaration FileDeclaration(ksasm::AppletWriter &w, uint8_t kind, int32_t id,
                                         const std::string &file, int32_t line) {
    ksasm::AppletDeclaration d;
    d.kind = kind, d.id = id, d.line = line, d.value = -1;
    d.nameoffset = w.AddText(file);
    d.namelength = uint32_t(file.size());
    return d;
}

std::string DeclaringApplet(const TempDir &dir) {
    const auto [first, second] = WritePictures(dir);
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(R"(.function main
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)",
                                &chunk, &error))
        << error.message;
    ksasm::AppletWriter w;
    w.Version(9, 1);
    ksasm::AppletDeclaration one = FileDeclaration(w, DECL_BGPIC, 1, first, 2);
    one.payload = BGPicPayload(1, 0, 0, 0);
    ksasm::AppletDeclaration two = FileDeclaration(w, DECL_BGPIC, 2, second, 3);
    two.flags = 1; // load its alpha
    two.payload = BGPicPayload(2, kStart, kEnd, 0);
    ksasm::AppletDeclaration display;
    display.kind = DECL_DISPLAY, display.id = 1, display.line = 4;
    display.payload = ksasm::DisplayDeclarationPayload(9, 1, kWidth, kHeight, "Declared BGPics",
                                                       DSSTYLE_ACTIVE | DSSTYLE_BGPIC);
    display.payload[3] = 1; // the display's BGPic (the first word, big-endian)
    w.Declarations({one, two, display}).Program(chunk);
    const std::string path = dir / "declared.ksa";
    std::string message;
    EXPECT_TRUE(w.WriteFile(path, false, &message)) << message;
    return path;
}

using DeclaredBGPicPlayer = XvfbPlayerTest;

TEST_F(DeclaredBGPicPlayer, TheWindowShowsTheFirstDeclaredPicture) {
    if (!xserver.Running()) return;
    TempDir dir;
    ASSERT_TRUE(StartPlayer(DeclaringApplet(dir)));
    std::vector<uint32_t> expected(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) expected[size_t(y) * kWidth + x] = QuarterColour(x, y);
    const xvfb::shot shown =
        xserver.AwaitWindow(kWidth, kHeight, [&](const xvfb::shot &s) { return s.rgb == expected; });
    EXPECT_TRUE(xvfb::SaveShot(shown, "bgpic_declared.png"));
    EXPECT_EQ(shown.rgb, expected);
}

} // namespace
