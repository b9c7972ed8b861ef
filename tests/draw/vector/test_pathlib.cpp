// The "vectorgraphics" library's commands on a display (dummy video driver): a path's state after
// each command, its item buffer's growth, the path style, copies and appends, PathItems (also when
// the path changes under the loop), the engine calls, and what DrawPath and the forced path
// rendering of the draw library put into the display's picture.
#include "../drawlibs_fixture.h"

#include "display/bgpic/bgpicpalette.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "display/layers/layertypedata.h"
#include "draw/palettes/palettes.h"
#include "draw/shapes/drawlib.h"
#include "draw/shapes/drawstyle.h"
#include "draw/vector/pathlayerrender.h"
#include "draw/vector/pathlib.h"
#include "draw/vector/pathrecords.h"
#include "draw/vector/pathrender.h"
#include "gfx/drawmodes.h"
#include "text/fonts/freetypefont.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// An engine that counts its calls and delegates to the built-in one.
int g_translateCalls = 0; // main thread (test)
void CountingTranslate(vectortranslateinfo *rq) {
    g_translateCalls++;
    GetInbuiltVectorEngine()->TranslatePath(rq);
}

class PathLibrary : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitDrawLibrary(S) != 0 || InitVectorGraphicsLibrary(S) != 0)
                          vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        ASSERT_EQ(InitFreeType(), 0);
    }
    void TearDown() override {
        Run([](vmstateinfo *S) {
            FreeVectorGraphicsLibrary(S);
            FreeDrawLibrary(S);
        });
        DrawLibrariesTest::TearDown();
    }
    void OpenPlain() {
        OpenDisplay1(false);
        d = CurrentDisplay();
        ASSERT_NE(d, nullptr);
        for (int y = 0; y < d->bgpic->height; y++)
            for (int x = 0; x < d->bgpic->width; x++) SetPixel(d->bgpic->bitmaps.rgb, x, y, 0);
    }
    uint32_t At(int x, int y) { return Pixel(d->bgpic->bitmaps.rgb, x, y); }
    // The bounding box of the pixels that are not black: x0, y0, x1, y1 (exclusive); x0 = -1 when none.
    std::vector<int> Covered() {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (int y = 0; y < d->bgpic->height; y++)
            for (int x = 0; x < d->bgpic->width; x++)
                if (At(x, y))
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = y + 1;
        if (x1 < 0) return {-1, -1, -1, -1};
        return {x0, y0, x1, y1};
    }
    patharrayinfo *Path(int id) {
        ksidinfo k{id, nullptr};
        patharrayinfo *p = nullptr;
        return FindPath(&k, &p) == 0 ? p : nullptr;
    }
    // A command of path id with number arguments.
    int P(const char *command, int id, const std::vector<double> &args = {}) {
        std::vector<double> all{double(id)};
        all.insert(all.end(), args.begin(), args.end());
        return Numbers(command, all);
    }
    // A command with numbers and, last, a table of number fields.
    int WithTable(const char *command, const std::vector<double> &args,
                  const std::vector<std::pair<const char *, double>> &fields) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            vm_NewTable(S);
            for (const auto &f : fields) {
                vm_PushString(S, f.first);
                vm_PushNumber(S, f.second);
                vm_SetTable(S, -3);
            }
        });
    }
    // Runs PathItems(1) and collects "type" of every item; `during` runs after the first item.
    std::vector<std::string> Items(const std::function<void()> &during = nullptr) {
        std::vector<std::string> types;
        EXPECT_EQ(Numbers("PathItems", {1}), 0);
        KeepResult("iter");
        for (int guard = 0; guard < 100; guard++) {
            std::string type;
            bool more = false;
            Run([&](vmstateinfo *S) {
                vm_SetTop(S, 0);
                vm_PushString(S, "iter");
                vm_GetTable(S, VM_GLOBALSINDEX);
                vm_Call(S, 0, 1);
                more = vm_GetType(S, 1) == VMT_TABLE;
                if (more) {
                    vm_PushString(S, "type");
                    vm_GetTable(S, 1);
                    type = vm_ToString(S, -1);
                }
            });
            if (!more) break;
            types.push_back(type);
            if (during && types.size() == 1) during();
        }
        return types;
    }
    displayarrayinfo *d = nullptr;
};

TEST_F(PathLibrary, ANewPathIsEmptyUntilAnItemAndAgainAfterClearPath) {
    ASSERT_EQ(P("StartPath", 1), 0);
    struct step {
        const char *command;
        std::vector<double> args;
        double empty;
        std::vector<double> point, extents;
    };
    const step steps[] = {
        {nullptr, {}, 1, {0, 0}, {0, 0, 0, 0}},
        {"MoveTo", {10, 20}, 0, {10, 20}, {0, 0, 0, 0}},
        {"LineTo", {30, 50}, 0, {30, 50}, {10, 20, 30, 50}},
        {"RelLineTo", {-20, 0}, 0, {10, 50}, {10, 20, 30, 50}},
        {"ClearPath", {}, 1, {0, 0}, {0, 0, 0, 0}},
        {"AddBoxToPath", {5, 6, 10, 20}, 0, {5, 6}, {5, 6, 15, 26}},
    };
    GetDrawState()->fillstyle = FILLCOLOR;
    for (const step &s : steps) {
        SCOPED_TRACE(s.command ? s.command : "new");
        if (s.command) {
            ASSERT_EQ(P(s.command, 1, s.args), 0);
        }
        ASSERT_EQ(P("IsPathEmpty", 1), 0);
        EXPECT_EQ(Result(), s.empty);
        ASSERT_EQ(P("GetCurrentPoint", 1), 0);
        EXPECT_EQ(Result(1), s.point[0]);
        EXPECT_EQ(Result(2), s.point[1]);
        ASSERT_EQ(P("GetPathExtents", 1), 0);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(Result(i + 1), s.extents[i], 1.0 / 64) << i;
    }
}

TEST_F(PathLibrary, TheBufferStartsAt1024BytesAndGrowsByTheNeedOrAtLeast1024) {
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("MoveTo", 1, {0, 0}), 0);
    EXPECT_EQ(Path(1)->capacity, 1024);
    // Fill while an item's 128 bytes of room are free: each LineTo takes 24.
    while (Path(1)->capacity - int(PathUsedBytes(Path(1))) >= int(kPathItemSlack))
        ASSERT_EQ(P("LineTo", 1, {1, 1}), 0);
    EXPECT_EQ(Path(1)->capacity, 1024);
    ASSERT_EQ(P("LineTo", 1, {1, 1}), 0);
    EXPECT_EQ(Path(1)->capacity, 2048) << "a small need grows by 1024";
    // Coordinates that are not finite are refused and leave the path as it was.
    const size_t used = PathUsedBytes(Path(1));
    EXPECT_EQ(P("LineTo", 1, {NAN, 1}), ERR_WRONGUSAGE);
    EXPECT_EQ(P("MoveTo", 1, {1, INFINITY}), ERR_WRONGUSAGE);
    EXPECT_EQ(P("AddCircleToPath", 1, {1, 1, NAN}), ERR_WRONGUSAGE);
    EXPECT_EQ(PathUsedBytes(Path(1)), used);
    // Unknown paths: the number in the message.
    EXPECT_EQ(P("MoveTo", 9, {1, 1}), ERR_FINDPATH);
}

TEST_F(PathLibrary, DashesJoinsCapsRulesAndMiterLimit) {
    ASSERT_EQ(Numbers("GetDash", {}), 0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Result(), -1);
    ASSERT_EQ(Numbers("SetDash", {2, 4, 6}), 0);
    ASSERT_EQ(Numbers("GetDash", {}), 0);
    ASSERT_EQ(results, 2);
    EXPECT_EQ(Result(1), 2);
    Run([](vmstateinfo *S) {
        vm_RawGetIndex(S, 2, 0);
        vm_RawGetIndex(S, 2, 1);
        EXPECT_EQ(vm_ToNumber(S, -2), 4);
        EXPECT_EQ(vm_ToNumber(S, -1), 6);
    });
    ASSERT_EQ(Numbers("SetDash", {0, -1}), 0);
    ASSERT_EQ(Numbers("GetDash", {}), 0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Result(), -1);
    EXPECT_EQ(Numbers("SetDash", {0}), ERR_MISSINGPARAMTR);
    struct setter {
        const char *set, *get;
        double value;
    };
    for (auto s : {setter{"SetLineJoin", "GetLineJoin", JOINROUND}, setter{"SetLineCap", "GetLineCap", 7},
                   setter{"SetFillRule", "GetFillRule", FILLRULEEVENODD},
                   setter{"SetMiterLimit", "GetMiterLimit", 2.5}}) {
        ASSERT_EQ(Numbers(s.set, {s.value}), 0) << s.set;
        ASSERT_EQ(Numbers(s.get, {}), 0);
        EXPECT_EQ(Result(), s.value) << s.get;
    }
}

TEST_F(PathLibrary, CopyAndAppend) {
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("MoveTo", 1, {1, 2}), 0);
    ASSERT_EQ(P("LineTo", 1, {3, 4}), 0);
    ASSERT_EQ(P("StartPath", 2), 0);
    ASSERT_EQ(P("StartPath", 3), 0);
    EXPECT_EQ(Numbers("CopyPath", {1, 1}), ERR_WRONGUSAGE);
    // Onto an existing number: that path is replaced by the copy.
    ASSERT_EQ(Numbers("CopyPath", {1, 2}), 0);
    ASSERT_NE(Path(2), nullptr);
    EXPECT_EQ(PathUsedBytes(Path(2)), PathUsedBytes(Path(1)));
    EXPECT_NE(Path(2)->items, Path(1)->items);
    EXPECT_EQ(std::memcmp(Path(2)->items, Path(1)->items, PathUsedBytes(Path(1)) + 4), 0);
    // An empty source changes nothing; the path itself is refused.
    const size_t used = PathUsedBytes(Path(1));
    ASSERT_EQ(Numbers("AppendPath", {1, 3}), 0);
    EXPECT_EQ(PathUsedBytes(Path(1)), used);
    EXPECT_EQ(Numbers("AppendPath", {1, 1}), ERR_WRONGUSAGE);
    ASSERT_EQ(Numbers("AppendPath", {1, 2}), 0);
    EXPECT_EQ(PathUsedBytes(Path(1)), 2 * used);
    ASSERT_EQ(P("GetCurrentPoint", 1), 0);
    EXPECT_EQ(Result(1), 3);
    // A handle for Nil.
    ASSERT_EQ(Call("CopyPath",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNil(S);
                   }),
              0);
    EXPECT_EQ(results, 1);
    EXPECT_TRUE(vm_IsUserdata(L, 1));
}

TEST_F(PathLibrary, PathItemsListsTheItemsAndEndsWhenThePathChanges) {
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("StartPath", 2), 0);
    ASSERT_EQ(P("MoveTo", 2, {1, 1}), 0);
    ASSERT_EQ(WithTable("AddBoxToPath", {1, 1, 2, 30, 40}, {{"roundlevel", 150}, {"cornerc", 20}}), 0);
    ASSERT_EQ(P("MoveTo", 1, {1, 1}), 0);
    ASSERT_EQ(P("CurveTo", 1, {1, 2, 3, 4, 5, 6}), 0);
    ASSERT_EQ(P("ClosePath", 1), 0);
    ASSERT_EQ(P("AddArcToPath", 1, {10, 10, 5, 6, 0, 90, 0}), 0);
    ASSERT_EQ(Numbers("PathItems", {1}), 0);
    KeepResult("iter");
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_SetTop(S, 0);
                  PushGlobal(S, "iter");
                  vm_Call(S, 0, 1);
                  // The box: its corners under keys 0 to 3, 150 clamped to 100.
                  vm_PushString(S, "round");
                  vm_GetTable(S, 1);
                  for (int i = 0; i < 4; i++) {
                      vm_RawGetIndex(S, 2, i);
                      EXPECT_EQ(vm_ToNumber(S, -1), i == 2 ? 20 : 100) << i;
                      vm_SetTop(S, -2);
                  }
                  vm_RawGetIndex(S, 2, 4);
                  EXPECT_EQ(vm_GetType(S, -1), VMT_NIL);
              }),
              0);
    EXPECT_EQ(Items(), (std::vector<std::string>{"Box", "MoveTo", "CurveTo", "ClosePath", "Arc"}));
    // Changing or freeing the path under the loop ends it (the iterator never reads a stale buffer).
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"ClearPath", [&] { EXPECT_EQ(P("ClearPath", 1), 0); }},
        {"FreePath", [&] { EXPECT_EQ(P("FreePath", 1), 0); }},
        {"AppendPath",
         [&] {
             for (int i = 0; i < 60; i++) EXPECT_EQ(Numbers("AppendPath", {1, 2}), 0);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(P("StartPath", 1), 0);
        ASSERT_EQ(P("MoveTo", 1, {1, 1}), 0);
        ASSERT_EQ(P("LineTo", 1, {2, 2}), 0);
        ASSERT_EQ(P("LineTo", 1, {3, 3}), 0);
        EXPECT_EQ(Items(c.change), std::vector<std::string>{"MoveTo"});
    }
}

TEST_F(PathLibrary, TranslateCallsTheEngineOnlyForAMove) {
    vectordriverinfo counting = *GetInbuiltVectorEngine();
    counting.TranslatePath = CountingTranslate;
    SetVectorEngine(&counting);
    g_translateCalls = 0;
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("TranslatePath", 1, {5, 5}), 0);
    EXPECT_EQ(g_translateCalls, 0) << "a path without items";
    ASSERT_EQ(P("MoveTo", 1, {1, 2}), 0);
    ASSERT_EQ(P("RelLineTo", 1, {10, 0}), 0);
    ASSERT_EQ(P("TranslatePath", 1, {0, 0}), 0);
    EXPECT_EQ(g_translateCalls, 0);
    ASSERT_EQ(P("TranslatePath", 1, {4, -2}), 0);
    EXPECT_EQ(g_translateCalls, 1);
    ASSERT_EQ(P("GetCurrentPoint", 1), 0);
    EXPECT_EQ(Result(1), 15);
    EXPECT_EQ(Result(2), 0);
    GetDrawState()->fillstyle = FILLCOLOR;
    ASSERT_EQ(P("NormalizePath", 1), 0);
    ASSERT_EQ(P("GetPathExtents", 1), 0);
    EXPECT_EQ(Result(1), 0);
    EXPECT_EQ(Result(2), 0);
    SetVectorEngine(nullptr);
    // An unknown engine: the error names it and the built-in engine is current again.
    EXPECT_EQ(Call("SetVectorEngine", [](vmstateinfo *S) { vm_PushString(S, "nothere"); }), ERR_FINDPLUGIN);
    EXPECT_EQ(GetVectorEngine(), GetInbuiltVectorEngine());
    EXPECT_EQ(Call("SetVectorEngine", [](vmstateinfo *S) { vm_PushString(S, "Default"); }), 0);
}

} // namespace

namespace {

// ---- Rendering ----

class PathDrawing : public PathLibrary {
protected:
    void SetUp() override {
        PathLibrary::SetUp();
        OpenPlain();
    }
    std::vector<uint32_t> Snapshot() {
        std::vector<uint32_t> px;
        for (int y = 0; y < d->bgpic->height; y++)
            for (int x = 0; x < d->bgpic->width; x++) px.push_back(At(x, y));
        return px;
    }
    void Clear() {
        for (int y = 0; y < d->bgpic->height; y++)
            for (int x = 0; x < d->bgpic->width; x++) SetPixel(d->bgpic->bitmaps.rgb, x, y, 0);
    }
    void BoxPath(int id, double x, double y, double w, double h) {
        ASSERT_EQ(P("StartPath", id), 0);
        ASSERT_EQ(P("AddBoxToPath", id, {x, y, w, h}), 0);
    }
};

TEST_F(PathDrawing, PathsKeepTheirCoordinatesRelativeToThePosition) {
    GetDrawState()->fillstyle = FILLCOLOR;
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("MoveTo", 1, {10, 10}), 0);
    EXPECT_EQ(P("DrawPath", 1, {0, 0, 0xFFFFFF}), ERR_EMPTYPATH) << "one MoveTo measures 0";
    EXPECT_EQ(P("DrawPath", 7, {0, 0}), ERR_FINDPATH);
    BoxPath(2, 50, 20, 30, 10);
    ASSERT_EQ(P("DrawPath", 2, {100, 100, 0xFF0000}), 0);
    EXPECT_EQ(Covered(), (std::vector<int>{150, 120, 180, 130}));
    EXPECT_EQ(At(150, 120), 0xFF0000u);
    EXPECT_EQ(At(179, 129), 0xFF0000u);
}

TEST_F(PathDrawing, ForcedShapesHaveThePathsGeometry) {
    GetDrawState()->fillstyle = FILLCOLOR;
    GetDrawState()->formstyle = FORMSTYLE_ANTIALIAS;
    struct shape {
        const char *what;
        std::function<void()> forced, path;
    };
    const shape shapes[] = {
        {"box",
         [&] {
             EXPECT_EQ(Numbers("Box", {10, 10, 100, 50, 0x00FF00}), 0);
         },
         [&] {
             BoxPath(1, 0, 0, 100, 50);
             EXPECT_EQ(P("DrawPath", 1, {10, 10, 0x00FF00}), 0);
         }},
        {"circle",
         [&] {
             EXPECT_EQ(Numbers("Circle", {20, 30, 15, 0x0000FF}), 0);
         },
         [&] {
             ASSERT_EQ(P("StartPath", 1), 0);
             ASSERT_EQ(P("AddArcToPath", 1, {15, 15, 15, 15, 0, 360, 1}), 0);
             ASSERT_EQ(P("ClosePath", 1), 0);
             EXPECT_EQ(P("DrawPath", 1, {20, 30, 0x0000FF}), 0);
         }},
    };
    for (const shape &s : shapes) {
        SCOPED_TRACE(s.what);
        Clear();
        ASSERT_EQ(Numbers("ForcePathUse", {1}), 0);
        s.forced();
        const std::vector<uint32_t> forced = Snapshot();
        ASSERT_EQ(Numbers("ForcePathUse", {0}), 0);
        Clear();
        s.path();
        EXPECT_EQ(Snapshot(), forced);
        EXPECT_NE(Covered()[0], -1);
    }
    Clear();
    ASSERT_EQ(Numbers("ForcePathUse", {1}), 0);
    ASSERT_EQ(Numbers("Box", {10, 10, 100, 50, 0x00FF00}), 0);
    EXPECT_EQ(Covered(), (std::vector<int>{10, 10, 110, 60}));
    ASSERT_EQ(Numbers("ForcePathUse", {0}), 0);
}

TEST_F(PathDrawing, EdgesAndShadowsOnlyOnFilledPaths) {
    drawstyleinfo &ds = *GetDrawState();
    // Unfilled: a plain stroke of the line width, whatever EDGE and SHADOW say.
    ds.fillstyle = FILLNONE, ds.linewidth = 4;
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("MoveTo", 1, {10, 50}), 0);
    ASSERT_EQ(P("LineTo", 1, {110, 50}), 0);
    ds.formstyle = FORMSTYLE_NORMAL;
    ASSERT_EQ(P("DrawPath", 1, {0, 0, 0xFFFFFF}), 0);
    const std::vector<uint32_t> plain = Snapshot();
    EXPECT_EQ(Covered(), (std::vector<int>{10, 48, 110, 52}));
    Clear();
    ds.formstyle = FORMSTYLE_EDGE | FORMSTYLE_SHADOW;
    ds.bordersize = 3, ds.bordercolor = 0x00FF00, ds.shadowsize = 5, ds.shadowcolor = 0x808080;
    ASSERT_EQ(P("DrawPath", 1, {0, 0, 0xFFFFFF}), 0);
    EXPECT_EQ(Snapshot(), plain);
    // Filled with an edge of 3: a band 6 pixels wide centred on the outline, the fill over it.
    Clear();
    ds.fillstyle = FILLCOLOR, ds.formstyle = FORMSTYLE_EDGE;
    BoxPath(2, 20, 20, 60, 40);
    ASSERT_EQ(P("DrawPath", 2, {0, 0, 0xFF0000}), 0);
    EXPECT_EQ(Covered(), (std::vector<int>{17, 17, 83, 63}));
    EXPECT_EQ(At(17, 40), 0x00FF00u);
    EXPECT_EQ(At(19, 40), 0x00FF00u);
    EXPECT_EQ(At(20, 40), 0xFF0000u);
    EXPECT_EQ(At(82, 62), 0x00FF00u);
    // With a shadow south-east of 5 as well: the shadow lies beyond the band.
    Clear();
    ds.formstyle = FORMSTYLE_EDGE | FORMSTYLE_SHADOW, ds.shadowdir = SHDWSOUTHEAST;
    ASSERT_EQ(P("DrawPath", 2, {0, 0, 0xFF0000}), 0);
    EXPECT_EQ(Covered(), (std::vector<int>{17, 17, 88, 68}));
    EXPECT_EQ(At(86, 66), 0x808080u);
    EXPECT_EQ(At(17, 40), 0x00FF00u);
    EXPECT_EQ(At(40, 40), 0xFF0000u);
}

TEST_F(PathDrawing, StaleFontHandlesAndForeignEnginesFail) {
    GetDrawState()->fillstyle = FILLCOLOR;
    ASSERT_EQ(P("StartPath", 1), 0);
    // A text item whose font handle no cached font holds.
    pathvalueinfo v[3] = {};
    v[0].tag = PATHVALUE_U64, v[0].u = 0x12345678;
    v[1].tag = PATHVALUE_INT, v[1].i = 20;
    v[2].tag = PATHVALUE_STRING, v[2].s = "Ab";
    ksidinfo id{1, nullptr};
    ASSERT_EQ(AppendPathItem(&id, PATHITEM_TEXT, v, 3), 0);
    EXPECT_EQ(P("DrawPath", 1, {10, 10, 0xFFFFFF}), ERR_VFONT);
    // An engine of the foreign call kind: nothing drawn, the draw fails.
    BoxPath(2, 0, 0, 20, 20);
    vectordriverinfo foreign = *GetInbuiltVectorEngine();
    foreign.callkind = PLUGIN_CALLKIND_FOREIGN;
    SetVectorEngine(&foreign);
    EXPECT_EQ(P("DrawPath", 2, {10, 10, 0xFFFFFF}), ERR_DRAWPATH);
    EXPECT_EQ(Covered()[0], -1);
    SetVectorEngine(nullptr);
}

} // namespace

namespace {

// A grey palette of depth 8 (pen p is p * 0x010101) for every palette a pen picture names.
int GreyPalette(vmstateinfo *, ksidinfo, uint32_t, int, palettesourceinfo *out) {
    const uint32_t given = out->transparentpen;
    *out = {};
    out->transparentpen = given;
    out->depth = 8;
    for (uint32_t i = 0; i < 256; i++) out->colors[i] = i * 0x010101u;
    return 0;
}

TEST_F(PathLibrary, PaletteTargetsTakePathsWithoutAntiAliasing) {
    bgpicpalettelinks links{GreyPalette};
    SetBGPicPaletteLinks(&links);
    ASSERT_EQ(Create(1, {{"width", 120.0}, {"height", 80.0}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ASSERT_EQ(Call("CreateBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {2.0, 120.0, 80.0}) vm_PushNumber(S, v);
                       vm_NewTable(S);
                       vm_PushString(S, "palette");
                       vm_PushNumber(S, -1);
                       vm_SetTable(S, -3);
                       vm_PushString(S, "fillpen");
                       vm_PushNumber(S, 0);
                       vm_SetTable(S, -3);
                   }),
              0);
    ASSERT_EQ(WithId("DisplayBGPic", 2), 0);
    displayarrayinfo *disp = CurrentDisplay();
    ASSERT_NE(disp->bgcopychunky, nullptr);
    GetDrawState()->fillstyle = FILLCOLOR;
    GetDrawState()->formstyle = FORMSTYLE_ANTIALIAS;
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("AddCircleToPath", 1, {30, 30, 25}), 0);
    ASSERT_EQ(P("ClosePath", 1), 0); // only closed sub-paths fill
    // The rendering the target gets: its coverage is whole or nothing. On an RGB target the same
    // path has a blended edge.
    auto levels = [&](bool palette) {
        patharrayinfo *path = Path(1);
        pathrenderinfo rq{};
        rq.items = path->items, rq.capacity = path->capacity;
        rq.style = *GetCurrentPathStyle();
        rq.color = 0xC8C8C8;
        pathrenderoutput out{};
        out.keepcurrent = 1;
        EXPECT_EQ(RenderPath(L, nullptr, nullptr, 10, 10, &rq, palette ? PALETTEMODE_PEN : PALETTEMODE_REMAP,
                             nullptr, nullptr, 0, &out, 0),
                  0);
        int partial = 0, full = 0;
        uint8_t *plane = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = out.set.alpha ? LockPlanePixels(out.set.alpha, &plane, &bpr, 0) : 0;
        for (int y = 0; lock && y < out.height; y++)
            for (int x = 0; x < out.width; x++) {
                const uint8_t a = plane[size_t(y) * bpr + x];
                full += a == 255;
                partial += a != 0 && a != 255;
            }
        if (lock) UnlockPlanePixels(lock);
        DeleteBitmapSet(&out.set);
        EXPECT_GT(full, 1800) << "the disc of radius 25";
        return partial;
    };
    EXPECT_EQ(levels(true), 0) << "PEN mode on a palette target";
    EXPECT_GT(levels(false), 50) << "REMAP mode keeps the anti-aliasing";
    SetBGPicPaletteLinks(nullptr);
}

} // namespace

namespace {

// With layers on a drawn path becomes a vector-path layer that keeps its path: under a rotation the
// engine renders the turned path from it, and the layer style's path keys reach it.
class PathLayers : public PathLibrary {
protected:
    void SetUp() override {
        PathLibrary::SetUp();
        OpenDisplay1(true);
        d = CurrentDisplay();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        Run([](vmstateinfo *S) { FreeLayersLibrary(S); });
        PathLibrary::TearDown();
    }
    ksLayer *Top() {
        const int32_t n = CountLayers(d->bgpic);
        return n > 0 ? GetLayerByIndex(d->bgpic, n) : nullptr;
    }
};

TEST_F(PathLayers, DrawnPathsBecomeLayersThatRenderAgain) {
    GetDrawState()->fillstyle = FILLCOLOR;
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("AddBoxToPath", 1, {0, 0, 80, 20}), 0);
    ASSERT_EQ(P("DrawPath", 1, {10, 10, 0xFF0000}), 0);
    ksLayer *plain = Top();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->type, KS_TYPE_VECTORPATH);
    EXPECT_NE(plain->asset->content.rgb, nullptr);
    EXPECT_EQ(plain->asset->width, 80);
    EXPECT_EQ(plain->asset->height, 20);
    // Turned a quarter: the layer keeps the path, the engine renders it turned.
    ASSERT_EQ(WithTable("DrawPath", {1, 100, 100, 0x00FF00}, {{"rotate", 90}}), 0);
    ksLayer *turned = Top();
    ASSERT_NE(turned, nullptr);
    ASSERT_NE(turned, plain);
    EXPECT_EQ(turned->asset->content.rgb, nullptr);
    const pathlayerdata *keys = FindPathLayerData(turned->asset);
    ASSERT_NE(keys, nullptr);
    EXPECT_NE(keys->items, nullptr);
    EXPECT_EQ(keys->color & 0xFFFFFFu, 0x00FF00u);
    ASSERT_NE(turned->transformed, nullptr);
    EXPECT_EQ(turned->transformed->width, 20);
    EXPECT_EQ(turned->transformed->height, 80);
    // The path may go: the layer has its own copy.
    ASSERT_EQ(P("FreePath", 1), 0);
    // The style keys: the colour is what the layer renders again.
    const int32_t index = CountLayers(d->bgpic);
    ASSERT_EQ(WithTable("SetLayerStyle", {double(index)}, {{"color", 0x0000FF}, {"linejoin", JOINROUND}}), 0);
    turned = Top();
    ASSERT_NE(turned, nullptr);
    ASSERT_NE(turned->transformed, nullptr);
    EXPECT_EQ(Pixel(turned->transformed->content.rgb, 10, 40) & 0xFFFFFFu, 0x0000FFu);
    keys = FindPathLayerData(turned->asset);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->linejoin, JOINROUND);
}

} // namespace

namespace {

// The border plane of a vector-path layer: a band of the border size on each side of the outline,
// which covers a filled path too, and only the band of an unfilled one.
TEST_F(PathLayers, TheBorderPlaneIsABandAroundTheOutline) {
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("AddBoxToPath", 1, {0, 0, 40, 20}), 0);
    struct bordercase {
        int32_t fillstyle;
        uint8_t inside;
        uint32_t alpha;
        uint8_t band;
    };
    for (auto c : {bordercase{FILLCOLOR, 255, 255, 255}, bordercase{FILLNONE, 0, 255, 255},
                   bordercase{FILLCOLOR, 128, 128, 128}}) {
        SCOPED_TRACE(c.fillstyle);
        GetDrawState()->fillstyle = c.fillstyle;
        GetDrawState()->linewidth = 1;
        ASSERT_EQ(P("DrawPath", 1, {10, 10, 0xFF0000}), 0);
        ksLayer *layer = Top();
        ASSERT_NE(layer, nullptr);
        int32_t x = 0, y = 0, w = 0, h = 0;
        bitmapinfo *plane = nullptr;
        ASSERT_EQ(RenderVectorLayer(L, layer, layer->asset, c.alpha, 3, &x, &y, &w, &h, &plane), 0);
        ASSERT_NE(plane, nullptr);
        // The band reaches 3 pixels past the outline on each side.
        EXPECT_EQ(w, 40 + 2 * 3);
        EXPECT_EQ(h, 20 + 2 * 3);
        uint8_t *px = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(plane, &px, &bpr, 0);
        ASSERT_NE(lock, 0u);
        EXPECT_EQ(px[size_t(h / 2) * bpr + 1], c.band) << "in the band";
        EXPECT_EQ(px[size_t(h / 2) * bpr + w / 2], c.inside) << "inside the path";
        UnlockPlanePixels(lock);
        DeleteAlphaBitmap(plane);
    }
}

} // namespace

namespace {

// With layers off a path drawn into a selected palette brush in PEN mode lands in its pens: the
// draw pen where the path covers, the border pen in the band of an edge, the shadow pen in the
// shadow, the brush's own pens elsewhere; a draw pen outside the palette is refused.
TEST_F(PathLibrary, PenTargetsTakePathsInTheirPens) {
    OpenPlain();
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("AddBoxToPath", 1, {0, 0, 40, 30}), 0);
    struct pencase {
        const char *what;
        int32_t fillstyle, formstyle, drawpen;
        int err;
        std::vector<std::vector<int>> pixels; // x, y, pen
    } cases[] = {
        {"filled", FILLCOLOR, FORMSTYLE_ANTIALIAS, 5, 0, {{25, 25, 5}, {9, 25, 0}, {58, 2, 0}}},
        {"stroked 4 wide", FILLNONE, FORMSTYLE_ANTIALIAS, 5, 0, {{10, 25, 5}, {8, 25, 5}, {25, 25, 0}}},
        {"with an edge of 3", FILLCOLOR, FORMSTYLE_EDGE, 5, 0, {{25, 25, 5}, {8, 25, 3}, {6, 25, 0}}},
        {"with a shadow of 4", FILLCOLOR, FORMSTYLE_SHADOW, 5, 0, {{25, 25, 5}, {52, 42, 1}, {55, 45, 0}}},
        {"a draw pen outside the palette", FILLCOLOR, 0, 40, ERR_PENRANGE, {{25, 25, 0}}},
    };
    const int32_t saved = DrawModes().palettemode;
    DrawModes().palettemode = PALETTEMODE_PEN;
    for (const pencase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(WithTable("CreateBrush", {1, 60, 60}, {{"palette", PALETTE_CGA}}), 0);
        ASSERT_EQ(Numbers("SelectBrush", {1}), 0);
        drawstyleinfo *s = GetDrawState();
        s->fillstyle = c.fillstyle, s->formstyle = c.formstyle, s->linewidth = 4;
        s->drawpen = c.drawpen, s->borderpen = 3, s->shadowpen = 1;
        s->bordersize = 3, s->bordercolor = 0x00FF00;
        s->shadowsize = 4, s->shadowdir = SHDWSOUTHEAST, s->shadowcolor = 0x0000FF;
        EXPECT_EQ(P("DrawPath", 1, {10, 10, 0xFF0000}), c.err);
        ASSERT_EQ(Numbers("EndSelect", {}), 0);
        for (const auto &px : c.pixels)
            EXPECT_EQ(BrushPlaneAt(L, 1, 0, px[0], px[1]), px[2]) << px[0] << ", " << px[1];
        EXPECT_EQ(Covered()[0], -1) << "the display's picture stays black";
    }
    DrawModes().palettemode = saved;
}

} // namespace

namespace {

// With layers on, EDGE on a filled path becomes the layer's border, and the layer compositor takes
// the path's own band for it: the outline stroked with the path's joins, so round joins round the
// band's corners where a border grown around the image would keep them square.
TEST_F(PathLayers, TheCompositorsBorderFollowsThePathsJoins) {
    ASSERT_EQ(P("StartPath", 1), 0);
    ASSERT_EQ(P("AddBoxToPath", 1, {0, 0, 40, 20}), 0);
    GetDrawState()->fillstyle = FILLCOLOR;
    GetDrawState()->formstyle = FORMSTYLE_EDGE;
    GetDrawState()->bordersize = 4, GetDrawState()->bordercolor = 0x0000FF;
    struct joincase {
        int32_t join;
        int corner; // the plane at the box's outer corner, 4 pixels out on both axes
    };
    for (const joincase c : {joincase{JOINMITER, 255}, joincase{JOINROUND, 0}}) {
        SCOPED_TRACE(c.join);
        ASSERT_EQ(P("SetLineJoin", c.join), 0);
        ASSERT_EQ(P("DrawPath", 1, {100, 100, 0xFF0000}), 0);
        ksLayer *layer = Top();
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->border.enabled, 1u);
        EXPECT_EQ(layer->border.size, 4);
        layerstateinfo *block = layer->asset;
        FreeLayerBorderImage(block);
        PrepareLayerBorder(L, layer, block);
        ASSERT_NE(block->borderalpha, nullptr);
        EXPECT_EQ(block->borderx, 4);
        EXPECT_EQ(block->bordery, 4);
        EXPECT_EQ(block->borderwidth, 40 + 8);
        EXPECT_EQ(block->borderheight, 20 + 8);
        EXPECT_EQ(block->bordercolor, 0x0000FFu);
        EXPECT_EQ(BorderPlaneAt(block, -3, 10), 255) << "in the band beside the box";
        EXPECT_EQ(BorderPlaneAt(block, 20, 10), 255) << "the filled path itself";
        EXPECT_EQ(BorderPlaneAt(block, -4, -4), c.corner) << "at the corner";
    }
}

} // namespace
