// Drawing targets through SelectBrush, SelectMask and SelectAlphaChannel on a display (the dummy
// video driver): selecting twice, switching objects, the planes prepared before drawing, palette
// brushes drawn into their pens, and the errors of selections that cannot be.
#include "../image/brush_display_fixture.h"

#include "display/bgpic/bgpic.h"
#include "display/refresh/bgpicselect.h"
#include "draw/drawtargets.h"
#include "draw/palettes/paletteops.h"
#include "gfx/drawmodes.h"
#include "image/brush.h"

#include <string>

namespace {

// Checks which object drawing goes to after a selection command, and what is done to its planes
// before the first drawing. A display is open in each test; Select runs a command through the VM,
// and the outcome is read from the display's targetkind and target fields. Prepare stands in for
// the start of a drawing command and may create or drop a mask or alpha plane. A selected object
// is locked against freeing and palette changes, so tests end the selection with EndSelectTarget,
// or move it elsewhere, before they do either.
class DrawTargets : public BrushDisplayTest {
protected:
    void SetUp() override {
        BrushDisplayTest::SetUp();
        ASSERT_EQ(Create(1), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        ASSERT_NE(CurrentDisplay(), nullptr);
    }
    void TearDown() override {
        // The selection ends before the base class cleans up, because a brush that is still the
        // drawing target refuses to be freed.
        Run([](vmstateinfo *S) { EndSelectTarget(S, 1); });
        // The drawing modes are global, and the palette brush test changes the pen and palette
        // mode in them.
        DrawModes() = drawmodesinfo{};
        BrushDisplayTest::TearDown();
    }
    // An 8 x 8 RGB brush with a mask, an alpha plane, or neither.
    brusharrayinfo *RgbBrush(int number, bool mask, bool alpha) {
        brushallocinfo shape{};
        shape.width = 8, shape.height = 8, shape.mask = mask, shape.alpha = alpha,
        shape.transparent = 0xFFFFFFFF;
        return Alloc(number, shape);
    }
    brusharrayinfo *PenBrush(int number) {
        // Only four colours are named and the remaining entries are 0. Depth 2 allows the pens 0
        // to 3, so the named ones are all that the brush can use.
        uint32_t colours[256] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00};
        brushallocinfo shape{};
        shape.width = 8, shape.height = 8, shape.depth = 2, shape.palette = colours,
        shape.transparent = 0xFFFFFFFF;
        return Alloc(number, shape);
    }
    // Allocates the brush and looks it up again to get its record. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; if the lookup fails, the result
    // may be null. Callers only borrow the record and do not free it.
    brusharrayinfo *Alloc(int number, const brushallocinfo &shape) {
        ksidinfo id{number, nullptr};
        EXPECT_EQ(AllocBrush(&id, 0, &shape), 0);
        brusharrayinfo *b = nullptr;
        EXPECT_EQ(FindBrush(L, &id, &b, 0), 0);
        return b;
    }
    int Select(const char *command, int number) { return WithId(command, number); }
    // Runs the step that precedes drawing and returns its code. The start value -1 keeps a run
    // that raised before the assignment from passing as success, and the raise itself is reported
    // by the EXPECT.
    int Prepare() {
        int error = -1;
        EXPECT_EQ(Run([&](vmstateinfo *S) { error = PrepareMaskAlphaTarget(S); }), 0);
        return error;
    }
    // Compares bytes, not pixels: an alpha plane has one byte per pixel, but a mask packs eight,
    // so an 8 pixel wide mask is checked with width 1. Padding at the end of a row is not looked
    // at. A plane that cannot be locked counts as a mismatch.
    static bool AllBytes(bitmapinfo *plane, uint8_t value, int32_t width, int32_t height) {
        uint8_t *pixels = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockPlanePixels(plane, &pixels, &bytesperrow, 0);
        if (!lock) return false;
        bool all = true;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                all = all && pixels[size_t(y) * bytesperrow + size_t(x)] == value;
        UnlockPlanePixels(lock);
        return all;
    }
};

TEST_F(DrawTargets, SelectingTheSameTargetTwiceChangesNothing) {
    RgbBrush(1, false, false);
    ASSERT_EQ(Select("SelectBrush", 1), 0);
    bgpicarrayinfo *target = CurrentDrawTarget();
    // The brush is drawn to through a record of its own, separate from the display's BGPic.
    ASSERT_NE(target, CurrentDisplay()->bgpic);
    ASSERT_EQ(Prepare(), 0);
    // This flag is the witness for the rest of the test. It stays 1 if the second SelectBrush is
    // recognised as a repeat, and goes back to 0 when a selection really starts again.
    EXPECT_EQ(target->targetchanged, 1u); // drawing marked it changed
    ASSERT_EQ(Select("SelectBrush", 1), 0);
    EXPECT_EQ(CurrentDrawTarget(), target);
    EXPECT_EQ(target->targetchanged, 1u); // a new selection would have started afresh
    // The same brush as another kind is another selection.
    ASSERT_EQ(Select("SelectMask", 1), 0);
    EXPECT_EQ(CurrentDisplay()->targetkind, KS_TYPE_MASK);
    // The same brush number with another kind does start again, which the cleared flag shows.
    EXPECT_EQ(target->targetchanged, 0u);
}

TEST_F(DrawTargets, SelectingAnotherObjectEndsTheFirstSelection) {
    brusharrayinfo *first = RgbBrush(1, false, false);
    brusharrayinfo *second = RgbBrush(2, false, false);
    ASSERT_EQ(Select("SelectBrush", 1), 0);
    EXPECT_EQ(CurrentDisplay()->target.rgb, first->rgb);
    EXPECT_EQ(WithId("FreeBrush", 1), ERR_MODIFYABR); // the drawing target cannot go
    ASSERT_EQ(Select("SelectBrush", 2), 0);
    EXPECT_EQ(CurrentDisplay()->target.rgb, second->rgb);
    EXPECT_EQ(CurrentDrawTarget()->header.id.number, 2);
    // Selecting brush 2 released brush 1, so the lock follows the target: brush 1 can go now and
    // brush 2 cannot.
    EXPECT_EQ(WithId("FreeBrush", 1), 0);
    EXPECT_EQ(WithId("FreeBrush", 2), ERR_MODIFYABR);
    ASSERT_EQ(Run([](vmstateinfo *S) { EndSelectTarget(S, 1); }), 0);
    EXPECT_EQ(CurrentDisplay()->targetkind, KS_TYPE_DISPLAY);
    // Ending the selection leads back to the display's own BGPic, not to the brush selected
    // before.
    EXPECT_EQ(CurrentDrawTarget(), CurrentDisplay()->bgpic);
    EXPECT_EQ(WithId("FreeBrush", 2), 0);
}

// Mask and alpha plane exclude each other once one of them is the target: preparing the alpha
// channel of a masked brush drops the mask, and preparing the mask drops the alpha plane. Drawing
// to the image itself leaves the mask alone.
TEST_F(DrawTargets, TheSelectedPlaneIsPreparedBeforeDrawing) {
    const struct {
        const char *what;
        bool mask, alpha;
        const char *command;
        bool maskafter, alphaafter;
    } cases[] = {
        {"alpha channel of a masked brush", true, false, "SelectAlphaChannel", false, true},
        {"alpha channel of a plain brush", false, false, "SelectAlphaChannel", false, true},
        {"mask of a brush with alpha", false, true, "SelectMask", true, false},
        {"mask of a plain brush", false, false, "SelectMask", true, false},
        {"mask of a masked brush", true, false, "SelectMask", true, false},
        {"the image itself", true, false, "SelectBrush", true, false},
    };
    int number = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a new brush, numbered from 11, because the brush of the row before is
        // still selected at this point.
        brusharrayinfo *b = RgbBrush(++number, c.mask, c.alpha);
        ASSERT_EQ(Select(c.command, number), 0);
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(b->mask != nullptr, c.maskafter);
        EXPECT_EQ(b->alpha != nullptr, c.alphaafter);
        if (c.alphaafter) {
            EXPECT_TRUE(AllBytes(b->alpha, 255, 8, 8)); // opaque
            // The plane may have been created only during Prepare, after the selection, so the
            // display's target must have been brought up to date with it.
            EXPECT_EQ(CurrentDisplay()->target.alpha, b->alpha);
            EXPECT_EQ(b->depth, 32u);
        }
        if (c.maskafter && std::string(c.command) == "SelectMask") {
            EXPECT_EQ(CurrentDisplay()->target.mask, b->mask);
            if (!c.mask) {
                // Eight pixels fit in one mask byte, so each of the 8 rows is a single byte with
                // all bits set.
                EXPECT_TRUE(AllBytes(b->mask, 0xFF, 1, 8)); // all visible
            }
        }
        // A second drawing command finds the plane ready and keeps it.
        bitmapinfo *mask = b->mask, *alpha = b->alpha;
        // Preparing twice must not replace the planes, or whatever the first command had drawn
        // would be lost. Equal pointers show that they were kept.
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(b->mask, mask);
        EXPECT_EQ(b->alpha, alpha);
    }
}

// The pens of a palette brush are drawn into directly, so there is no RGB target. Although the
// command is SelectBrush, the recorded kind is the alpha channel's, and code that looks at
// targetkind has to expect this.
TEST_F(DrawTargets, APaletteBrushIsDrawnIntoItsPens) {
    brusharrayinfo *b = PenBrush(1);
    ASSERT_EQ(Select("SelectBrush", 1), 0);
    displayarrayinfo *d = CurrentDisplay();
    EXPECT_EQ(d->targetkind, KS_TYPE_ALPHACHANNEL);
    EXPECT_EQ(d->target.chunky, b->pens);
    EXPECT_EQ(d->target.palette, b->palette);
    EXPECT_EQ(d->target.rgb, nullptr);
    // The blit record holds its own copy of the target's pens and depth, which must agree with the
    // display's target.
    EXPECT_EQ(d->blit.targetchunky, b->pens);
    EXPECT_EQ(d->blit.targetdepth, 2);
    SyncBlitRecord(d); // as every blit does: the target keeps the brush's size
    EXPECT_EQ(d->blit.targetwidth, 8);
    EXPECT_EQ(d->blit.targetheight, 8);
    // Selecting it again as the image changes nothing.
    ASSERT_EQ(Select("SelectBrush", 1), 0);
    EXPECT_EQ(d->target.chunky, b->pens);
    // In pen mode the drawing pen must lie within the brush's depth.
    const struct {
        int32_t mode, pen;
        int error;
    } pens[] = {{PALETTEMODE_PEN, 3, 0}, {PALETTEMODE_PEN, 4, ERR_PENRANGE}, {PALETTEMODE_REMAP, 200, 0}};
    // With depth 2 pen 3 is the last valid one and pen 4 is refused. In remap mode the pen is not
    // checked, so even 200 passes.
    for (const auto &p : pens) {
        DrawModes().palettemode = p.mode, DrawModes().pen = p.pen;
        EXPECT_EQ(Prepare(), p.error) << p.mode << " " << p.pen;
    }
    // Despite the recorded alpha channel kind, preparing has added neither an alpha plane nor a
    // mask to the palette brush.
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(b->mask, nullptr);
}

TEST_F(DrawTargets, SelectionsThatCannotBe) {
    PenBrush(1);
    RgbBrush(2, false, false);
    const struct {
        const char *what;
        // Each row pushes its own arguments, because the commands are called with an id alone,
        // with a type, or with a type and a frame.
        std::function<void(vmstateinfo *)> args;
        const char *command;
        int error;
    } cases[] = {
        {"the mask of a palette brush", [](vmstateinfo *S) { vm_PushNumber(S, 1); }, "SelectMask",
         ERR_NOPALETTEIMAGE},
        {"the alpha channel of a palette brush", [](vmstateinfo *S) { vm_PushNumber(S, 1); },
         "SelectAlphaChannel", ERR_NOPALETTEIMAGE},
        {"a missing brush", [](vmstateinfo *S) { vm_PushNumber(S, 9); }, "SelectBrush", ERR_FINDBRUSH},
        {"an anim without its frame",
         [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, KS_TYPE_ANIM); }, "SelectMask",
         ERR_MISSINGPARAMTR},
        {"a missing anim",
         [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, KS_TYPE_ANIM), vm_PushNumber(S, 1); },
         "SelectMask", ERR_FINDANIM},
        {"a layer beyond the picture's layers",
         [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, KS_TYPE_LAYER); }, "SelectAlphaChannel",
         ERR_LAYERRANGE},
        {"a type that holds no picture",
         [](vmstateinfo *S) { vm_PushNumber(S, 2), vm_PushNumber(S, KS_TYPE_SPRITE); }, "SelectMask",
         ERR_WRONGUSAGE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Call(c.command, c.args), c.error) << c.what;
        // A refused selection must leave the display as the target. The rows rely on this too,
        // since nothing is reset between them.
        EXPECT_EQ(CurrentDisplay()->targetkind, KS_TYPE_DISPLAY) << c.what;
    }
}

// The pen commands without a target name the current display; a selection blocks them, and the
// selected brush cannot be changed through them.
TEST_F(DrawTargets, PaletteOperationsOnTheDisplayAndOnTheSelectedBrush) {
    PenBrush(1);
    RgbBrush(2, false, false);
    // Tries to read a pen and returns only the error code. No place for the value is passed, as
    // the rows check just whether the access is allowed.
    auto getpen = [&](int32_t type, int number) {
        paletteopinfo op{};
        op.type = type, op.id = ksidinfo{number, nullptr}, op.op = PALOP_GETPEN;
        int error = -1;
        EXPECT_EQ(Run([&](vmstateinfo *S) { error = ApplyPaletteOperation(S, &op, nullptr); }), 0);
        return error;
    };
    // A null command means that nothing is selected. The same RGB picture gives two errors:
    // ERR_BGPICPALETTE when the display is named by number 0, and ERR_NEEDPALETTEIMAGE when it is
    // named by its id 1. A selection of any of the three kinds blocks the display, each with its
    // own error, whereas a brush is blocked only while it is itself selected.
    const struct {
        const char *what;
        const char *command;
        int selected;
        int32_t type;
        int number;
        int error;
    } cases[] = {
        {"the display's RGB picture", nullptr, 0, KS_TYPE_DISPLAY, 0, ERR_BGPICPALETTE},
        {"the display while a brush is selected", "SelectBrush", 2, KS_TYPE_DISPLAY, 0, ERR_SELECTBRUSH},
        {"the display while a mask is selected", "SelectMask", 2, KS_TYPE_DISPLAY, 0, ERR_SELECTMASK},
        {"the display while an alpha channel is selected", "SelectAlphaChannel", 2, KS_TYPE_DISPLAY, 0,
         ERR_SELECTALPHACHANNEL},
        {"the selected palette brush", "SelectBrush", 1, KS_TYPE_BRUSH, 1, ERR_MODIFYABR},
        {"a palette brush while another is selected", "SelectBrush", 2, KS_TYPE_BRUSH, 1, 0},
        {"the display by its id", nullptr, 0, KS_TYPE_DISPLAY, 1, ERR_NEEDPALETTEIMAGE},
    };
    for (const auto &c : cases) {
        // Ends the selection left by the row before. Otherwise a row without a command would meet
        // that selection's error instead of its own.
        ASSERT_EQ(Run([](vmstateinfo *S) { EndSelectTarget(S, 1); }), 0);
        if (c.command) {
            ASSERT_EQ(Select(c.command, c.selected), 0) << c.what;
        }
        EXPECT_EQ(getpen(c.type, c.number), c.error) << c.what;
    }
}

// A pen BGPic that no display shows: its pens and colours change, its shown raster (the same
// handle) follows; selected as drawing target it cannot be changed.
TEST_F(DrawTargets, PaletteOperationsOnAPenBGPic) {
    // A depth of 4 allows the pens 0 to 15, which is why pen 16 is refused below. The palette
    // takes 1024 bytes, 256 entries of four bytes each, whatever the depth.
    newbgpicinfo request{};
    request.width = 8, request.height = 4, request.rowlength = 8, request.depth = 4;
    request.chunky = CreateChunkyBitmap(8, 4, 1);
    request.palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
    request.transparentpen = KS_NOPEN;
    ksidinfo id{5, nullptr};
    bgpicarrayinfo *record = nullptr;
    ASSERT_EQ(NewBGPicRecord(&id, &request, &record), 0);
    int64_t value = 0;
    // Runs one operation on the picture and returns its code. All calls share value, so it has to
    // be checked directly after the operation that fills it.
    auto op = [&](int32_t which, int32_t pen, uint32_t colour, int32_t x, int32_t y) {
        paletteopinfo info{};
        info.type = KS_TYPE_BGPIC, info.id = id, info.op = which;
        info.pen = pen, info.colour = colour, info.x = x, info.y = y;
        int error = -1;
        EXPECT_EQ(Run([&](vmstateinfo *S) { error = ApplyPaletteOperation(S, &info, &value); }), 0);
        return error;
    };
    EXPECT_EQ(op(PALOP_WRITEPEN, 7, 0, 1, 1), 0);
    EXPECT_EQ(op(PALOP_READPEN, 0, 0, 1, 1), 0);
    EXPECT_EQ(value, 7);
    // The shown raster and the master are one handle, so writing a pen needs no copying from one
    // to the other.
    EXPECT_EQ(record->bitmaps.chunky, record->master.chunky);
    EXPECT_EQ(op(PALOP_SETPEN, 7, 0xFF336699, 0, 0), 0);
    // Only the lower 24 bits of the colour are stored: 0xFF336699 becomes 0x336699.
    EXPECT_EQ(record->master.palette[7], 0x336699u);
    EXPECT_EQ(op(PALOP_SETPEN, 16, 0, 0, 0), ERR_PENRANGE);
    EXPECT_EQ(op(PALOP_SETTRANSPARENTPEN, 0, 0, 0, 0), 0);
    // The selection's returned code is checked inside the lambda and a raised error outside it.
    ASSERT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(SelectBGPicTarget(S, &id, SELMODE_NORMAL), 0); }), 0);
    EXPECT_EQ(op(PALOP_SETPEN, 1, 0, 0, 0), ERR_MODIFYABGPIC);
    ASSERT_EQ(Run([](vmstateinfo *S) { EndSelectTarget(S, 1); }), 0);
    // The very call refused while the picture was selected succeeds now, so the selection was the
    // only obstacle.
    EXPECT_EQ(op(PALOP_SETPEN, 1, 0, 0, 0), 0);
    // The picture is freed after its selection has ended. The raster and palette handed over in
    // the request are not freed separately by the test.
    ASSERT_EQ(Run([&](vmstateinfo *S) { FreeBGPicObject(S, id, 1); }), 0);
}

} // namespace
