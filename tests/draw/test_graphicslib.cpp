// The graphics library through its commands: colours, frame limit, constants, pointer images,
// asynchronous drawing objects and the attribute query.
#include "draw/graphics/graphicslib.h"

#include "core/attrquery.h"
#include "core/objecttypes.h"
#include "draw/graphics/pointers.h"
#include "draw/objectdisplay.h"
#include "drawlibs_fixture.h"
#include "gfx/asyncdraw.h"
#include "gfx/colors.h"
#include "image/brush.h"
#include "image/brushlib.h"

#include <cmath>
#include <set>
#include <string>

namespace {

// Brushes of the brush library (brush 1: 32 x 32 RGB), drawn through this look-up as the player's
// brush source does, for pointers and clip regions.
int BrushSource(vmstateinfo *S, ksidinfo id, int32_t, uint32_t, drawsourceinfo *out) {
    // Mode 0 is a plain look-up, unlike the FINDBRUSH_MODIFY mode that prepares a brush for a
    // change. On failure the error goes back before out is touched, so the caller must not read
    // out after a non-zero return.
    brusharrayinfo *b = nullptr;
    if (int err = FindBrush(S, &id, &b, 0)) return err;
    // The brush's own bitmap and palette fields are handed over without a copy being made here, so
    // out must not be used longer than the brush lives. A kind of bitmap the brush lacks, such as
    // the mask of brush 1, is passed on as it stands in the record.
    out->bitmaps = {b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->width = b->width, out->height = b->height;
    return 0;
}

// A palette kind that knows only its depth, to show the palette rule of the query.
int PaletteRows(vmstateinfo *S, int32_t, int32_t attribute) {
    // The refusal comes before the push, so an error leaves nothing on the stack. In
    // AttributeQuery the palette row with ATTRWIDTH shows the query turning this refusal into code
    // 0 and result -1.
    if (attribute != ATTRDEPTH) return ERR_UNKNOWNATTR;
    vm_PushNumber(S, 8);
    // The return value counts the pushed results.
    return 1;
}

// With the display and background-picture libraries.
class GraphicsLibTest : public DrawLibrariesTest {
protected:
    // The order matters: the base fixture makes the machine that Run and Create work with, the
    // application must be open before pointer images are made, and display 1 must exist before it
    // can become the current one.
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        // Pointer images need the application up (SDL's video subsystem).
        ASSERT_EQ(Run([](vmstateinfo *S) { vm_Throw(S, ksos_OpenApplication(S)); }), 0);
        // A number with a null handle names a numbered object, the way scripts give ids.
        ksidinfo brush{1, nullptr};
        brushallocinfo shape{};
        shape.width = shape.height = 32;
        // 0xFFFFFFFF is the value of NOTRANSPARENCY, so the brush has no transparent colour and
        // the query gives 4294967295 for its transparent pen.
        shape.transparent = 0xFFFFFFFF;
        ASSERT_EQ(AllocBrush(&brush, 0, &shape), 0);
        // The registration is kept outside the machine, so TearDown has to take it back or it
        // would still be there for the next test.
        RegisterDrawSource(KS_TYPE_BRUSH, BrushSource);
        ASSERT_EQ(Create(1), 0);
        // The query resolves display id 0 to the current display, which the ATTRWIDTH row with id
        // 0 depends on.
        SetCurrentDisplay(Display(1));
    }
    // The look-up is taken back while the libraries are still up, before the base fixture closes
    // them.
    void TearDown() override {
        RegisterDrawSource(KS_TYPE_BRUSH, nullptr);
        DrawLibrariesTest::TearDown();
    }

    // Returns the error code of the command, not the attribute. After a 0 the value is read with
    // Result(), or with ResultText() for text.
    int Attribute(int type, double id, int attribute) {
        return Numbers("GetAttribute", {double(type), id, double(attribute)});
    }
    // vm_FindConstant returns 0 for an unknown name. In that case the test is marked as failed and
    // 0 comes back, so a missing constant cannot pass for one whose value is 0, such as ATTRWIDTH.
    double Constant(const char *name) {
        double v = 0;
        const char *text = nullptr;
        EXPECT_NE(vm_FindConstant(L, name, &text, &v), 0) << name;
        return v;
    }
};

// The rows pin down that RGB does not clamp its parts: 300 is 0x12C, and shifted up by 16 bits it
// gives 0x12C0000. MixRGB takes ratios from 0 to 255 and refuses 256 and -1.
TEST_F(GraphicsLibTest, ColourCommands) {
    // MixRGB weighs with 256 as the whole and drops the fraction: 255 * 128 / 256 is 127.5, kept
    // as 0x7F in both directions. Even the largest ratio stops short of the second colour, as 255
    // * 255 / 256 gives 254, or 0xFE.
    const struct {
        const char *command;
        std::vector<double> args;
        int code;
        double result;
    } cases[] = {
        {"RGB", {300, 0, 0}, 0, 0x12C0000},
        {"RGB", {1, 2, 3}, 0, 0x010203},
        {"Red", {0x123456}, 0, 0x12},
        {"Green", {0x123456}, 0, 0x34},
        {"Blue", {0x123456}, 0, 0x56},
        {"ARGB", {0x80, 0x123456}, 0, 0x80123456},
        {"MixRGB", {0x000000, 0xFFFFFF, 128}, 0, 0x7F7F7F},
        {"MixRGB", {0xFFFFFF, 0x000000, 128}, 0, 0x7F7F7F},
        {"MixRGB", {0x102030, 0x405060, 0}, 0, 0x102030},
        {"MixRGB", {0x000000, 0xFFFFFF, 255}, 0, 0xFEFEFE},
        {"MixRGB", {0x000000, 0xFFFFFF, 256}, ERR_WRONGUSAGE, 0},
        {"MixRGB", {0x000000, 0xFFFFFF, -1}, ERR_WRONGUSAGE, 0},
        {"GetRealColor", {0xFFFFFF}, 0, 0xFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Numbers(c.command, c.args), c.code);
        // A refused call has no result to compare, so the 0 in the last column of those rows is a
        // mere filler.
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    // The ratio may also be a percentage in a string. Half of 255 is 127.5, cut to 127, and 255 *
    // 127 / 256 is then cut to 126, or 0x7E. That is one less than with the number 128.
    ASSERT_EQ(Call("MixRGB",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 0);
                       vm_PushNumber(S, 0xFFFFFF);
                       vm_PushString(S, "50%");
                   }),
              0);
    EXPECT_EQ(Result(), 0x7E7E7E); // ratio 127
}

TEST_F(GraphicsLibTest, FrameLimit) {
    // Zero and negative limits fall back to 60, while positive ones are kept as given, down to 1.
    const struct { double given, kept; } cases[] = {{0, 60}, {-5, 60}, {30, 30}, {1, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(Numbers("SetFPSLimit", {c.given}), 0);
        ASSERT_EQ(Call("GetFPSLimit"), 0);
        EXPECT_EQ(Result(), c.kept) << c.given;
    }
}

TEST_F(GraphicsLibTest, IntersectionFollowsTheOverlapTest) {
    // The arguments are two boxes as x, y, width and height. In the first row 0 to 10 meets 5 to
    // 15, which leaves 5 to 10 on both axes, hence {5, 5, 5, 5}.
    const struct {
        std::vector<double> args;
        std::vector<double> out;
    } cases[] = {
        {{0, 0, 10, 10, 5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10, 10, 0, 10, 10}, {0, 0, 0, 0}}, // touching edges
        {{0, 0, 10, 10, 50, 50, 1, 1}, {0, 0, 0, 0}},
        {{0, 0, 10, 10, 2, 3, 4, 5}, {2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Numbers("Intersection", c.args), 0);
        // Four values are returned even when the boxes do not meet; they are all zero then, and
        // the call is still no error.
        ASSERT_EQ(results, 4);
        // Result counts from 1 and the table from 0.
        for (int i = 0; i < 4; i++) EXPECT_EQ(Result(i + 1), c.out[i]);
    }
}

TEST_F(GraphicsLibTest, ConstantsAndTheColourTable) {
    // Some names share a value on purpose: MASK and SHAPE are both 28, and NOTRANSPARENCY and
    // NOCOLOR are both 0xFFFFFFFF. The latter two are written as the positive double 4294967295,
    // so a constant published as a signed -1 would fail here.
    const struct {
        const char *name;
        double value;
    } cases[] = {
        {"CENTER", -100000},
        {"BOTTOMOUT", -20000},
        {"JUSTIFIED", -110001},
        {"BRUSH", 3},
        {"MASK", 28},
        {"SHAPE", 28},
        {"PALETTE", 62},
        {"ATTRWIDTH", 0},
        {"ATTRCOUNT", 60},
        {"ATTRBUTTON", 123},
        {"IMGFMT_UNKNOWN", 8},
        {"NOTRANSPARENCY", 4294967295.0},
        {"NOCOLOR", 4294967295.0},
        {"SLOWSPEED", -3},
        {"STDPTR_CUSTOM", 2},
        {"VIDDRV_KESTRELLE", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(Constant(c.name), c.value) << c.name;
    // Entries of the 12-bit table widened to bytes.
    EXPECT_EQ(RandomColorEntry(0), 0xCCCCCCu);
    EXPECT_EQ(RandomColorEntry(1), 0x000000u);
    // Widening repeats each 4-bit digit, so the digits A, 2 and 0 become AA, 22 and 00.
    EXPECT_EQ(RandomColorEntry(4), 0xAA2200u);
    EXPECT_EQ(RandomColorEntry(245), 0xCC00FFu);
    // An index past the table gives 0. Entry 1 is 0 as well, so a zero alone does not tell a bad
    // index from black.
    EXPECT_EQ(RandomColorEntry(246), 0u);
    // The draw cannot be foretold, so 20 results are each looked up in the table instead of being
    // compared with a fixed colour.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(Call("GetRandomColor"), 0);
        const uint32_t c = uint32_t(Result());
        bool found = false;
        for (int k = 0; k < kRandomColorCount && !found; k++) found = RandomColorEntry(k) == c;
        EXPECT_TRUE(found) << std::hex << c;
    }
}

// The library publishes the type names of its group of the type list, and no other library's.
TEST_F(GraphicsLibTest, TypeConstantsComeFromTheTypeList) {
    std::set<std::string> published;
// The macro is applied to each row of the group's list. It checks that the constant has the number
// of the row and notes the name, so that the loop below can tell this group from the rest of the
// type list.
#define KS_TYPE_PUBLISHED(name, number, rows)                                                                \
    EXPECT_EQ(Constant(#name), number) << #name;                                                             \
    published.insert(#name);
    // Must be expanded before the loop below, which reads the filled set.
    KS_GRAPHICS_OBJECT_TYPES(KS_TYPE_PUBLISHED)
#undef KS_TYPE_PUBLISHED
    for (const objecttyperow &row : kObjectTypeRows) {
        if (published.count(row.name)) continue;
        double v = 0;
        const char *text = nullptr;
        // The return value 0 means that the name is unknown to the machine.
        EXPECT_EQ(vm_FindConstant(L, row.name, &text, &v), 0) << row.name;
    }
    // Three known names guard the test itself: with an empty set the loop would still run, but
    // LAYER would be missing here.
    EXPECT_TRUE(published.count("LAYER") && !published.count("BOX") && !published.count("SAMPLE"));
}

TEST_F(GraphicsLibTest, PointerImages) {
    // With KS_TYPE_POINTER the third number picks a standard image. 0 and 1 are accepted in these
    // tests, while 2, the value of STDPTR_CUSTOM, is refused.
    EXPECT_EQ(Numbers("CreatePointer", {1, KS_TYPE_POINTER, 2}), ERR_WRONGUSAGE);
    EXPECT_EQ(Numbers("CreatePointer", {1, 99, 0}), ERR_WRONGUSAGE);
    // The type is valid here, so the call gets as far as looking for brush 7, which SetUp does not
    // make.
    EXPECT_EQ(Numbers("CreatePointer", {1, KS_TYPE_BRUSH, 7}), ERR_FINDBRUSH);
    ASSERT_EQ(Numbers("CreatePointer", {1, KS_TYPE_POINTER, 1}), 0);
    ASSERT_EQ(Attribute(KS_TYPE_POINTER, 1, ATTRTYPE), 0);
    // The type of a standard pointer is the number it was made from.
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Attribute(KS_TYPE_POINTER, 1, ATTRWIDTH), 0);
    EXPECT_EQ(Result(), 16); // the platform's standard pointer size
    // (Pointers made from brushes need a video driver with colour cursors: the Xvfb test makes one.)
    const struct {
        int32_t given, kept;
    } hot[] = {{1000, 31}, {32, 31}, {31, 31}, {0, 0}, {-1, 16}, {-50, 16}};
    // With a size of 32, positions past the edge are pulled back to the last pixel, 31. Negative
    // ones are not clamped to 0 but mean the centre, 32 / 2 = 16.
    for (const auto &h : hot) EXPECT_EQ(ClampHotSpot(h.given, 32), h.kept) << h.given;
    EXPECT_EQ(Numbers("SetPointer", {9}), ERR_FINDPOINTER);
}

TEST_F(GraphicsLibTest, FreeingTheShownPointerKeepsItUntilReplaced) {
    ASSERT_EQ(Numbers("CreatePointer", {1, KS_TYPE_POINTER, 1}), 0);
    ASSERT_EQ(Numbers("SetPointer", {1}), 0);
    // The record itself is kept for comparison, because after FreePointer its id no longer leads
    // to it.
    pointerarrayinfo *shown = DisplayPointerImage(Display(1));
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(Numbers("FreePointer", {1}), 0);
    EXPECT_EQ(DisplayPointerImage(Display(1)), shown); // still shown
    // Reading the record is still valid at this point: the display shows it, so freeing has merely
    // marked it and released the id.
    EXPECT_EQ(shown->freed, 1u);
    EXPECT_EQ(Numbers("SetPointer", {1}), ERR_FINDPOINTER);
    ASSERT_EQ(Numbers("CreatePointer", {1, KS_TYPE_POINTER, 0}), 0); // the id is free at once
    ASSERT_EQ(Numbers("SetPointer", {1}), 0);
    // The new image was made while the old one still existed, so the two addresses must differ.
    // From here on shown may point to freed memory and is compared as an address, not read.
    EXPECT_NE(DisplayPointerImage(Display(1)), shown);
    // The count leaves out the look-up of the id, so 0 will do. A result of 2 would mean that the
    // replaced image was left behind.
    ASSERT_EQ(Attribute(KS_TYPE_POINTER, 0, ATTRCOUNT), 0);
    EXPECT_EQ(Result(), 1); // the freed image is gone
}

// An engine of three frames.
struct fakeengine {
    // -1 means that the callback has not been called. Otherwise the field holds the flag the
    // callback was given, so 0 and "not called" stay apart.
    int drawn = 0, released = -1, finished = -1;
};

int DrawFake(void *user, uint32_t *done) {
    auto *e = static_cast<fakeengine *>(user);
    // The count is raised first, so the third call sets the flag. Before that *done is left as the
    // caller passed it.
    if (++e->drawn >= 3) *done = 1;
    return 0;
}
void ReleaseFake(void *user, uint32_t finished) { static_cast<fakeengine *>(user)->released = int(finished); }
void FinishFake(void *user, uint32_t done) { static_cast<fakeengine *>(user)->finished = int(done); }
uint32_t ControlFake(int code, intptr_t, void *user) {
    auto *e = static_cast<fakeengine *>(user);
    // Codes other than the two asked for here answer 0.
    return code == ADCTRL_FRAMECOUNT ? 3 : code == ADCTRL_CURRENTFRAME ? uint32_t(e->drawn) : 0;
}

TEST_F(GraphicsLibTest, AsyncDrawRunsToItsEnd) {
    // The drawing object keeps the address of e as its user pointer, so e must live until the
    // object is released. This test runs the object to its end before it returns.
    fakeengine e;
    asyncdrawarrayinfo *o = nullptr;
    ASSERT_EQ(CreateAsyncDraw(ADF_FX, DrawFake, nullptr, FinishFake, ReleaseFake, ControlFake, &e, &o), 0);
    // The object is tied to the current display until its release; the last check of the test
    // expects 0 for the same question.
    EXPECT_EQ(HasAsyncDrawOnDisplay(Display(1)), 1);
    // The optional number after the object is a frame to jump to. Without it the call draws the
    // next frame.
    auto frame = [&](std::vector<double> extra = {}) {
        return Call("AsyncDrawFrame", [&](vmstateinfo *S) {
            vm_PushLightUserdata(S, o);
            for (double x : extra) vm_PushNumber(S, x);
        });
    };
    // The number of frames is not stored by the test anywhere but in ControlFake, so the 3 shows
    // that the query asks the control callback.
    ASSERT_EQ(Call("GetAttribute",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, KS_TYPE_ASYNCDRAW);
                       vm_PushLightUserdata(S, o);
                       vm_PushNumber(S, ATTRNUMFRAMES);
                   }),
              0);
    EXPECT_EQ(Result(), 3);
    EXPECT_EQ(frame({5}), ERR_NOLAYERS); // a jump needs layers
    // Set on the record to get past the layers check with the same arguments. The next error then
    // comes from the frame number, as 5 lies beyond the 3 frames. It is put back so that the plain
    // frames below run without layers.
    Display(1)->layers = 1;
    EXPECT_EQ(frame({5}), ERR_ANIMFRAME); // beyond the frame count, not done
    Display(1)->layers = 0;
    // The third frame sets the done flag in DrawFake, yet its call still returns 0. The end is
    // reported by the call after it.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(frame(), 0);
        EXPECT_EQ(Result(), 0);
    }
    EXPECT_EQ(e.drawn, 3);
    ASSERT_EQ(frame(), 0); // the end: the object is released
    EXPECT_EQ(Result(), 1);
    // The release callback gets 1 after a full run; the cancel test expects 0.
    EXPECT_EQ(e.released, 1);
    // o has been released, so the pointer serves merely as a key that is no longer found.
    EXPECT_EQ(frame(), ERR_FINDARRAY);
    EXPECT_EQ(HasAsyncDrawOnDisplay(Display(1)), 0);
}

TEST_F(GraphicsLibTest, AsyncDrawCancelAndFinish) {
    fakeengine a, b;
    asyncdrawarrayinfo *oa = nullptr, *ob = nullptr;
    // Passing no control callback is allowed; the query for the current frame then answers -1
    // instead of failing.
    ASSERT_EQ(CreateAsyncDraw(ADF_ANIM, DrawFake, nullptr, FinishFake, ReleaseFake, nullptr, &a, &oa), 0);
    ASSERT_EQ(CreateAsyncDraw(ADF_MOVEOBJECT, DrawFake, nullptr, FinishFake, ReleaseFake, nullptr, &b, &ob),
              0);
    ASSERT_EQ(Call("GetAttribute",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, KS_TYPE_ASYNCDRAW);
                       vm_PushLightUserdata(S, oa);
                       vm_PushNumber(S, ATTRCURFRAME);
                   }),
              0);
    EXPECT_EQ(Result(), -1); // no control callback
    // Cancelling releases the object with the flag 0 and leaves out the finish callback, so
    // a.finished keeps its -1.
    ASSERT_EQ(Call("CancelAsyncDraw", [&](vmstateinfo *S) { vm_PushLightUserdata(S, oa); }), 0);
    EXPECT_EQ(a.released, 0);
    EXPECT_EQ(a.finished, -1);
    // Finishing calls the finish callback and then also releases the object. Both get 0, as no
    // frame had been drawn and the done flag was never set.
    ASSERT_EQ(Call("FinishAsyncDraw", [&](vmstateinfo *S) { vm_PushLightUserdata(S, ob); }), 0);
    EXPECT_EQ(b.finished, 0);
    EXPECT_EQ(b.released, 0);
    // A plain number that names no object gives ERR_FINDASYNCDRAW, whereas AsyncDrawFrame answers
    // ERR_FINDARRAY for a released one.
    EXPECT_EQ(Numbers("FinishAsyncDraw", {4}), ERR_FINDASYNCDRAW);
}

TEST_F(GraphicsLibTest, AttributeQuery) {
    RegisterAttributeHandler(KS_TYPE_PALETTE, PaletteRows);
    // The second display makes the count 2 and shows that rows with id 2 reach a display other
    // than the current one.
    ASSERT_EQ(Create(2), 0);
    // ATTRCOUNT is answered before the id is looked up, which is why the impossible id 99 works
    // there and fails nowhere. With other attributes a missing id gives the error of its own type,
    // such as ERR_FINDBRUSH for brush 5.
    const struct {
        const char *name;
        int type;
        double id;
        int attribute;
        int code;
        double result;
    } cases[] = {
        {"palette: unknown attribute is -1", KS_TYPE_PALETTE, 1, ATTRWIDTH, 0, -1},
        {"palette: known attribute", KS_TYPE_PALETTE, 1, ATTRDEPTH, 0, 8},
        {"brush: no frames", KS_TYPE_BRUSH, 1, ATTRNUMFRAMES, ERR_UNKNOWNATTR, 0},
        {"brush: width", KS_TYPE_BRUSH, 1, ATTRWIDTH, 0, 32},
        {"brush: no mask", KS_TYPE_BRUSH, 1, ATTRHASMASK, 0, 0},
        {"brush: transparent pen of an RGB brush", KS_TYPE_BRUSH, 1, ATTRTRANSPARENTPEN, 0, 4294967295.0},
        {"brush: missing", KS_TYPE_BRUSH, 5, ATTRWIDTH, ERR_FINDBRUSH, 0},
        {"brush: count without look-up", KS_TYPE_BRUSH, 99, ATTRCOUNT, 0, 1},
        {"display: count without look-up", KS_TYPE_DISPLAY, 99, ATTRCOUNT, 0, 2},
        {"display 0 is the current one", KS_TYPE_DISPLAY, 0, ATTRWIDTH, 0, 640},
        {"display: raw height", KS_TYPE_DISPLAY, 2, ATTRRAWHEIGHT, 0, 480},
        {"display: closed", KS_TYPE_DISPLAY, 1, ATTRSTATE, 0, 0},
        {"display: missing", KS_TYPE_DISPLAY, 7, ATTRWIDTH, ERR_FINDDISPLAY, 0},
        {"display: mask mode", KS_TYPE_DISPLAY, 1, ATTRMASKMODE, 0, 0},
        {"display: alpha intensity", KS_TYPE_DISPLAY, 1, ATTRALPHAINTENSITY, 0, 128},
        {"display: not a display attribute", KS_TYPE_DISPLAY, 1, ATTRFRAMEDELAY, ERR_UNKNOWNATTR, 0},
        {"display: no on-screen keyboard", KS_TYPE_DISPLAY, 1, ATTRKEYBOARD, 0, 0},
        {"display: no density class", KS_TYPE_DISPLAY, 1, ATTRDENSITY, 0, 0},
        {"display: no system bars", KS_TYPE_DISPLAY, 1, ATTRSYSTEMBARS, 0, 0},
        {"display: not double-buffered", KS_TYPE_DISPLAY, 1, ATTRDOUBLEBUFFER, 0, 0},
        {"pointer: missing", KS_TYPE_POINTER, 3, ATTRWIDTH, ERR_FINDPOINTER, 0},
        {"type without rows", 0, 1, ATTRWIDTH, ERR_WRONGUSAGE, 0},
        {"count of a plain type", 55, 1, ATTRCOUNT, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Attribute(c.type, c.id, c.attribute), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    // The title is text, so it does not fit the numeric table above.
    ASSERT_EQ(Attribute(KS_TYPE_DISPLAY, 1, ATTRTITLE), 0);
    EXPECT_EQ(ResultText(), std::string(Display(1)->title));
    // The handler is registered outside the machine and has to be taken back, or later tests would
    // find a palette type that knows only its depth.
    RegisterAttributeHandler(KS_TYPE_PALETTE, nullptr);
}

// Where drawing goes: the display, a selected background picture's pixels (its kind, its number and
// the display's output type) or its layers, the double buffer, and a selection that suspends the
// double buffer.
TEST_F(GraphicsLibTest, OutputDeviceFollowsTheDrawingTarget) {
    ASSERT_EQ(CreateBGPic(5, 64, 48), 0);
    // The query pushes three results; the count is checked before they are read.
    auto device = [&] {
        EXPECT_EQ(Attribute(KS_TYPE_DISPLAY, 1, ATTROUTPUTDEVICE), 0);
        EXPECT_EQ(results, 3);
        return std::vector<double>{Result(1), Result(2), Result(3)};
    };
    auto doublebuffer = [&] {
        EXPECT_EQ(Attribute(KS_TYPE_DISPLAY, 1, ATTRDOUBLEBUFFER), 0);
        return Result();
    };
    EXPECT_EQ(device(), (std::vector<double>{21, 1, 0}));
    // The second argument 0 selects the pixels of the picture. Compared with the selection below,
    // which leaves it out, only the third result differs: 3 here, 0 with layers.
    ASSERT_EQ(Numbers("SelectBGPic", {5, 0}), 0); // its pixels
    EXPECT_EQ(device(), (std::vector<double>{1, 5, 3}));
    ASSERT_EQ(Call("EndSelect"), 0);
    EXPECT_EQ(device(), (std::vector<double>{21, 1, 0}));
    // Layers are switched on by hand for this selection and switched off again after EndSelect.
    Display(1)->layers = 1;
    ASSERT_EQ(Numbers("SelectBGPic", {5}), 0); // with its layers
    EXPECT_EQ(device(), (std::vector<double>{1, 5, 0}));
    ASSERT_EQ(Call("EndSelect"), 0);
    Display(1)->layers = 0;
    // The double buffer's commands belong to the drawing library: its state is set on the record.
    displayarrayinfo *d = Display(1);
    d->doublebuffer = 1;
    EXPECT_EQ(device(), (std::vector<double>{38, 0, 0}));
    EXPECT_EQ(doublebuffer(), 1);
    // While suspended, drawing goes to the display again, so the device query returns the
    // display's three numbers although ATTRDOUBLEBUFFER stays 1.
    d->dbuffer.suspended = 1;
    EXPECT_EQ(device(), (std::vector<double>{21, 1, 0}));
    EXPECT_EQ(doublebuffer(), 1) << "a suspended double buffer is still on";
    // No buffer was made behind these flags, so they are cleared before the display is closed in
    // TearDown.
    d->dbuffer.suspended = 0, d->doublebuffer = 0;
}

TEST_F(GraphicsLibTest, BackgroundPictureRows) {
    ASSERT_EQ(CreateBGPic(5, 64, 48, 0x102030), 0);
    // Absent things are told in different ways: 4294967295 for a colour or pen, -1 for the clip
    // region, and 0 for mask, alpha, layers and sprites.
    const struct {
        const char *name;
        double id;
        int attribute;
        int code;
        double result;
    } cases[] = {
        {"width", 5, ATTRWIDTH, 0, 64},
        {"height", 5, ATTRHEIGHT, 0, 48},
        {"no transparent colour", 5, ATTRTRANSPARENTCOLOR, 0, 4294967295.0},
        {"no pen of an RGB picture", 5, ATTRTRANSPARENTPEN, 0, 4294967295.0},
        {"no layers", 5, ATTRLAYERS, 0, 0},
        {"raster", 5, ATTRTYPE, 0, 0},
        {"no mask", 5, ATTRHASMASK, 0, 0},
        {"no alpha", 5, ATTRHASALPHA, 0, 0},
        {"no clip region", 5, ATTRCLIPREGION, 0, -1},
        {"no sprites", 5, ATTRSPRITES, 0, 0},
        {"RGB depth", 5, ATTRDEPTH, 0, 24},
        {"count without look-up: the display's own and 5", 77, ATTRCOUNT, 0, 2},
        {"missing", 6, ATTRWIDTH, ERR_FINDBGPIC, 0},
        {"no frames", 5, ATTRNUMFRAMES, ERR_UNKNOWNATTR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Attribute(KS_TYPE_BGPIC, c.id, c.attribute), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    ASSERT_EQ(Attribute(KS_TYPE_BGPIC, 5, ATTRLOADER), 0);
    EXPECT_EQ(ResultText(), "inbuilt");
    for (int attribute : {ATTRPALETTE, ATTRCYCLE}) {
        ASSERT_EQ(Attribute(KS_TYPE_BGPIC, 5, attribute), 0);
        // vm_Next needs a table at this index, so the type is asserted before the traversal.
        ASSERT_EQ(vm_GetType(L, 1), VMT_TABLE);
        // A nil key starts the traversal at the first entry. vm_Next returning 0 at once therefore
        // means an empty table.
        vm_PushNil(L);
        EXPECT_EQ(vm_Next(L, 1), 0) << "an RGB picture has no palette and no cycling ranges";
    }
}

TEST_F(GraphicsLibTest, ClipRegionsThroughTheCommands) {
    // The region is cut at the origin: from -10 with a size of 20 it reaches to 10, so 0, 0, 10,
    // 10 is what remains.
    ASSERT_EQ(Numbers("CreateClipRegion", {1, 14, -10, -10, 20, 20}), 0);
    const int attrs[] = {ATTRXPOS, ATTRYPOS, ATTRWIDTH, ATTRHEIGHT};
    const double want[] = {0, 0, 10, 10};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(Attribute(35, 1, attrs[i]), 0);
        EXPECT_EQ(Result(), want[i]);
    }
    // From -20 with a width of 20 the box ends at 0. Nothing is left after the cut, and an empty
    // region is refused.
    EXPECT_EQ(Numbers("CreateClipRegion", {2, 14, -20, 0, 20, 20}), ERR_WRONGUSAGE);
    EXPECT_EQ(Numbers("CreateClipRegion", {2, 99, 0, 0}), ERR_WRONGUSAGE);
    // 28 is the value of MASK, so the region is to be taken from the mask of a brush.
    EXPECT_EQ(Numbers("CreateClipRegion", {2, 28, 1, 0, 0}), ERR_NOMASKBRUSH); // brush 1 has no mask
    ASSERT_EQ(Numbers("FreeClipRegion", {1}), 0);
    // The region can no longer be found after it was freed, so the query reports the error of its
    // type.
    EXPECT_EQ(Attribute(35, 1, ATTRWIDTH), ERR_FINDCLIPREGION);
}

TEST_F(GraphicsLibTest, IsPictureOfAMissingFile) {
    // A file that cannot be found is an answer, not an error: the call succeeds with two results,
    // of which the first is 0.
    ASSERT_EQ(Call("IsPicture", [](vmstateinfo *S) { vm_PushString(S, "/nonexistent/picture.png"); }), 0);
    ASSERT_EQ(results, 2);
    EXPECT_EQ(Result(), 0);
}

TEST_F(GraphicsLibTest, EventHandlerNames) {
    // For event handlers the name takes the place of the numeric id.
    auto ask = [&](const char *name, int attribute) {
        return Call("GetAttribute", [&](vmstateinfo *S) {
            vm_PushNumber(S, KS_TYPE_EVENTHANDLER);
            vm_PushString(S, name);
            vm_PushNumber(S, attribute);
        });
    };
    // The names are matched without regard to case, and a known name with no handler set answers
    // 0.
    for (const char *name : {"OnKeyDown", "onmousemove", "HIDESYSTEMBARS", "OnSampleEnd", "RunOutput"}) {
        ASSERT_EQ(ask(name, ATTRFUNCTION), 0) << name;
        EXPECT_EQ(Result(), 0) << name;
    }
    ASSERT_EQ(ask("onkeydown", ATTRUSERDATA), 0);
    // The name is known here, so the attribute is what gets refused; an unknown name gives
    // ERR_UNKNOWNTAG instead.
    EXPECT_EQ(ask("onkeydown", ATTRWIDTH), ERR_UNKNOWNATTR);
    EXPECT_EQ(ask("OnNothing", ATTRFUNCTION), ERR_UNKNOWNTAG);
    // ATTRCOUNT is no count for event handlers: the name is checked first.
    EXPECT_EQ(ask("OnNothing", ATTRCOUNT), ERR_UNKNOWNTAG);
}

TEST_F(GraphicsLibTest, DrawDefaultsNeverKeepAName) {
    // One call mixes a tag that becomes a default with two that do not. The latter are dropped
    // without an error.
    ASSERT_EQ(Call("SetDrawTagsDefault",
                   [](vmstateinfo *S) {
                       PushTags(S, {{"transparency", 50}, {"name", 0, "x"}, {"width", 10}});
                   }),
              0);
    drawattrinfo a;
    drawtransforminfo t;
    GetDefaultDrawAttrs(&a);
    GetDefaultTransform(&t);
    EXPECT_EQ(a.transparency, 50);
    EXPECT_STREQ(a.name, "");
    EXPECT_EQ(t.width, 0); // width and height are not defaults
    EXPECT_EQ(Call("SetDrawTagsDefault",
                   [](vmstateinfo *S) {
                       // A scale of 0 is refused, and the check below shows that the defaults set
                       // before are still in force.
                       PushTags(S, {{"scalex", 0}});
                   }),
              ERR_WRONGUSAGE);
    GetDefaultDrawAttrs(&a);
    EXPECT_EQ(a.transparency, 50); // unchanged after an error
    // The defaults are shared by later drawing, so they are put back before the next test.
    ResetDrawDefaults();
}

} // namespace
