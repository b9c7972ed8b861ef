// Anim layers with the display, bgpic, graphics, brush, layers and anim libraries in one machine on
// the dummy video driver: anims inserted, drawn and played as layers, their frames stepped by
// NextFrame and move lists, their frame lists changed by ModifyLayerFrames, CreateLayer's anims, disk
// anims decoded for their layers, and anims freed while layers show them. The window's pixels are
// checked.
#include "../../draw/drawlibs_fixture.h"
#include "support/anim_builder.h"

#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "gfx/asyncdraw.h"
#include "gfx/fills.h"
#include "image/brush.h"
#include "media/anims/animlib.h"
#include "media/anims/animplay.h"
#include "media/anims/anims.h"
#include "platform/tempdir.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kBack = 0x202020;
// The frames of anim 1, 10 x 10 each.
const uint32_t kFrames[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF};
constexpr double kUsePosition = 100000;

class AnimLayers : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0 || InitAnimLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        ASSERT_EQ(Create(1, {{"width", 80}, {"height", 60}, {"color", double(kBack)}, {"layers", 1}}), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        // Brush 9: the five frames side by side; anim 1 cut from it.
        ksidinfo id{9, nullptr};
        brushallocinfo shape{};
        shape.width = 50, shape.height = 10, shape.transparent = 0xFFFFFFFF;
        ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
        brusharrayinfo *b = nullptr;
        ASSERT_EQ(FindBrush(L, &id, &b, 0), 0);
        for (int i = 0; i < 5; i++) FillRGBRect(b->rgb, i * 10, 0, 10, 10, kFrames[i]);
        ASSERT_EQ(Numbers("CreateAnim", {1, 9, 10, 10, 5, 5}), 0);
        *LayerStyleCounts() = layerstylecounts{};
    }
    void TearDown() override {
        FreeAllAsyncDraws(L);
        SetAnimClock(nullptr, nullptr);
        Run([](vmstateinfo *S) { FreeAnimLibrary(S); });
        DrawLibrariesTest::TearDown();
        FreeLayersLibrary(nullptr); // the machine is closed: the engine needs none
    }
    bgpicarrayinfo *Target() { return CurrentDrawTarget(); }
    ksLayer *Layer(int position) { return GetLayerByIndex(Target(), position); }
    int Count() { return CountLayers(Target()); }
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }
    animarrayinfo *Anim(const ksidinfo &id, uint32_t flags = 0) {
        animarrayinfo *a = nullptr;
        return FindAnim(L, id, &a, flags) == 0 ? a : nullptr;
    }
    animarrayinfo *Anim(int number) { return Anim(ksidinfo{number, nullptr}); }
    // A pixel (0xRRGGBB) of an RGB frame.
    static uint32_t FramePixel(const animframeinfo &f, int x, int y) { return Pixel(f.rgb, x, y); }
    int AnimCount() {
        int n = 0;
        for (animarrayinfo *a = *AnimListHead(); a; a = a->next) n++;
        return n;
    }
    // InsertLayer(position, ANIM, anim, x, y).
    int InsertAnim(double position, int anim, double x, double y) {
        return Numbers("InsertLayer", {position, KS_TYPE_ANIM, double(anim), x, y});
    }
    displayarrayinfo *d = nullptr;
};

TEST_F(AnimLayers, InsertLayerShowsTheFirstFrameWhereAsked) {
    ASSERT_EQ(InsertAnim(0, 1, 5, 7), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->type, KS_TYPE_ANIM);
    EXPECT_EQ(Layer(1)->asset->frame, 0);
    EXPECT_EQ(Window(5, 7), kFrames[0]);
    EXPECT_EQ(Window(14, 16), kFrames[0]);
    EXPECT_EQ(Window(15, 17), kBack);
    EXPECT_EQ(InsertAnim(0, 7, 0, 0), ERR_FINDANIM);
    EXPECT_EQ(Count(), 1);
}

TEST_F(AnimLayers, NextFrameStepsWrapsAndMoves) {
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);
    const struct {
        const char *what;
        std::vector<double> args; // after the layer
        int frame;                // shown afterwards, from 1
        int x, y;
    } steps[] = {
        {"the next", {}, 2, 0, 0},
        {"frame 5", {kUsePosition, kUsePosition, 5}, 5, 0, 0},
        {"after the last the first", {}, 1, 0, 0},
        {"-1 the last", {kUsePosition, kUsePosition, -1}, 5, 0, 0},
        {"moved and the next", {10, 20}, 1, 10, 20},
        {"moved by an offset, frame 3", {kUsePosition + 5, kUsePosition, 3}, 3, 15, 20},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        std::vector<double> args{1};
        args.insert(args.end(), s.args.begin(), s.args.end());
        ASSERT_EQ(Numbers("NextFrame", args), 0);
        EXPECT_EQ(Layer(1)->asset->frame, s.frame - 1);
        EXPECT_EQ(Layer(1)->asset->x, s.x);
        EXPECT_EQ(Layer(1)->asset->y, s.y);
        EXPECT_EQ(Window(s.x + 5, s.y + 5), kFrames[s.frame - 1]);
    }
    EXPECT_EQ(Window(2, 2), kBack); // the old place is refreshed
}

TEST_F(AnimLayers, NextFrameRefusals) {
    ksidinfo brush{9, nullptr};
    ASSERT_EQ(Numbers("InsertLayer", {0, KS_TYPE_BRUSH, 9, 0, 20}), 0);
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
    } cases[] = {
        {"NextFrame", {1}, ERR_NOANMLAYER},
        {"NextFrame", {3}, ERR_LAYERRANGE},
        {"NextFrame", {2, kUsePosition, kUsePosition, 6}, ERR_ANIMFRAME},
        {"NextFrame", {2, 1, 2, 3, 4}, ERR_TOOMANYARGS},
        {"ModifyLayerFrames", {1, 1}, ERR_NOANMLAYER},
        {"ModifyLayerFrames", {2, -5}, ERR_WRONGUSAGE},
        {"ModifyLayerFrames", {2}, ERR_MISSINGPARAMTR},
        {"PlayLayer", {2}, ERR_BADLAYERTYPE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command + std::to_string(c.args[0]));
        EXPECT_EQ(Numbers(c.command, c.args), c.error);
    }
    EXPECT_EQ(Layer(2)->asset->frame, 0);
    (void)brush;
}

TEST_F(AnimLayers, ModifyLayerFramesWorksOnAPrivateCopy) {
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);
    ASSERT_EQ(Numbers("NextFrame", {1, kUsePosition, kUsePosition, 3}), 0);
    const int32_t rebuilt = LayerStyleCounts()->rebuilt;
    // Two blank frames in front: the shown frame (blue) is found again at 5; nothing is redrawn.
    ASSERT_EQ(Numbers("ModifyLayerFrames", {1, 2, 1}), 0);
    EXPECT_EQ(Anim(1)->framecount, 5); // the script's anim is unchanged
    ASSERT_FALSE(SameObjectId(Layer(1)->source, ksidinfo{1, nullptr}));
    animarrayinfo *own = Anim(Layer(1)->source, FINDANIM_PENDING);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->framecount, 7);
    EXPECT_TRUE(own->shown.freepending);
    EXPECT_EQ(Layer(1)->asset->frame, 4);
    EXPECT_EQ(LayerStyleCounts()->rebuilt, rebuilt);
    EXPECT_EQ(Window(5, 5), kFrames[2]);
    // The layer's own anim is changed in place now; removing the shown frame shows the first one,
    // a blank opaque black frame.
    const ksidinfo mine = Layer(1)->source;
    ASSERT_EQ(Numbers("ModifyLayerFrames", {1, -1, 5}), 0);
    EXPECT_TRUE(SameObjectId(Layer(1)->source, mine));
    EXPECT_EQ(own->framecount, 6);
    EXPECT_EQ(Layer(1)->asset->frame, 0);
    EXPECT_EQ(Window(5, 5), 0x000000u);
    // Undo still finds the layer by the anim the script gave; the private anim goes with it.
    const int anims = AnimCount();
    ASSERT_EQ(Numbers("Undo", {KS_TYPE_ANIM, 1}), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(AnimCount(), anims - 1);
    EXPECT_EQ(Window(5, 5), kBack);
}

TEST_F(AnimLayers, CreateLayerFramesMakesAnAnimThatGoesWithTheLayer) {
    const int anims = AnimCount();
    ASSERT_EQ(Call("CreateLayer",
                   [](vmstateinfo *S) {
                       for (double v : {4.0, 6.0, 12.0, 8.0}) vm_PushNumber(S, v);
                       vm_NewTable(S);
                       SetFieldInt(S, "frames", 3);
                       SetFieldInt(S, "color", 0x336699);
                       SetFieldInt(S, "mask", 1);
                   }),
              0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->type, KS_TYPE_ANIM);
    animarrayinfo *a = Anim(Layer(1)->source, FINDANIM_PENDING);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->framecount, 3);
    EXPECT_EQ(a->width, 12);
    EXPECT_EQ(a->frames[2].depth, 32u);
    EXPECT_EQ(a->frames[2].transparent, 0xAFC0DE);
    EXPECT_NE(a->frames[2].mask, nullptr);
    EXPECT_EQ(AnimCount(), anims + 1);
    EXPECT_EQ(Window(4, 6), 0x336699u);
    EXPECT_EQ(Window(15, 13), 0x336699u);
    ASSERT_EQ(Numbers("NextFrame", {1, kUsePosition, kUsePosition, -1}), 0);
    EXPECT_EQ(Layer(1)->asset->frame, 2);
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(AnimCount(), anims);
    EXPECT_EQ(Window(4, 6), kBack);
}

TEST_F(AnimLayers, FreeAnimWhileALayerShowsIt) {
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);
    ASSERT_EQ(Numbers("FreeAnim", {1}), 0);
    EXPECT_EQ(Anim(1), nullptr);
    EXPECT_EQ(Numbers("FreeAnim", {1}), ERR_FINDANIM);
    // The layer keeps drawing its frames.
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(5, 5), kFrames[1]);
    // The number is free at once; the old record goes with the layer.
    ASSERT_EQ(Numbers("CreateAnim", {1, 9, 10, 10, 2, 2}), 0);
    EXPECT_EQ(Anim(1)->framecount, 2);
    EXPECT_EQ(AnimCount(), 2);
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(AnimCount(), 1);
}

TEST_F(AnimLayers, DisplayAnimFrameAndPlayAnimMakeLayers) {
    ASSERT_EQ(Numbers("DisplayAnimFrame", {1, 30, 0, 4}), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->asset->frame, 3);
    EXPECT_EQ(Window(35, 5), kFrames[3]);
    EXPECT_EQ(Numbers("DisplayAnimFrame", {1, 30, 0, 6}), ERR_ANIMFRAME);
    // Synchronous playback inserts one layer and leaves it on the last frame.
    ASSERT_EQ(Numbers("PlayAnim", {1, 50, 40}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Layer(2)->asset->frame, 4);
    EXPECT_EQ(Window(55, 45), kFrames[4]);
    EXPECT_EQ(Anim(1)->lockcount, 0u);
    // A position off the display is no error on layers: the layer is there, out of sight.
    EXPECT_EQ(Numbers("PlayAnim", {1, 500, 500}), 0);
    EXPECT_EQ(Count(), 3);
}

TEST_F(AnimLayers, AsynchronousPlaybackSwitchesItsLayersFrames) {
    int64_t now = 0;
    static int64_t *clock = nullptr;
    clock = &now;
    SetAnimClock([]() { return *clock; }, [](uint32_t ms) { *clock += ms; });
    ASSERT_EQ(Call("PlayAnim",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushNumber(S, 20), vm_PushNumber(S, 10);
                       vm_NewTable(S);
                       SetFieldInt(S, "speed", 5);
                       SetFieldInt(S, "times", 0);
                       SetFieldInt(S, "async", 1);
                   }),
              0);
    ASSERT_EQ(results, 1);
    asyncdrawarrayinfo *o = nullptr;
    ASSERT_EQ(FindAsyncDraw(ksidinfo{0, vm_ToUserdata(L, 1)}, &o), 0);
    ASSERT_EQ(Count(), 1);
    ksLayer *layer = Layer(1);
    EXPECT_TRUE(IsAsyncDrawTarget(layer));
    const struct {
        int64_t advance;
        int frame;
    } steps[] = {{0, 1}, {50, 1}, {50, 2}, {100, 3}, {300, 4}, {0, 5}, {100, 1}};
    for (const auto &s : steps) {
        now += s.advance;
        uint32_t done = 0;
        ASSERT_EQ(o->draw(o->user, &done), 0);
        EXPECT_EQ(layer->asset->frame, s.frame - 1) << now;
        EXPECT_EQ(Window(25, 15), kFrames[s.frame - 1]) << now;
    }
    // The playing layer cannot go, its anim not be freed.
    EXPECT_EQ(Numbers("RemoveLayer", {1}), ERR_REMADLAYER);
    EXPECT_EQ(Numbers("FreeAnim", {1}), ERR_LOCKEDOBJ);
    ReleaseAsyncDraw(L, o, 0);
    EXPECT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(Numbers("FreeAnim", {1}), 0);
}

TEST_F(AnimLayers, MoveListNextFrameEntries) {
    // NEXTFRAME for an anim no layer shows puts the given frame on top (0: the second).
    const struct {
        double frame;
        int shown; // from 1
    } fresh[] = {{0, 2}, {-1, 5}, {4, 4}};
    for (const auto &c : fresh) {
        SCOPED_TRACE(c.frame);
        if (Count()) {
            ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
        }
        ASSERT_EQ(Numbers("AddMove", {7, KS_TYPE_NEXTFRAME, 1, 10, 10, c.frame}), 0);
        ASSERT_EQ(Numbers("DoMove", {7}), 0);
        ASSERT_EQ(Numbers("ClearMove", {7}), 0);
        ASSERT_EQ(Count(), 1);
        EXPECT_EQ(Layer(1)->asset->frame, c.shown - 1);
        EXPECT_EQ(Window(15, 15), kFrames[c.shown - 1]);
    }
    ASSERT_EQ(Numbers("AddMove", {8, KS_TYPE_NEXTFRAME, 1, 10, 10, 9}), 0);
    EXPECT_EQ(Numbers("DoMove", {8}), ERR_ANIMFRAME);
    // A shown anim steps and moves.
    ASSERT_EQ(Numbers("AddMove", {9, KS_TYPE_NEXTFRAME, 1, 30, 10, 0}), 0);
    ASSERT_EQ(Numbers("DoMove", {9}), 0);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->asset->frame, 4);
    EXPECT_EQ(Window(35, 15), kFrames[4]);
    EXPECT_EQ(Window(15, 15), kBack);
}

TEST_F(AnimLayers, DiskAnimFramesAreDecodedForTheLayer) {
    TempDir dir;
    const std::vector<uint32_t> colours = {0x102030, 0x405060, 0x708090};
    const std::string file = dir / "disk.avi";
    TempDir::Write(file, animtest::SolidAvi(animtest::avilayout{}, colours));
    ASSERT_EQ(Call("OpenAnim",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, file.c_str());
                   }),
              0);
    ASSERT_TRUE(Anim(2)->ondisk);
    ASSERT_EQ(InsertAnim(0, 2, 0, 0), 0);
    EXPECT_EQ(Window(3, 3), colours[0]);
    ASSERT_EQ(Numbers("NextFrame", {1, kUsePosition, kUsePosition, 3}), 0);
    EXPECT_EQ(Window(3, 3), colours[2]);
    ASSERT_EQ(Numbers("ScaleLayer", {1, 32, 16}), 0);
    EXPECT_EQ(Window(30, 14), colours[2]);
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(30, 14), colours[0]);
    EXPECT_EQ(Numbers("ModifyLayerFrames", {1, 1}), ERR_ANIMDISK);
    // Closed while shown: the layer keeps its stream until it goes.
    ASSERT_EQ(Numbers("CloseAnim", {2}), 0);
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(30, 14), colours[1]);
}

} // namespace

namespace {

TEST_F(AnimLayers, SelectAnimDrawsIntoOneFrame) {
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
    } refusals[] = {
        {"SelectAnim", {1, 0}, ERR_ANIMFRAME},
        {"SelectAnim", {1, 6}, ERR_ANIMFRAME},
        {"SelectAnim", {4, 1}, ERR_FINDANIM},
        {"SelectAnim", {1}, ERR_MISSINGPARAMTR},
    };
    for (const auto &c : refusals) EXPECT_EQ(Numbers(c.command, c.args), c.error) << c.args[0];
    ASSERT_EQ(Numbers("SelectAnim", {1, 2}), 0);
    // Layer commands, playback and freeing refuse while the frame is the target.
    EXPECT_EQ(Numbers("NextFrame", {1}), ERR_SELECTANIM);
    EXPECT_EQ(Numbers("FreeAnim", {1}), ERR_MODIFYAANIM);
    // Brush 9's blue part lands on frame 2 only; the layer keeps the frames it showed.
    ASSERT_EQ(Numbers("DisplayBrush", {9, -20, 0}), 0);
    ASSERT_EQ(Numbers("EndSelect", {}), 0);
    EXPECT_EQ(FramePixel(Anim(1)->frames[1], 5, 5), kFrames[2]);
    EXPECT_EQ(FramePixel(Anim(1)->frames[0], 5, 5), kFrames[0]);
    EXPECT_EQ(FramePixel(Anim(1)->frames[2], 5, 5), kFrames[2]);
    ASSERT_FALSE(SameObjectId(Layer(1)->source, ksidinfo{1, nullptr}));
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(5, 5), kFrames[1]);
    // PlayAnim of the selected anim ends the selection and plays.
    ASSERT_EQ(Numbers("SelectAnim", {1, 1}), 0);
    ASSERT_EQ(Numbers("PlayAnim", {1, 40, 0}), 0);
    EXPECT_EQ(Window(45, 5), kFrames[4]);
}

TEST_F(AnimLayers, SelectLayerDrawsIntoTheLayersOwnImage) {
    ASSERT_EQ(InsertAnim(0, 1, 0, 0), 0);  // layer 1: frame 1 of anim 1
    ASSERT_EQ(InsertAnim(0, 1, 20, 0), 0); // layer 2: the same anim
    ASSERT_EQ(Numbers("InsertLayer", {0, KS_TYPE_BRUSH, 9, 0, 30}), 0);
    const struct {
        std::vector<double> args;
        int error;
    } refusals[] = {
        {{1}, ERR_MISSINGPARAMTR}, // an anim layer needs its frame
        {{1, 0, 6}, ERR_ANIMFRAME},
        {{3, 0, 1}, ERR_NOANMLAYER},
        {{4, 0, 1}, ERR_LAYERRANGE},
    };
    for (const auto &r : refusals) EXPECT_EQ(Numbers("SelectLayer", r.args), r.error) << r.args[0];
    // Brush 9's blue part drawn into layer 1's frame 1 shows at once on layer 1 only.
    ASSERT_EQ(Numbers("SelectLayer", {1, 0, 1}), 0);
    ASSERT_EQ(Numbers("DisplayBrush", {9, -20, 0}), 0);
    ASSERT_EQ(Numbers("EndSelect", {}), 0);
    EXPECT_EQ(Window(5, 5), kFrames[2]);
    EXPECT_EQ(Window(25, 5), kFrames[0]);
    EXPECT_EQ(FramePixel(Anim(1)->frames[0], 5, 5), kFrames[0]);
    EXPECT_FALSE(SameObjectId(Layer(1)->source, ksidinfo{1, nullptr}));
    // A frame the layer does not show changes when it comes.
    ASSERT_EQ(Numbers("SelectLayer", {1, 0, 2}), 0);
    ASSERT_EQ(Numbers("DisplayBrush", {9, -30, 0}), 0);
    ASSERT_EQ(Numbers("EndSelect", {}), 0);
    EXPECT_EQ(Window(5, 5), kFrames[2]);
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(5, 5), kFrames[3]);
    EXPECT_EQ(Window(25, 5), kFrames[0]);
    // A brush layer draws into a brush of its own.
    ASSERT_EQ(Numbers("SelectLayer", {3}), 0);
    ASSERT_EQ(Numbers("DisplayBrush", {9, -40, 0}), 0);
    ASSERT_EQ(Numbers("EndSelect", {}), 0);
    EXPECT_EQ(Window(5, 35), kFrames[4]);
    EXPECT_EQ(Window(45, 35), kFrames[4]);
    brusharrayinfo *b = nullptr;
    ksidinfo brush{9, nullptr};
    ASSERT_EQ(FindBrush(L, &brush, &b, 0), 0);
    EXPECT_EQ(Pixel(b->rgb, 5, 5), kFrames[0]);
}

TEST_F(AnimLayers, PlayAnimDiskPlaysAndFreesItsAnim) {
    TempDir dir;
    const std::vector<uint32_t> colours = {0x112233, 0x445566};
    const std::string file = dir / "played.avi";
    TempDir::Write(file, animtest::SolidAvi(animtest::avilayout{}, colours));
    const int anims = AnimCount();
    ASSERT_EQ(Call("PlayAnimDisk",
                   [&](vmstateinfo *S) {
                       vm_PushString(S, file.c_str());
                       vm_PushNumber(S, 30), vm_PushNumber(S, 20);
                   }),
              0);
    // The layer stays on the last frame; the anim goes with it.
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->asset->frame, 1);
    EXPECT_EQ(Window(33, 23), colours[1]);
    EXPECT_EQ(AnimCount(), anims + 1);
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(AnimCount(), anims);
    const struct {
        std::string file;
        int error;
    } bad[] = {{dir / "missing.avi", ERR_READFILE}, {file + "x", ERR_READFILE}};
    for (const auto &b : bad)
        EXPECT_EQ(Call("PlayAnimDisk", [&](vmstateinfo *S) { vm_PushString(S, b.file.c_str()); }), b.error)
            << b.file;
    EXPECT_EQ(AnimCount(), anims);
}

TEST_F(AnimLayers, PaletteAnimLayersShowTheirPens) {
    TempDir dir;
    animtest::ifflayout s;
    s.palette = {0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080, 0x404040, 0x202020};
    for (uint8_t pen : {1, 3}) s.frames.push_back(std::vector<uint8_t>(size_t(s.width) * s.height, pen));
    s.reltimes = {6, 6};
    const std::string file = dir / "pens.anim";
    TempDir::Write(file, animtest::BuildIffAnim(s));
    ASSERT_EQ(Call("LoadAnim",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 3);
                       vm_PushString(S, file.c_str());
                       vm_NewTable(S);
                       SetFieldInt(S, "loadpalette", 1);
                   }),
              0);
    ASSERT_NE(Anim(3)->frames[0].pens, nullptr);
    EXPECT_EQ(Anim(3)->frames[0].rgb, nullptr);
    ASSERT_EQ(InsertAnim(0, 3, 0, 0), 0);
    EXPECT_EQ(Layer(1)->depth, 3u);
    EXPECT_EQ(Window(2, 2), 0xFF0000u);
    ASSERT_EQ(Numbers("NextFrame", {1}), 0);
    EXPECT_EQ(Window(2, 2), 0x0000FFu);
}

} // namespace
