// Background pictures through the bgpic library: creating, freeing while shown, scaling from the
// master set, selections, gradients and the load options.
#include "bgpic_fixture.h"
#include "display/bgpic/bgpicraster.h"
#include "display/refresh/refresh.h"

namespace {

// Calls the library's commands by name with arguments pushed on the VM stack, then looks at the
// records, bitmaps and displays they leave behind. Each test builds its own numbered BGPics and
// often opens display 1 first, since showing a BGPic changes what may be done with it. Several
// tests follow one record through its address after its number has been released, and walk the
// BGPic list to see whether it still exists. The table of error cases shares one body and expects
// only the returned code.
TEST_F(BGPicTest, CreateBGPicWithNilGivesAHandleAndTheColour) {
    ASSERT_EQ(Call("CreateBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNil(S);
                       vm_PushNumber(S, 16);
                       vm_PushNumber(S, 8);
                       vm_PushNumber(S, 0x123456);
                   }),
              0);
    ASSERT_EQ(results, 1);
    void *handle = vm_ToUserdata(L, 1);
    bgpicarrayinfo *r = nullptr;
    // Number 0 with a handle looks the record up by the handle that the command returned.
    ASSERT_EQ(FindBGPic(L, ksidinfo{0, handle}, &r, 0), 0);
    EXPECT_EQ(r->header.id.handle, r); // an automatic handle is the record's address
    EXPECT_EQ(r->width, 16);
    EXPECT_EQ(Pixel(r->base.rgb, 15, 7), 0x123456u);
    EXPECT_EQ(r->depth, 24u);
}

// One failing call. The name becomes part of the gtest name, so it must be unique and made of
// letters, digits and underscores only. push may be null for a command without arguments.
struct errorcase {
    const char *name;
    const char *command;
    std::function<void(vmstateinfo *)> push;
    int error;
};

class BGPicErrors : public BGPicTest, public ::testing::WithParamInterface<errorcase> {};

// Leaves one new table on top of the stack. vm_SetTable takes the key and the value off again, so
// the table is back at -3 after the next two pushes.
void PushTable(vmstateinfo *S, std::initializer_list<std::pair<const char *, double>> fields) {
    vm_NewTable(S);
    for (auto [k, v] : fields) {
        vm_PushString(S, k);
        vm_PushNumber(S, v);
        vm_SetTable(S, -3);
    }
}

// A gradient colours table with n stops spread from 0 to 1.
void PushGradient(vmstateinfo *S, int stops) {
    // The fixed arguments, beginning with number 1, style 2 and the two end colours; the table
    // that follows is the only part that varies between the cases.
    for (double v : {1.0, 2.0, 0.0, 0xFFFFFF + 0.0, 10.0, 10.0, 0.0}) vm_PushNumber(S, v);
    vm_NewTable(S);
    vm_PushString(S, "colors");
    vm_NewTable(S);
    // The stops lie in one flat array from index 0: colour at 2 * i, position at 2 * i + 1. Three
    // stops fill 0 to 5 with positions 0, 0.5 and 1.
    for (int i = 0; i < stops; i++) {
        vm_PushNumber(S, 0xFF00FF);
        vm_RawSetIndex(S, -2, 2 * i);
        // A single stop has no spread, and i / (stops - 1) would divide zero by zero, so it gets
        // the middle.
        vm_PushNumber(S, stops > 1 ? double(i) / (stops - 1) : 0.5);
        vm_RawSetIndex(S, -2, 2 * i + 1);
    }
    vm_SetTable(S, -3);
}

TEST_P(BGPicErrors, AreReported) {
    const errorcase &c = GetParam();
    // BGPic 1 has to exist before the command runs: CopyOntoItself names it as source and
    // destination, and would otherwise fail for a missing picture. MissingBGPic uses 9, which is
    // never created here.
    ASSERT_EQ(CreateBGPic(1, 640, 480), 0);
    EXPECT_EQ(Call(c.command, c.push), c.error);
}

// The two gradient rows sit on either side of the accepted number of stops and fail differently:
// one stop is a usage error, 65 stops are an internal one.
INSTANTIATE_TEST_SUITE_P(
    Table, BGPicErrors,
    ::testing::Values(errorcase{"EndSelectWithoutSelection", "EndSelect", nullptr, ERR_WRONGUSAGE},
                      errorcase{"OneGradientStop", "CreateGradientBGPic",
                                [](vmstateinfo *S) { PushGradient(S, 1); }, ERR_WRONGUSAGE},
                      errorcase{"SixtyFiveGradientStops", "CreateGradientBGPic",
                                [](vmstateinfo *S) { PushGradient(S, 65); }, ERR_INTERNAL},
                      errorcase{"LoadAlphaWithLoadTransparency", "LoadBGPic",
                                [](vmstateinfo *S) {
                                    vm_PushNumber(S, 2);
                                    vm_PushString(S, "picture.png");
                                    PushTable(S, {{"loadalpha", 1}, {"loadtransparency", 1}});
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"LoadPaletteWithTransparency", "LoadBGPic",
                                [](vmstateinfo *S) {
                                    vm_PushNumber(S, 2);
                                    vm_PushString(S, "picture.png");
                                    PushTable(S, {{"loadpalette", 1}, {"transparency", 0xFF00FF}});
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"ZeroWidth", "CreateBGPic",
                                [](vmstateinfo *S) {
                                    for (double v : {2.0, 0.0, 10.0}) vm_PushNumber(S, v);
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"TransparentPenWithoutPalette", "CreateBGPic",
                                [](vmstateinfo *S) {
                                    for (double v : {2.0, 10.0, 10.0}) vm_PushNumber(S, v);
                                    // Pen 0 is a real choice and not a missing one, so the refusal
                                    // must depend on the field being there and not on its value.
                                    PushTable(S, {{"transparentpen", 0}});
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"CopyOntoItself", "CopyBGPic",
                                [](vmstateinfo *S) {
                                    vm_PushNumber(S, 1);
                                    vm_PushNumber(S, 1);
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"RadialCentreOutside", "CreateGradientBGPic",
                                [](vmstateinfo *S) {
                                    for (double v : {2.0, 3.0, 0.0, 255.0, 10.0, 10.0, 0.0})
                                        vm_PushNumber(S, v);
                                    PushTable(S, {{"centerx", 1.2}});
                                },
                                ERR_WRONGUSAGE},
                      errorcase{"MissingBGPic", "FreeBGPic", [](vmstateinfo *S) { vm_PushNumber(S, 9); },
                                ERR_FINDBGPIC},
                      errorcase{"TextureWithoutSize", "CreateTexturedBGPic",
                                [](vmstateinfo *S) {
                                    vm_PushNumber(S, 2);
                                    vm_PushNumber(S, 5);
                                },
                                ERR_BADDIMENSIONS}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BGPicTest, FreedWhileShownStaysVisibleAndIsPurgedLater) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 64, 32, 0xFF0000), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    // The record is kept by address, because after FreeBGPic the number 2 no longer leads to it.
    bgpicarrayinfo *shown = Display(1)->bgpic;
    ASSERT_EQ(shown, BGPic(2));
    ASSERT_EQ(WithId("FreeBGPic", 2), 0);
    // Still shown, under an anonymous identity; the number is free at once.
    EXPECT_EQ(Display(1)->bgpic, shown);
    EXPECT_EQ(shown->shown.freepending, 1u);
    // The anonymous identity is the record's own address, as for a BGPic created with nil.
    EXPECT_EQ(shown->header.id.handle, shown);
    EXPECT_EQ(BGPic(2), nullptr);
    EXPECT_EQ(Pixel(Display(1)->windowbitmap, 10, 10), 0xFF0000u);
    // Works only because the number was released at once, although the old record still lives.
    // Both records exist side by side until the display switches.
    ASSERT_EQ(CreateBGPic(2, 64, 32, 0x00FF00), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    // Only addresses are compared, as the old record may no longer be read. The new BGPic 2 was
    // created while the old one was alive, so it cannot have taken over the same address.
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) EXPECT_NE(b, shown) << "purged once not shown";
    EXPECT_EQ(Pixel(Display(1)->windowbitmap, 10, 10), 0x00FF00u);
}

// A display holds the BGPic it shows: a BGPic freed while shown goes as soon as the last display
// that shows it lets go of it.
TEST_F(BGPicTest, TheDisplayThatLetsGoOfAFreedBGPicFreesIt) {
    ASSERT_EQ(CreateBGPic(7, 100, 50, 0xFF0000), 0);
    ASSERT_EQ(Create(1), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    // Display 2 takes BGPic 7 at creation and is never opened, so holding a BGPic does not depend
    // on a visible window.
    ASSERT_EQ(Create(2, {{"bgpic", 7}}), 0);
    bgpicarrayinfo *shown = BGPic(7);
    ASSERT_EQ(WithId("FreeBGPic", 7), 0);
    EXPECT_EQ(BGPic(7), nullptr);
    ASSERT_EQ(Display(2)->bgpic, shown);
    EXPECT_EQ(shown->shown.freepending, 1u);
    ASSERT_EQ(WithId("FreeDisplay", 2), 0);
    // No other BGPic is shown or purged in between, so letting go in FreeDisplay has to be enough
    // to remove the record.
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) EXPECT_NE(b, shown) << "freed with its display";
}

TEST_F(BGPicTest, FreeingTheLayerModeTargetIsRefused) {
    OpenDisplay1(true);
    // A nil selection is accepted in layer mode and needs its own EndSelect before the numbered
    // one starts.
    ASSERT_EQ(Call("SelectBGPic", [](vmstateinfo *S) { vm_PushNil(S); }), 0);
    EXPECT_EQ(Call("EndSelect"), 0);
    ASSERT_EQ(CreateBGPic(3, 10, 10), 0);
    ASSERT_EQ(WithId("SelectBGPic", 3), 0);
    // Repeated selections do not nest: the single EndSelect below ends both, after which the BGPic
    // can be freed.
    EXPECT_EQ(WithId("SelectBGPic", 3), 0); // the same selection again returns at once
    EXPECT_EQ(WithId("FreeBGPic", 3), ERR_MODIFYABGPIC);
    EXPECT_EQ(Call("EndSelect"), 0);
    EXPECT_EQ(WithId("FreeBGPic", 3), 0);
}

TEST_F(BGPicTest, LayerSelectionNeedsLayers) {
    OpenDisplay1(false);
    ASSERT_EQ(CreateBGPic(3, 10, 10), 0);
    // Without a mode argument the selection is in layer mode, which needs a display with layers.
    // SelectedPixelsReachTheDisplayAtEndSelect passes a mode of 0 and does without them.
    EXPECT_EQ(WithId("SelectBGPic", 3), ERR_NOLAYERS);
}

TEST_F(BGPicTest, ScalingTheShownBGPicIsRefused) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 64, 32), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    // 32x16 is a valid size for a 64x32 picture, so being shown is the only reason left for the
    // refusal.
    EXPECT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {2.0, 32.0, 16.0}) vm_PushNumber(S, v);
                   }),
              ERR_SCALEBGPIC);
}

TEST_F(BGPicTest, ScalingDownAndUpRestoresTheMasterPixels) {
    ASSERT_EQ(CreateBGPic(2, 640, 480), 0);
    bgpicarrayinfo *r = BGPic(2);
    // Neighbouring pixels all differ, by 7 across and 13 down, so detail lost in scaling would be
    // visible. The largest value is 639 * 7 + 479 * 13 = 10700.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) SetPixel(r->master.rgb, x, y, uint32_t(x * 7 + y * 13) & 0xFFFFFF);
    auto scale = [&](double w, double h, int smooth) {
        return Call("ScaleBGPic", [=](vmstateinfo *S) {
            for (double v : {2.0, w, h, double(smooth)}) vm_PushNumber(S, v);
        });
    };
    ASSERT_EQ(scale(320, 240, 1), 0);
    EXPECT_EQ(r->width, 320);
    // After scaling, base is a bitmap of its own while master keeps the full size.
    EXPECT_NE(r->base.rgb, r->master.rgb);
    ASSERT_EQ(scale(640, 480, 1), 0);
    ASSERT_EQ(r->width, 640);
    // Going back up from the 320x240 base could not restore every pixel; equality shows that the
    // second scaling started from master again. A sample of every seventh row and fifth column is
    // compared.
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 5)
            ASSERT_EQ(Pixel(r->base.rgb, x, y), Pixel(r->master.rgb, x, y)) << x << "," << y;
    // A percentage and KEEPASPRAT.
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       // 50% of 640 is 320, and the height follows from the aspect ratio: 320 *
                       // 480 / 640 = 240.
                       vm_PushString(S, "50%");
                       vm_PushNumber(S, 100000);
                   }),
              0);
    EXPECT_EQ(r->width, 320);
    EXPECT_EQ(r->height, 240);
}

TEST_F(BGPicTest, GradientBGPicIsRenderedAgainWhenScaled) {
    ASSERT_EQ(Call("CreateGradientBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {4.0, 1.0, 0xFF0000 + 0.0, 0x0000FF + 0.0, 32.0, 20.0})
                           vm_PushNumber(S, v);
                   }),
              0);
    bgpicarrayinfo *r = BGPic(4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scalable, 1u);
    EXPECT_EQ(r->fill.gradient.angle, 90); // style 1: vertical
    // Both the size and the proportions change, from 32x20 to 64x200. Stretching the 20 old rows
    // would give other colours than drawing 200 new ones.
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {4.0, 64.0, 200.0}) vm_PushNumber(S, v);
                   }),
              0);
    // Re-rendered: the same pixels as a gradient made at that size.
    ASSERT_EQ(Call("CreateGradientBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {6.0, 1.0, 0xFF0000 + 0.0, 0x0000FF + 0.0, 64.0, 200.0})
                           vm_PushNumber(S, v);
                   }),
              0);
    // The gradient runs from top to bottom, so a single column is enough to compare.
    for (int y = 0; y < 200; y += 3)
        ASSERT_EQ(Pixel(r->base.rgb, 10, y), Pixel(BGPic(6)->base.rgb, 10, y)) << y;
}

TEST_F(BGPicTest, CopyIsIndependent) {
    ASSERT_EQ(CreateBGPic(1, 8, 8, 0x0000FF), 0);
    ASSERT_EQ(Call("CopyBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 5);
                   }),
              0);
    // The source is changed after the copy was made; a shared master bitmap would show white in
    // BGPic 5 as well.
    SetPixel(BGPic(1)->master.rgb, 0, 0, 0xFFFFFF);
    EXPECT_EQ(Pixel(BGPic(5)->master.rgb, 0, 0), 0x0000FFu);
    EXPECT_EQ(BGPic(5)->fill.style, FILL_COLOR);
}

TEST_F(BGPicTest, CopyOnWriteRepointsLayersToAPendingCopy) {
    ASSERT_EQ(CreateBGPic(1, 8, 8, 0x0000FF), 0);
    ASSERT_EQ(CreateBGPic(2, 8, 8), 0);
    bgpicarrayinfo *original = BGPic(1);
    // A layer built by hand and linked into the list of BGPic 2, with BGPic 1 as its source. It
    // lives on the stack, so it must be unlinked before the test returns.
    ksLayer layer{};
    layer.type = KS_TYPE_BGPICPART;
    layer.source = original->header.id;
    ksos_AddListTail(&BGPic(2)->layers, &layer.node);
    bgpicarrayinfo *r = nullptr;
    // Asking for BGPic 1 in order to modify it returns the original itself. The layer is moved to
    // a copy with the old pixels, so that drawing into BGPic 1 does not change what the layer
    // shows. The copy is already marked for freeing, since only the layer needs it.
    ASSERT_EQ(FindBGPic(L, ksidinfo{1, nullptr}, &r, FINDBGPIC_MODIFY), 0);
    EXPECT_EQ(r, original);
    bgpicarrayinfo *copy = static_cast<bgpicarrayinfo *>(layer.source.handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->shown.freepending, 1u);
    // No layer shows the original any more: a second modification makes no copy.
    ASSERT_EQ(FindBGPic(L, ksidinfo{1, nullptr}, &r, FINDBGPIC_MODIFY), 0);
    EXPECT_EQ(layer.source.handle, copy);
    // While the layer shows it, the purge keeps it; once the layer is gone, the purge frees it.
    PurgePendingBGPics(L);
    EXPECT_TRUE(FindLayerUsingObject(KS_TYPE_BGPICPART, &layer.source, nullptr, nullptr, nullptr));
    // Takes away the last user of the copy, so the second purge may free it. The loop below
    // compares addresses only and does not read the freed record.
    ksos_RemoveNode(&layer.node);
    PurgePendingBGPics(L);
    for (bgpicarrayinfo *b = FirstBGPic(); b; b = b->next) EXPECT_NE(b, copy);
}

// A shown picture cannot be selected for its pixels (its display owns them); a picture drawn into
// while it is selected shows its new pixels when a display takes it.
TEST_F(BGPicTest, SelectedPixelsReachTheDisplayAtEndSelect) {
    OpenDisplay1();
    ASSERT_EQ(CreateBGPic(2, 32, 32, 0x000000), 0);
    ASSERT_EQ(Call("SelectBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushNumber(S, 0);
                   }),
              0);
    // Drawing goes through a separate record that shares the master bitmap with BGPic 2, so the
    // pixel set below lands in BGPic 2 directly.
    bgpicarrayinfo *target = CurrentDrawTarget();
    ASSERT_NE(target, BGPic(2));
    ASSERT_EQ(target->master.rgb, BGPic(2)->master.rgb);
    SetPixel(target->master.rgb, 3, 4, 0xABCDEF);
    ASSERT_EQ(Call("EndSelect"), 0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    // With the selection ended, the draw target is the BGPic of the display again, which is now
    // BGPic 2 itself.
    EXPECT_EQ(CurrentDrawTarget(), BGPic(2));
    EXPECT_EQ(Pixel(Display(1)->windowbitmap, 3, 4), 0xABCDEFu);
    // The display's background copy must have the pixel too, as refreshes compose the picture from
    // it; see the next test.
    EXPECT_EQ(Pixel(Display(1)->bgcopyrgb, 3, 4), 0xABCDEFu);
}

TEST_F(BGPicTest, RefreshListFlushRecomposesOnlyItsRectangles) {
    OpenDisplay1();
    displayarrayinfo *d = Display(1);
    // Both pixels are changed behind the display's back, without a refresh. The 3x3 rectangle at
    // 4, 4 covers 4 to 6 in both directions, so it takes in 5, 5 and leaves 200, 200 stale.
    SetPixel(d->bgcopyrgb, 5, 5, 0x112233);
    SetPixel(d->bgcopyrgb, 200, 200, 0x445566);
    ASSERT_EQ(InitRectList(&d->refresh), 0);
    AddDisplayRefreshRect(4, 4, 3, 3);
    FlushRectList(L, &d->refresh);
    EXPECT_EQ(Pixel(d->backrgb, 5, 5), 0x112233u);
    EXPECT_NE(Pixel(d->backrgb, 200, 200), 0x445566u);
    // A rectangle covering the picture marks the list full.
    AddDisplayRefreshRect(0, 0, 640, 480);
    // A full list has no marker of its own: count equal to capacity means that the whole picture
    // is due.
    EXPECT_EQ(d->refresh.count, d->refresh.capacity);
}

} // namespace
