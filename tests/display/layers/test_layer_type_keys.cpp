// The style keys of text, shape, line and vector path layers: what SetLayerStyle stores in the
// per-type records, the update each key causes, the keys' own checks, and what GetLayerStyle reports.
#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "display/layers/layertypedata.h"
#include "display/layers/layertypeslib.h"
#include "gfx/geometry.h"
#include "style_fixture.h"

#include <functional>

namespace {

// Fixture for styling a single typed layer and reading it back, either straight from its record or
// through the table that GetLayerStyle returns. Helpers that read the table expect it at stack
// index 1, so a test empties the stack before it calls Report again.
class LayerTypeKeysTest : public LayerStyleTest {
protected:
    void SetUp() override {
        LayerStyleTest::SetUp();
        InstallLayerTypeStyles();
        OpenLayerDisplay();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the type styles go while the base fixture's state still exists.
        RemoveLayerTypeStyles();
        LayerStyleTest::TearDown();
    }
    // One 8 x 8 layer of the type at 10, 10 (layer 1).
    ksLayer *AddTyped(int32_t type) {
        ksLayer *layer = nullptr;
        // A failure here is only recorded, which is why the null test follows and why callers
        // assert on the returned pointer.
        EXPECT_EQ(Add(10, 10, 8, 8, 0x808080, &layer, -1, nullptr, 0, -1, nullptr, type), 0);
        // The record a renderer hands in with the layer it makes.
        if (!layer) return nullptr;
        // Text and print layers share one kind of record and vector paths have their own; the
        // remaining types used here, from box to polygon, share the shape record.
        if (type == KS_TYPE_TEXTOUT || type == KS_TYPE_PRINT) {
            EXPECT_NE(GetTextLayerData(layer->asset), nullptr);
        } else if (type == KS_TYPE_VECTORPATH) {
            EXPECT_NE(GetPathLayerData(layer->asset), nullptr);
        } else {
            EXPECT_NE(GetShapeLayerData(layer->asset), nullptr);
        }
        return layer;
    }
    // GetLayerStyle(1): the table stays at index 1.
    void Report() {
        // A failed ASSERT leaves Report only, not the test that called it, so the lookups after it
        // would still run.
        ASSERT_EQ(Call("GetLayerStyle", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        ASSERT_EQ(results, 1);
    }
    // Tells whether the reported table has the key at all: a value of 0 or false counts as
    // present. The lookup puts the value in place of the pushed key, and setting the top to -2
    // drops it, so the table stays at index 1 for the next call.
    bool Has(const char *key) {
        vm_PushString(L, key);
        vm_GetTable(L, 1);
        const bool has = vm_GetType(L, -1) != VMT_NIL;
        vm_SetTop(L, -2);
        return has;
    }
    std::string Text(const char *key) {
        vm_PushString(L, key);
        vm_GetTable(L, 1);
        // A missing key and a value of another type both give "(none)". The text is copied into s
        // before the value is popped, because the VM's pointer need not outlive the stack slot.
        std::string s = vm_GetType(L, -1) == VMT_STRING ? vm_ToString(L, -1) : "(none)";
        vm_SetTop(L, -2);
        return s;
    }
};

// These three dereference the found record without a test, so they may only be used on a layer
// whose type carries that record.
const shapelayerdata &Shape(ksLayer *layer) { return *FindShapeLayerData(layer->asset); }
const pathlayerdata &Path(ksLayer *layer) { return *FindPathLayerData(layer->asset); }
const textlayerdata &TextData(ksLayer *layer) { return *FindTextLayerData(layer->asset); }

// One row of the key test: first prepares the layer, table is the style under test, and error is
// the code it must return. check also runs when an error is expected, which is how a row proves
// that a refused table left the record as it was.
struct keycase {
    const char *what;
    int32_t type;
    const char *first; // applied before (must succeed), or NULL
    const char *table;
    int error;
    int32_t rebuilt; // rebuilds counted for the second table (-1: not checked)
    std::function<void(ksLayer *)> check;
};

TEST_F(LayerTypeKeysTest, TypeKeysAreStoredCheckedAndClassified) {
    // Must outlive cases, which keeps only the pointer from c_str().
    const std::string constcursor = "{cursorx = " + std::to_string(kPosCenter) + "}";
    const keycase cases[] = {
        {"fontstyle SHADOW switches the shadow on without a rebuild", KS_TYPE_TEXTOUT, nullptr,
         "{fontstyle = 32}", 0, 0,
         [](ksLayer *l) {
             EXPECT_EQ(l->shadow.enabled, 1);
             EXPECT_EQ(TextData(l).fontstyle, LAYERSTYLE_NORMAL);
         }},
        {"fontstyle NORMAL with SHADOW resets the style and leaves the shadow", KS_TYPE_TEXTOUT,
         "{fontstyle = 2}", "{fontstyle = 33}", 0, 1,
         [](ksLayer *l) {
             // The value 33 is 32 + 1. The normal bit takes away the bold set by the first table,
             // and the shadow bit beside it switches nothing on, unlike 32 alone in the row above.
             EXPECT_EQ(l->shadow.enabled, 0);
             EXPECT_EQ(TextData(l).fontstyle, LAYERSTYLE_NORMAL);
         }},
        {"bold is added to the text style and rebuilds", KS_TYPE_TEXTOUT, nullptr, "{fontstyle = 2}", 0, 1,
         [](ksLayer *l) { EXPECT_EQ(TextData(l).fontstyle, LAYERSTYLE_BOLD); }},
        {"fontstyleclear BORDER switches the border off", KS_TYPE_TEXTOUT, "{fontstyle = 64, bordersize = 2}",
         "{fontstyleclear = 64}", 0, 0, [](ksLayer *l) { EXPECT_EQ(l->border.enabled, 0); }},
        {"text, font and size are kept", KS_TYPE_PRINT, nullptr,
         R"({text = "Hello", font = "Vera", fontsize = 17})", 0, 1,
         [](ksLayer *l) {
             EXPECT_STREQ(TextData(l).text, "Hello");
             EXPECT_STREQ(TextData(l).font, "Vera");
             EXPECT_EQ(TextData(l).fontsize, 17);
         }},
        {"encoding 2 is refused and nothing changes", KS_TYPE_TEXTOUT, R"({text = "a"})",
         R"({text = "b", encoding = 2})", ERR_WRONGUSAGE, 0,
         [](ksLayer *l) { EXPECT_STREQ(TextData(l).text, "a"); }},
        {"a negative left margin is refused", KS_TYPE_PRINT, nullptr, "{leftmargin = -1}", ERR_WRONGUSAGE, 0,
         nullptr},
        {"a print cursor with x in the same table is refused", KS_TYPE_PRINT, nullptr, "{cursorx = 4, x = 3}",
         ERR_WRONGUSAGE, 0, nullptr},
        {"a print cursor that is a position constant is refused", KS_TYPE_PRINT, nullptr, constcursor.c_str(),
         ERR_NOCOORDCST, 0, nullptr},
        {"a print cursor left of the left margin becomes the margin", KS_TYPE_PRINT, nullptr,
         "{leftmargin = 10, cursorx = 5, cursory = 7}", 0, 1,
         [](ksLayer *l) {
             // The cursor asked for, 5, lies left of the margin of 10 given in the same table, so
             // the margin has to be in force before the cursor is compared with it. cursory is
             // stored as given.
             EXPECT_EQ(TextData(l).cursorx, 10);
             EXPECT_EQ(TextData(l).cursory, 7);
         }},
        {"single frame mode adds a frame; frame 0 steps and wraps", KS_TYPE_TEXTOUT,
         "{framemode = 1, frame = 2}", "{frame = 0}", 0, 1,
         [](ksLayer *l) {
             // The first table leaves two frames with the second one chosen. Stepping on from
             // there passes the end and comes back to the first, which the record stores as 0.
             EXPECT_EQ(TextData(l).framecount, 2);
             EXPECT_EQ(TextData(l).frame, 0);
         }},
        {"a text frame out of range", KS_TYPE_TEXTOUT, nullptr, "{frame = 2}", ERR_ANIMFRAME, 0, nullptr},
        {"roundlevel sets every corner and a corner key follows it", KS_TYPE_BOX, nullptr,
         "{roundlevel = 6, cornerc = 2, sizex = 30, sizey = 20}", 0, 1,
         [](ksLayer *l) {
             // roundlevel fills all four corners with 6 before cornerc replaces the third, giving
             // 6, 6, 2, 6. The order in which a script writes the keys cannot matter, since a
             // table does not keep it.
             const int32_t *c = Shape(l).corners;
             EXPECT_EQ(c[0], 6);
             EXPECT_EQ(c[1], 6);
             EXPECT_EQ(c[2], 2);
             EXPECT_EQ(c[3], 6);
             EXPECT_EQ(l->asset->sourcewidth, 30);
             EXPECT_EQ(l->asset->sourceheight, 20);
         }},
        {"line end points place the line at their smaller corner; x is not read", KS_TYPE_LINE, nullptr,
         "{x1 = 30, y1 = 40, x2 = 12, y2 = 50, x = 99, thickness = 3}", 0, 1,
         [](ksLayer *l) {
             // The position is the minimum on each axis, taken separately: min(30, 12) = 12 and
             // min(40, 50) = 40, a corner that is neither end point. The end points themselves
             // stay as given, and x = 99 has no effect.
             EXPECT_EQ(l->asset->x, 12);
             EXPECT_EQ(l->asset->y, 40);
             EXPECT_EQ(l->asset->x1, 30);
             EXPECT_EQ(l->asset->y2, 50);
             EXPECT_EQ(Shape(l).thickness, 3);
         }},
        {"vertices place a polygon at their minimum plus x", KS_TYPE_POLYGON, nullptr,
         "{vertices = {10, 20, 30, 5, 15, 40}, x = 2}", 0, 1,
         [](ksLayer *l) {
             // Six numbers make three points: (10,20), (30,5) and (15,40). The minimum is 10, 5,
             // and x = 2 moves it to 12, 5. The size counts both edge pixels: 30 - 10 + 1 = 21
             // wide and 40 - 5 + 1 = 36 high. The stored vertices are not shifted, so the second
             // point's x is still 30.
             EXPECT_EQ(Shape(l).numvertices, 3);
             EXPECT_EQ(Shape(l).vertices[2], 30);
             EXPECT_EQ(l->asset->x, 12);
             EXPECT_EQ(l->asset->y, 5);
             EXPECT_EQ(l->asset->sourcewidth, 21);
             EXPECT_EQ(l->asset->sourceheight, 36);
         }},
        {"fewer than three vertices", KS_TYPE_POLYGON, nullptr, "{vertices = {1, 2, 3, 4}}", ERR_WRONGUSAGE,
         0, nullptr},
        {"a vertex that is no number", KS_TYPE_POLYGON, nullptr, R"({vertices = {1, "a", 3}})",
         ERR_NUMTABLEARG, 0, nullptr},
        {"a circle's radius sets both radii", KS_TYPE_CIRCLE, nullptr, "{radius = 9}", 0, 1,
         [](ksLayer *l) {
             EXPECT_EQ(Shape(l).radiusa, 9);
             EXPECT_EQ(Shape(l).radiusb, 9);
         }},
        {"a gradient colour drops the stops", KS_TYPE_ELLIPSE,
         "{fillstyle = 2, gradientcolors = {0xFF0000, 0, 0x00FF00, 1}}", "{gradientstartcolor = 0x123456}", 0,
         1,
         [](ksLayer *l) {
             // The first table sets two stops as pairs of colour and position. Naming a plain
             // start colour afterwards must clear them, so numstops goes back to 0.
             EXPECT_EQ(Shape(l).fill.gradient.startcolor, 0x123456u);
             EXPECT_EQ(Shape(l).fill.gradient.numstops, 0);
         }},
        {"a fill style beyond the styles becomes none", KS_TYPE_ARC, nullptr,
         "{fillstyle = 7, clockwise = 1}", 0, 1,
         [](ksLayer *l) {
             // The value 7 is no error; it is replaced by 0, and the other key of the table still
             // takes effect.
             EXPECT_EQ(Shape(l).fill.fillstyle, 0);
             EXPECT_EQ(Shape(l).clockwise, 1);
         }},
        {"formstyle SHADOW on a shape switches the shadow on only", KS_TYPE_BOX, nullptr, "{formstyle = 32}",
         0, 0, [](ksLayer *l) { EXPECT_EQ(l->shadow.enabled, 1); }},
        {"an empty dashes table removes the dashes and zeroes the offset", KS_TYPE_VECTORPATH,
         "{dashes = {4, 2, 1}, dashoffset = 3}", "{dashes = {}}", 0, 1,
         [](ksLayer *l) {
             // The offset goes from 3 to 0 although the second table does not name it; the count
             // and the pointer are cleared together.
             EXPECT_EQ(Path(l).dashcount, 0);
             EXPECT_EQ(Path(l).dashes, nullptr);
             EXPECT_EQ(Path(l).dashoffset, 0);
         }},
        {"dashes are kept in order", KS_TYPE_VECTORPATH, nullptr, "{dashes = {4, 2.5}, linejoin = 1}", 0, 1,
         [](ksLayer *l) {
             // Guards the index below: a failure returns from this lambda before dashes[1] is
             // read. Since 2.5 has an exact binary form, a plain comparison will do.
             ASSERT_EQ(Path(l).dashcount, 2);
             EXPECT_EQ(Path(l).dashes[1], 2.5);
             EXPECT_EQ(Path(l).linejoin, 1);
         }},
        {"a dash that is no number", KS_TYPE_VECTORPATH, nullptr, R"({dashes = {4, "x"}})", ERR_NUMTABLEARG,
         0, nullptr},
        {"the default vector engine", KS_TYPE_VECTORPATH, nullptr, R"({vectorengine = "default"})", 0, 1,
         [](ksLayer *l) { EXPECT_STREQ(Path(l).vectorengine, ""); }},
        {"an unknown vector engine leaves the layer as it was", KS_TYPE_VECTORPATH, "{miterlimit = 4}",
         R"({miterlimit = 7, vectorengine = "nosuchengine"})", ERR_FINDPLUGIN, 0,
         [](ksLayer *l) { EXPECT_EQ(Path(l).miterlimit, 4); }},
        {"an unknown path", KS_TYPE_VECTORPATH, nullptr, "{id = 77}", ERR_FINDPATH, 0, nullptr},
    };
    for (const keycase &c : cases) {
        SCOPED_TRACE(c.what);
        ksLayer *layer = AddTyped(c.type);
        ASSERT_NE(layer, nullptr);
        if (c.first) {
            ASSERT_EQ(Style(1, c.first), 0);
        }
        *LayerStyleCounts() = layerstylecounts{};
        // The counters were zeroed just above, after the first table, so only the work of this
        // call is counted.
        EXPECT_EQ(Style(1, c.table), c.error);
        // Rows that expect an error skip the counter, so the 0 in their rebuilt column is not
        // tested.
        if (c.rebuilt >= 0 && !c.error) {
            EXPECT_EQ(LayerStyleCounts()->rebuilt, c.rebuilt);
        }
        // Looked up afresh, so that the check does not depend on the pointer from AddTyped still
        // being the current one after a rebuild.
        layer = GetLayerByIndex(Target(), 1);
        if (c.check) c.check(layer);
        // Empties the display so that the next case's layer is number 1 again, the index that
        // Style and Report use.
        FreeAllLayers(L, Target(), 1, 1);
    }
}

TEST_F(LayerTypeKeysTest, GetLayerStyleReportsTheTypeKeys) {
    struct reportcase {
        int32_t type;
        const char *table;
        std::vector<const char *> present, absent;
    };
    // Both lists matter, as a type must not report keys of another. The two box rows show a
    // choice: equal corners come back as one roundlevel, while cornerb = 1 makes them 4, 1, 4, 4,
    // so the four corner keys are reported instead.
    const reportcase cases[] = {
        {KS_TYPE_BOX,
         "{roundlevel = 4, color = 0x112233}",
         {"roundlevel", "sizex", "formstyle", "color"},
         {"cornera"}},
        {KS_TYPE_BOX,
         "{roundlevel = 4, cornerb = 1}",
         {"cornera", "cornerb", "cornerc", "cornerd"},
         {"roundlevel"}},
        {KS_TYPE_LINE,
         "{x1 = 1, y1 = 2, x2 = 3, y2 = 4}",
         {"x1", "y2", "thickness", "arrowhead"},
         {"radius"}},
        {KS_TYPE_POLYGON, "{vertices = {0, 0, 9, 0, 0, 9}}", {"vertices", "numvertices"}, {"sizex"}},
        {KS_TYPE_VECTORPATH,
         "{dashes = {1}}",
         {"dashes", "vectorengine", "miterlimit", "linecap"},
         {"sizex"}},
        {KS_TYPE_TEXTOUT,
         R"({text = "hi"})",
         {"text", "font", "frame", "framemode", "wordwrap"},
         {"cursorx"}},
        {KS_TYPE_PRINT, R"({text = "hi"})", {"text", "leftmargin", "fontsize"}, {"framemode"}},
    };
    for (const reportcase &c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_NE(AddTyped(c.type), nullptr);
        ASSERT_EQ(Style(1, c.table), 0);
        Report();
        for (const char *key : c.present) EXPECT_TRUE(Has(key)) << key;
        for (const char *key : c.absent) EXPECT_FALSE(Has(key)) << key;
        // Drops the reported table; otherwise the next one would not land at index 1, and Has
        // would read this one again.
        vm_SetTop(L, 0);
        FreeAllLayers(L, Target(), 1, 1);
    }
    // A path layer that was given no engine must still report a name for it.
    ASSERT_NE(AddTyped(KS_TYPE_VECTORPATH), nullptr);
    Report();
    EXPECT_EQ(Text("vectorengine"), "default");
    vm_SetTop(L, 0);
    // Turns the path layer into a text layer and sets its text in one call. The text key belongs
    // to the new type, so the type has to change before that key is handled.
    ASSERT_EQ(Style(1, R"({type = 9, text = "Hi there"})"), 0);
    Report();
    EXPECT_EQ(Text("text"), "Hi there");
    EXPECT_EQ(Field("type"), KS_TYPE_TEXTOUT);
}

TEST_F(LayerTypeKeysTest, ColourRecoloursThePenImageAndTheRecord) {
    // A text layer whose image is a pen raster: the colour changes in place, without a rebuild.
    newlayerinfo r{};
    r.type = KS_TYPE_TEXTOUT;
    r.x = r.imagex = 4, r.y = r.imagey = 4;
    r.width = r.height = 6;
    // The image is given as pens and a palette instead of RGB pixels, which is what lets a new
    // colour be applied by changing a palette entry alone.
    r.bitmaps.chunky = CreateChunkyBitmap(6, 6, 1);
    r.bitmaps.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
    r.insertpos = -1;
    r.flags = LAYERF_QUIET;
    r.depth = 8, r.key = 0;
    ksLayer *layer = nullptr;
    ASSERT_EQ(CreateLayerItem(L, &r, &layer), 0);
    ASSERT_NE(GetTextLayerData(layer->asset), nullptr);
    ASSERT_EQ(Style(1, "{color = 0x00FF00}"), 0);
    // The counters are not zeroed here, so both this and the next check rely on them starting at
    // zero for the test.
    EXPECT_EQ(LayerStyleCounts()->recolours, 1);
    EXPECT_EQ(LayerStyleCounts()->rebuilt, 0);
    // The colour has to reach two places: the record, which describes the text, and pen 1 of the
    // palette, which colours the existing pixels. The pointer from creation is still used because
    // no rebuild took place.
    EXPECT_EQ(TextData(layer).color, 0x00FF00u);
    EXPECT_EQ(layer->asset->content.palette[1], 0x00FF00u);
}

// "vectorengine" names a loaded vector plugin by its listed name less its four-character suffix;
// GetLayerStyle reports that name back.
TEST_F(LayerTypeKeysTest, AVectorEngineIsFoundByItsPluginsListedName) {
    // The API table is set before the plugin is loaded. The quiet attribute set next is put back
    // to 0 at the end of the test.
    SetPluginApiTable(GetPluginApi());
    SetRuntimeAttr(L, RTATTR_QUIET, 1);
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspvector.ksp").c_str(), 0, &node), 0);
    ksLayer *layer = AddTyped(KS_TYPE_VECTORPATH);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(Style(1, R"({vectorengine = "kspvector.ksp"})"),
              ERR_FINDPLUGIN); // the suffix is not part of it
    // The name is matched without regard to case, but the record keeps the spelling of the
    // plugin's list, "kspvector", and not the script's.
    ASSERT_EQ(Style(1, R"({vectorengine = "KSPVECTOR"})"), 0);
    EXPECT_STREQ(Path(GetLayerByIndex(Target(), 1)).vectorengine, "kspvector");
    Report();
    EXPECT_EQ(Text("vectorengine"), "kspvector");
    vm_SetTop(L, 0);
    // The layer that uses the engine goes first, then the plugin libraries and then the loader
    // chains, so no layer still refers to a plugin when it is unloaded.
    FreeAllLayers(L, Target(), 1, 1);
    FreePluginLibraries(L);
    FreeLoaderChains();
    SetRuntimeAttr(L, RTATTR_QUIET, 0);
}

} // namespace
