// The brush library's core commands called the way the interpreter calls them, on picture files
// that the tests write with libpng and libjpeg.
#include "../gfx/picture_files.h"
#include "vmlib_fixture.h"

#include "core/attrs.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpiclib.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/loader.h"
#include "image/brush.h"
#include "image/brushlib.h"

using namespace picturefiles;

namespace {

// Fixture that opens the interpreter with only the brush library installed. Find and Load wrap the
// two operations the tests repeat most, so a test can create, look up and replace brushes by
// number.
class BrushLibrary : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitBrushLibrary); }
    void TearDown() override {
        // The library is freed through the interpreter state L, so this has to come before Close.
        FreeBrushLibrary(L);
        Close();
    }
    // Looks a brush up by number, with the handle left null, and turns any error from FindBrush
    // into nullptr. Tests therefore use it both to reach a record and to prove that a number is no
    // longer taken.
    brusharrayinfo *Find(int number) {
        brusharrayinfo *b = nullptr;
        ksidinfo id{number, nullptr};
        return FindBrush(L, &id, &b, FINDBRUSH_HARDWARE) == 0 ? b : nullptr;
    }
    // Runs LoadBrush with the number and the file name and returns its error code, 0 for success.
    // The options table is pushed only when a callback is given, so without one the command sees
    // two arguments; the callback finds the new table on top of the stack and sets its fields
    // there.
    int Load(int number, const std::string &file,
             const std::function<void(vmstateinfo *)> &options = nullptr) {
        return Call("LoadBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, number);
            vm_PushString(S, file.c_str());
            if (options) {
                vm_NewTable(S);
                options(S);
            }
        });
    }
};

TEST_F(BrushLibrary, RgbaPngGivesThirtyTwoBitsWithAnAlphaPlane) {
    const std::string path = TempPath("brush_rgba.png");
    // Pixels are given row by row as 0xAARRGGBB. With a width of 3, index 4 (0x40000000) is the
    // second pixel of the second row, which is read back below as plane[bytesperrow + 1].
    ASSERT_TRUE(
        WriteRgbaPng(path, 3, 2, {0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF, 0x40000000, 0xFF123456}));
    ASSERT_EQ(Load(1, path, [](vmstateinfo *S) { SetFieldInt(S, "loadalpha", 1); }), 0);
    brusharrayinfo *b = Find(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->depth, 32u);
    EXPECT_EQ(b->width, 3);
    ASSERT_NE(b->alpha, nullptr);
    EXPECT_EQ(b->mask, nullptr);
    uint8_t *plane = nullptr;
    // Rows are stepped by the bytesperrow that the lock reports, not by the width, because a
    // plane's rows may be padded.
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(b->alpha, &plane, &bytesperrow, 0);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(plane[0], 0x80);
    EXPECT_EQ(plane[2], 0x00);
    EXPECT_EQ(plane[bytesperrow + 1], 0x40);
    UnlockPlanePixels(lock);

    // Without loadalpha the same file gives a 24-bit brush.
    ASSERT_EQ(Load(2, path), 0);
    EXPECT_EQ(Find(2)->depth, 24u);
    EXPECT_EQ(Find(2)->alpha, nullptr);
}

TEST_F(BrushLibrary, LoadErrorsAndTheOldBrushIsFreedFirst) {
    const std::string junk = TempPath("brush_junk.txt");
    WriteBytes(junk, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    // The two files fail at different stages: the first does not exist and cannot be read, the
    // second is there but holds plain text that no picture loader accepts.
    const struct {
        std::string file;
        int error;
    } cases[] = {{TempPath("brush_missing.png"), ERR_READFILE}, {junk, ERR_LOADPICTURE2}};
    for (const auto &c : cases) {
        // Brush 1 is made again in each round, since the failed load of the round before has
        // removed it.
        ASSERT_EQ(Call("CreateBrush",
                       [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 8), vm_PushNumber(S, 8); }),
                  0);
        ASSERT_NE(Find(1), nullptr);
        EXPECT_EQ(Load(1, c.file), c.error) << c.file;
        EXPECT_EQ(Find(1), nullptr) << "the old brush 1 is gone although the load failed";
    }
}

TEST_F(BrushLibrary, LoadOptionsAreChecked) {
    const std::string path = TempPath("brush_opts.png");
    ASSERT_TRUE(WriteRgbaPng(path, 10, 4, std::vector<uint32_t>(40, 0xFF102030)));
    // The picture is 10 pixels wide. In "part", x = 4 leaves 10 - 4 = 6 columns, so the requested
    // width of 100 is cut to 6 without an error; in "xatedge", x = 10 is already one past the last
    // column and is refused. "scaled" halves 10 to 5, and "global" shows that a globalalpha of 300
    // is accepted and leaves the width alone.
    const struct {
        const char *name;
        std::function<void(vmstateinfo *)> options;
        int error;
        int32_t width;
    } cases[] = {
        {"part", [](vmstateinfo *S) { SetFieldInt(S, "x", 4), SetFieldInt(S, "width", 100); }, 0, 6},
        {"xatedge", [](vmstateinfo *S) { SetFieldInt(S, "x", 10); }, ERR_COORDSRANGE, 0},
        {"negative", [](vmstateinfo *S) { SetFieldInt(S, "y", -1); }, ERR_NEGCOORDS, 0},
        {"negwidth", [](vmstateinfo *S) { SetFieldInt(S, "width", -3); }, ERR_WRONGUSAGE, 0},
        {"alphapal", [](vmstateinfo *S) { SetFieldInt(S, "loadalpha", 1), SetFieldInt(S, "loadpalette", 1); },
         ERR_WRONGUSAGE, 0},
        {"maskalpha",
         [](vmstateinfo *S) { SetFieldUInt(S, "transparency", 0), SetFieldInt(S, "globalalpha", 9); },
         ERR_MASKNALPHA, 0},
        {"pennopal", [](vmstateinfo *S) { SetFieldInt(S, "transparentpen", 1); }, ERR_WRONGUSAGE, 0},
        {"scaled", [](vmstateinfo *S) { SetFieldString(S, "scalewidth", "50%"); }, 0, 5},
        {"global", [](vmstateinfo *S) { SetFieldInt(S, "globalalpha", 300); }, 0, 10},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Load(3, path, c.options), c.error) << c.name;
        // The width in the rows that expect an error is only a filler and is not compared.
        if (!c.error) {
            EXPECT_EQ(Find(3)->width, c.width) << c.name;
        }
    }
}

TEST_F(BrushLibrary, CopyBrushOntoItselfIsWrongUsage) {
    ASSERT_EQ(Call("CreateBrush",
                   [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 4), vm_PushNumber(S, 4); }),
              0);
    EXPECT_EQ(Call("CopyBrush", [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 1); }),
              ERR_WRONGUSAGE);
    // Nil as the destination asks for an automatic id: the command then returns one value, a light
    // userdata handle, in place of using a number.
    ASSERT_EQ(Call("CopyBrush", [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNil(S); }), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    // Here the source is missing: brush 7 was never created, so the lookup fails.
    EXPECT_EQ(Call("CopyBrush", [](vmstateinfo *S) { vm_PushNumber(S, 7), vm_PushNumber(S, 2); }),
              ERR_FINDBRUSH);
    EXPECT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 9); }), ERR_FINDBRUSH);
}

TEST_F(BrushLibrary, SavingRoundTrips) {
    // A 4 x 2 red brush whose second column is hidden by a colour key.
    ASSERT_EQ(Call("CreateBrush",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushNumber(S, 4), vm_PushNumber(S, 2),
                           vm_PushNumber(S, 0xFF0000);
                   }),
              0);
    // The key is the same 0xFF0000 that the brush was filled with, so pixel (0, 0), which is read
    // back after each save, is a hidden one.
    ASSERT_EQ(
        Call("SetBrushTransparency", [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 0xFF0000); }),
        0);
    EXPECT_NE(Find(1)->mask, nullptr);
    const std::string png = TempPath("brush_saved.png"), jpg = TempPath("brush_saved.jpg");
    // A fill of -1 means no fill colour: the PNG keeps the hidden pixel's red and stores it with
    // alpha 0, giving 0x00FF0000. JPEG has no alpha channel, so there the hidden pixels are
    // painted with the fill colour 0x0000FF.
    const struct {
        std::string file;
        uint32_t format;
        int32_t fill;
        uint32_t expected; // of the loaded pixel (0, 0)
    } cases[] = {{png, IMGFMT_PNG, -1, 0x00FF0000}, {jpg, IMGFMT_JPEG, 0x0000FF, 0x000000FF}};
    for (const auto &c : cases) {
        ASSERT_EQ(Call("SaveBrush",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, 1), vm_PushString(S, c.file.c_str()), vm_PushNumber(S, c.fill);
                           vm_PushNumber(S, c.format);
                       }),
                  0)
            << c.file;
        // The file is read back with the picture loader and not with LoadBrush, so the check sees
        // the saved pixels and the alpha flag directly.
        pictureloadinfo r{};
        pictureinfo *p = nullptr;
        int32_t w = 0, h = 0, row = 0;
        ASSERT_EQ(LoadPicture(c.file.c_str(), &r, &p, &w, &h, &row, nullptr), 0);
        EXPECT_EQ(w, 4);
        uint32_t pixel = GetPicturePixels(p)[0];
        if (c.format == IMGFMT_PNG) {
            EXPECT_EQ(pixel, c.expected) << std::hex << pixel; // hidden: alpha 0
            EXPECT_EQ(r.alpha, 1u);
        } else {
            // JPEG is lossy, so the blue part may be up to 12 away from 255 and the red part only
            // has to stay below 12; the expected value in the table is compared exactly for PNG
            // alone.
            EXPECT_NEAR(double(pixel & 0xFF), 255.0, 12.0) << std::hex << pixel; // the fill colour
            EXPECT_LT(pixel >> 16 & 0xFF, 12u);
        }
        ReleasePicture(p);
    }
    EXPECT_EQ(Call("SaveBrush",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushString(S, png.c_str()), vm_PushNumber(S, -1),
                           vm_PushNumber(S, 99);
                   }),
              ERR_UNKNOWNIMGOUT);
    // The third argument may also be a table, which carries the format together with further
    // settings. A depth of 9 and a colors value of 1000 are both refused with the same range
    // error.
    EXPECT_EQ(Call("SaveBrush",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushString(S, png.c_str());
                       vm_NewTable(S);
                       SetFieldInt(S, "format", IMGFMT_PNG);
                       SetFieldInt(S, "depth", 9);
                   }),
              ERR_DEPTHRANGE);
    EXPECT_EQ(Call("SaveBrush",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushString(S, png.c_str());
                       vm_NewTable(S);
                       SetFieldInt(S, "format", IMGFMT_PNG);
                       SetFieldInt(S, "colors", 1000);
                   }),
              ERR_DEPTHRANGE);
}

TEST_F(BrushLibrary, EmptinessAndTransparency) {
    // The last column is the answer expected from IsBrushEmpty, or -1 when CreateBrush itself must
    // refuse the options. Clearing is what makes a brush empty: the same alpha channel without
    // "clear" gives 0. A mask and an alpha channel together are refused.
    const struct {
        const char *name;
        std::function<void(vmstateinfo *)> options;
        int empty;
    } cases[] = {
        {"plain", nullptr, 0},
        {"clearalpha", [](vmstateinfo *S) { SetFieldInt(S, "alphachannel", 1), SetFieldInt(S, "clear", 1); },
         1},
        {"opaquealpha", [](vmstateinfo *S) { SetFieldInt(S, "alphachannel", 1); }, 0},
        {"clearmask", [](vmstateinfo *S) { SetFieldInt(S, "mask", 1), SetFieldInt(S, "clear", 1); }, 1},
        {"maskalpha", [](vmstateinfo *S) { SetFieldInt(S, "mask", 1), SetFieldInt(S, "alphachannel", 1); },
         -1},
    };
    for (const auto &c : cases) {
        // Every round uses number 5, so from the second round on the new brush takes the place of
        // the one before.
        int error = Call("CreateBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, 5), vm_PushNumber(S, 9), vm_PushNumber(S, 3);
            if (c.options) {
                vm_NewTable(S);
                c.options(S);
            }
        });
        if (c.empty < 0) {
            EXPECT_EQ(error, ERR_WRONGUSAGE) << c.name;
            continue;
        }
        ASSERT_EQ(error, 0) << c.name;
        ASSERT_EQ(Call("IsBrushEmpty", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), 0);
        EXPECT_EQ(Result(), c.empty) << c.name;
    }
    // A width of 0 is refused even though the height is valid.
    EXPECT_EQ(Call("CreateBrush",
                   [](vmstateinfo *S) { vm_PushNumber(S, 6), vm_PushNumber(S, 0), vm_PushNumber(S, 3); }),
              ERR_BADDIMENSIONS);
}

} // namespace

namespace {

// Brushes declared before a display exists hold their picture and get their rasters at their first
// use after the declarations; a declared picture cache lets a second declaration share the picture.
TEST_F(BrushLibrary, DeclaredBrushesAreBuiltAtTheirFirstUse) {
    const std::string path = TempPath("brush_declared.png");
    std::vector<uint32_t> pixels(12 * 5);
    // Each pixel's colour is its own index, y * 12 + x, so a single value read later tells which
    // place in the picture it came from.
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | uint32_t(i);
    ASSERT_TRUE(WriteRgbaPng(path, 12, 5, pixels));
    // While this attribute is 1, the loads below count as declarations. Setting it back to 0
    // before the first Find is what lets that Find build the rasters.
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 1);
    ASSERT_EQ(Load(1, path,
                   [](vmstateinfo *S) {
                       SetFieldInt(S, "x", 2), SetFieldInt(S, "y", 1), SetFieldInt(S, "width", 4);
                       SetFieldString(S, "cache", "Shared");
                   }),
              0);
    // This file was never written, so the load can only succeed by taking the picture from the
    // cache. It also shows that cache names match regardless of case: "SHARED" finds "Shared".
    ASSERT_EQ(Load(2, TempPath("brush_not_read.png"),
                   [](vmstateinfo *S) { SetFieldString(S, "cachedload", "SHARED"); }),
              0);
    // A cache name that no declaration has filled is an error, even though the file given with it
    // exists.
    EXPECT_EQ(Load(3, path, [](vmstateinfo *S) { SetFieldString(S, "cachedload", "other"); }),
              ERR_CACHEERROR);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    brusharrayinfo *b = Find(1);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->rgb, nullptr);
    EXPECT_EQ(b->width, 4);
    // No height was asked for, so the part runs from y = 1 to the bottom of the picture: 5 - 1 = 4
    // rows.
    EXPECT_EQ(b->height, 4);
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(b->rgb, LOCKF_READONLY, &lock), 0u);
    // The brush's top left pixel is the picture's pixel (2, 1), whose index is 1 * 12 + 2 = 14.
    EXPECT_EQ(ReadLockedPixel(&lock, 0, 0), uint32_t(1 * 12 + 2));
    UnlockBitmapPixels(&lock);
    ASSERT_NE(Find(2), nullptr);
    // The cache holds the whole picture and not the part cut for brush 1, so brush 2 is 12 wide.
    EXPECT_EQ(Find(2)->width, 12);
}

} // namespace

namespace {

// The bgpic library reaches brushes through the links that the brush library fills: a brush becomes
// a BGPic and back with its pixels and alpha plane, and missing brushes give the brush errors.
TEST_F(BrushLibrary, BrushesAndBGPicsConvertBothWays) {
    // The library is set up inside Run with the globals table on the stack; a failure is thrown,
    // so it comes out as Run's error code.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitBGPicLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    const std::string path = TempPath("brush_bgpic.png");
    // The pixels mix full, partial and zero alpha. 0x00708090 is invisible but has a colour, so
    // the comparison at the end also notices a conversion that drops colours under alpha 0.
    const std::vector<uint32_t> pixels = {0xFF102030, 0x80405060, 0x00708090,
                                          0xFFA0B0C0, 0x40D0E0F0, 0xFF010203};
    ASSERT_TRUE(WriteRgbaPng(path, 3, 2, pixels));
    ASSERT_EQ(Load(1, path, [](vmstateinfo *S) { SetFieldInt(S, "loadalpha", 1); }), 0);
    // Runs a conversion command from id a to id b; a negative b is passed as nil, which asks for
    // an automatic id.
    auto two = [&](const char *command, int a, int b) {
        return Call(command, [=](vmstateinfo *S) {
            vm_PushNumber(S, a);
            if (b < 0)
                vm_PushNil(S);
            else
                vm_PushNumber(S, b);
        });
    };
    // Brush 1 becomes BGPic 2, which becomes brush 3. Number 3 was free before, so the brush
    // checked below can only come from the two conversions.
    ASSERT_EQ(two("BrushToBGPic", 1, 2), 0);
    ASSERT_EQ(two("BGPicToBrush", 2, 3), 0);
    brusharrayinfo *b = Find(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 3);
    EXPECT_EQ(b->depth, 32u);
    ASSERT_NE(b->alpha, nullptr);
    // Joins the colour raster and the alpha plane into one new array of 3 * 2 pixels, which the
    // test owns and frees with ksos_FreeMem.
    uint32_t *argb = ConvertBitmapToARGB(b->rgb, 0, 0, 3, 2, nullptr, b->alpha, nullptr, nullptr, -1, -1);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(argb, argb + 6), pixels);
    ksos_FreeMem(argb);
    // An automatic id comes back as a handle; a second conversion onto a number replaces that brush.
    ASSERT_EQ(two("BGPicToBrush", 2, -1), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    ASSERT_EQ(two("BGPicToBrush", 2, 3), 0);
    EXPECT_NE(Find(3), nullptr);
    EXPECT_EQ(two("BrushToBGPic", 9, 4), ERR_FINDBRUSH);
    EXPECT_EQ(Call("FreeBGPic", [](vmstateinfo *S) { vm_PushNumber(S, 2); }), 0);
    // TearDown frees the brush library only, so the test has to end the BGPic library itself.
    FreeBGPicLibrary(L);
}

// Brushes that layers show go through the protocol of shown objects: freeing one keeps it for
// the layer, changing one gives the layer a private copy, and the purge frees both once no layer
// shows them.
TEST_F(BrushLibrary, BrushesThatLayersShowAreKeptAndCopiedForThem) {
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitBGPicLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    // A 1 x 1 BGPic is enough here: it only provides the layers list on which the test hangs its
    // own layers.
    newbgpicinfo request{};
    request.width = request.height = request.rowlength = 1;
    request.rgb = CreateRGBBitmap(1, 1, 0, nullptr);
    request.transparentpen = KS_NOPEN, request.depth = 24;
    ksidinfo bgpicid{1, nullptr};
    bgpicarrayinfo *holder = nullptr;
    ASSERT_EQ(NewBGPicRecord(&bgpicid, &request, &holder), 0);
    const std::string path = TempPath("brush_layers.png");
    ASSERT_TRUE(WriteRgbaPng(path, 1, 1, {0xFF102030}));
    ASSERT_EQ(Load(5, path), 0);
    ASSERT_EQ(Load(6, path), 0);
    // Compares addresses along the brush list and does not read through b, so it can still be
    // asked about a record that has already been freed.
    auto listed = [](const brusharrayinfo *b) {
        for (const brusharrayinfo *n = *BrushListHead(); n; n = n->next)
            if (n == b) return true;
        return false;
    };

    // Freed while a layer shows a part of it: the number is free, the record stays for the layer.
    brusharrayinfo *five = Find(5);
    // The layer is a local object linked in by hand. It has to be unlinked with ksos_RemoveNode
    // before the holder is freed and before the test returns, or the list would point at dead
    // stack memory.
    ksLayer part{};
    part.type = KS_TYPE_BRUSHPART, part.source = ksidinfo{5, nullptr};
    ksos_AddListTail(&holder->layers, &part.node);
    ASSERT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), 0);
    EXPECT_EQ(Find(5), nullptr);
    // Freeing has rewritten the layer's source from number 5 to the record's handle, because the
    // number no longer leads to the brush.
    EXPECT_TRUE(SameObjectId(part.source, ksidinfo{0, five}));
    EXPECT_EQ(five->shown.freepending, 1u);
    // A collection while the layer is still linked must leave the record alone; the same call
    // after the unlinking removes it.
    CollectFreedBrushes(L);
    EXPECT_TRUE(listed(five));
    ksos_RemoveNode(&part.node);
    CollectFreedBrushes(L);
    EXPECT_FALSE(listed(five));

    // Changed while a layer shows it: the layer keeps the old pixels in a pending copy.
    brusharrayinfo *six = Find(6), *changed = nullptr;
    ksLayer layer{};
    layer.type = KS_TYPE_BRUSH, layer.source = ksidinfo{6, nullptr};
    ksos_AddListTail(&holder->layers, &layer.node);
    ksidinfo id{6, nullptr};
    // Looking a brush up with FINDBRUSH_MODIFY announces a change, and that is the moment the copy
    // is made. The caller gets the original record, and the layer's source is moved to the copy.
    ASSERT_EQ(FindBrush(L, &id, &changed, FINDBRUSH_MODIFY), 0);
    EXPECT_EQ(changed, six);
    auto *copy = static_cast<brusharrayinfo *>(layer.source.handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, six);
    // Only the copy is marked for freeing; brush 6 remains an ordinary brush and so outlives both
    // purges.
    EXPECT_EQ(copy->shown.freepending, 1u);
    EXPECT_EQ(six->shown.freepending, 0u);
    PurgePendingObjects(L, SHOWN_ALLKINDS);
    EXPECT_TRUE(listed(copy));
    ksos_RemoveNode(&layer.node);
    PurgePendingObjects(L, SHOWN_BRUSH);
    EXPECT_FALSE(listed(copy));
    EXPECT_EQ(Find(6), six);
    FreeBGPicLibrary(L);
}

// New brushes go to the tail of the list and freed ones leave it from any place; the object walks
// see the brushes in the order they were made, and the list is whole again after all are freed.
TEST_F(BrushLibrary, TheBrushListKeepsItsOrderThroughFreesAnywhere) {
    auto create = [&](int number) {
        return Call("CreateBrush", [number](vmstateinfo *S) {
            vm_PushNumber(S, number);
            vm_PushNumber(S, 2);
            vm_PushNumber(S, 2);
        });
    };
    // This lambda hides the C function free within the test.
    auto free = [&](int number) {
        return Call("FreeBrush", [number](vmstateinfo *S) { vm_PushNumber(S, number); });
    };
    // The numbers from the head, with every back link checked on the way.
    auto listed = [] {
        // The first node must have a null prev because "before" starts as null; after that each
        // prev must be the node just visited. A broken back link is reported but does not stop the
        // walk.
        std::vector<int> numbers;
        const brusharrayinfo *before = nullptr;
        for (const brusharrayinfo *n = *BrushListHead(); n; before = n, n = n->next) {
            EXPECT_EQ(n->prev, before);
            numbers.push_back(n->header.id.number);
        }
        return numbers;
    };
    for (int i = 1; i <= 5; i++) ASSERT_EQ(create(i), 0);
    // From the list 1 to 5 this frees the head, then the tail, then a node in the middle, which
    // are the three ways a node can be unlinked.
    const struct {
        int freed;
        std::vector<int> left;
    } steps[] = {{1, {2, 3, 4, 5}}, {5, {2, 3, 4}}, {3, {2, 4}}};
    for (const auto &step : steps) {
        ASSERT_EQ(free(step.freed), 0);
        EXPECT_EQ(listed(), step.left) << "after freeing " << step.freed;
    }
    ASSERT_EQ(create(6), 0);
    // Number 1 is used again, and its new brush goes to the tail, not back to its old first place:
    // 2, 4, 6, 1.
    ASSERT_EQ(create(1), 0);
    // A loaded brush fills its record after linking it: the links stay.
    const std::string path = TempPath("brush_list.png");
    ASSERT_TRUE(WriteRgbaPng(path, 1, 1, {0xFF102030}));
    ASSERT_EQ(Load(9, path), 0);
    // Brush 10 is linked behind the loaded brush 9, so the order checked next shows that the load
    // has left the links of its record intact.
    ASSERT_EQ(create(10), 0);
    EXPECT_EQ(listed(), (std::vector<int>{2, 4, 6, 1, 9, 10}));
    // From 2, 4, 6, 1, 9, 10 this takes a middle node, the tail twice, the head twice and at last
    // the only node left.
    ASSERT_EQ(free(9), 0);
    ASSERT_EQ(free(10), 0);
    ASSERT_EQ(free(1), 0);
    ASSERT_EQ(free(2), 0);
    ASSERT_EQ(free(4), 0);
    ASSERT_EQ(free(6), 0);
    EXPECT_TRUE(listed().empty());
    // A brush made after the list has run empty must become head and tail at once; the same is
    // tried again after FreeAllBrushes.
    ASSERT_EQ(create(7), 0);
    EXPECT_EQ(listed(), std::vector<int>{7});
    FreeAllBrushes(L);
    EXPECT_TRUE(listed().empty());
    ASSERT_EQ(create(8), 0);
    EXPECT_EQ(listed(), std::vector<int>{8});
    EXPECT_NE(Find(8), nullptr);
}

} // namespace
