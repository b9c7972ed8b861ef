// The icon library called the way the interpreter calls it: icon sheets written as real PNG files
// (well-formed and broken), icons made of brushes, the image order, scaled images, saving and
// loading again, tool types, the application icon and GetAttribute's rows of icons.
#include "../../core/attribute_command.h"
#include "../../gfx/picture_files.h"
#include "vmlib_fixture.h"

#include "core/applet/declarations.h"
#include "core/appletinfo.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "image/brushlib.h"
#include "image/icons/icon.h"
#include "image/icons/iconlib.h"
#include "image/icons/iconpropslib.h"

#include <cmath>
#include <cstring>

using namespace picturefiles;

namespace {

// Copied over the first three pixels of a sheet's top row, so no sheet here may be narrower than
// three pixels.
constexpr uint32_t kMarker[3] = {0x004B4553, 0x00545245, 0x004C4C45};

// One image of a sheet: its header words and the colour that fills its normal (and selected) part.
struct sheetimage {
    // Written into the header as they are, so a case can claim a size the picture does not have.
    // In flags, 1 brings a selected image and 4 marks the standard one: 5 reads back as "s*" in
    // Sizes.
    uint32_t width, height, flags;
    // selcolour is 0 in the cases without a selected image. SheetPixels writes it whenever the
    // picture has columns left beside the normal part, whatever flags says.
    uint32_t colour, selcolour;
};

// A sheet picture of the given width with the marker, each header and its rows; rows are cut to the
// picture's width where a header asks for more than it has (the broken sheets).
std::vector<uint32_t> SheetPixels(int width, const std::vector<sheetimage> &images, int *height) {
    // The picture grows by whole rows: one for the marker, then one header row and the image rows
    // for each image. Two images of 16 and 32 rows give 1 + 17 + 33 = 51 rows, the value left in
    // *height.
    std::vector<uint32_t> pixels(size_t(width), 0);
    std::memcpy(pixels.data(), kMarker, sizeof kMarker);
    for (const sheetimage &i : images) {
        std::vector<uint32_t> header(size_t(width), 0);
        // The header takes the first three pixels of its own row; the rest of that row stays 0.
        header[0] = i.width, header[1] = i.height, header[2] = i.flags;
        pixels.insert(pixels.end(), header.begin(), header.end());
        // The cap of 64 keeps the picture small when a header claims 100000 rows, and leaves it
        // with fewer rows than claimed. Across a row the normal part comes first, then the
        // selected part, then zeros: for a 16 wide image in a 64 wide sheet, columns 0 to 15, 16
        // to 31 and 32 to 63.
        for (uint32_t y = 0; y < i.height && y < 64; y++)
            for (int x = 0; x < width; x++)
                pixels.push_back(uint32_t(x) < i.width       ? i.colour
                                 : uint32_t(x) < 2 * i.width ? i.selcolour
                                                             : 0);
    }
    *height = int(pixels.size() / size_t(width));
    // Each insertion above is exactly width pixels, so the division that gives the height leaves
    // no remainder.
    return pixels;
}

// Returns the path even when writing fails: the EXPECT records the failure and the test goes on to
// its own checks.
std::string WriteSheet(const std::string &name, int width, const std::vector<sheetimage> &images) {
    int height = 0;
    // Must run before the write, since it also fills in height.
    const std::vector<uint32_t> pixels = SheetPixels(width, images, &height);
    const std::string path = TempPath(name);
    EXPECT_TRUE(WriteRgbaPng(path, width, height, pixels));
    return path;
}

// OpenWith takes a single init function, so both libraries are chained here. Brushes come first
// because the icons of these tests are made from them, and an error there stops before the icon
// library is set up.
int InitBrushesAndIcons(vmstateinfo *L) {
    if (int error = InitBrushLibrary(L)) return error;
    return InitIconLibrary(L);
}

// Runs the icon commands on a machine that has both libraries. Tests change icons through the
// commands (Create, Load, Call) and then look at the library's own records through Find and Sizes,
// so a command's answer and the stored state are checked apart from each other.
class IconLibrary : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitBrushesAndIcons); }
    // The reverse of the setup order: icons, then brushes, then the machine that both were
    // registered on.
    void TearDown() override {
        FreeIconLibrary(L);
        FreeBrushLibrary(L);
        Close();
    }

    // Goes straight to the library's lookup instead of a command. The record stays the library's:
    // no test frees it, and it has to be looked up again after a command that replaces or frees
    // the icon.
    iconarrayinfo *Find(int number) {
        iconarrayinfo *icon = nullptr;
        const ksidinfo id{number, nullptr};
        return FindIcon(&id, &icon) == 0 ? icon : nullptr;
    }
    // Makes a square brush. The colour is 0xRRGGBB without alpha; in an icon it comes back opaque,
    // so 0xFF0000 reads as 0xFFFF0000.
    int Brush(int number, int size, uint32_t colour) {
        return Call("CreateBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, number), vm_PushNumber(S, size), vm_PushNumber(S, size),
                vm_PushNumber(S, colour);
        });
    }
    // Pushes {type = 3, image = brush, [selimage], [standard = 1]}.
    static void PushImageTable(vmstateinfo *S, int brush, int selbrush, int standard) {
        // Leaves one new table on top of the stack. A selbrush or standard of 0 leaves its field
        // out altogether, so the command sees a missing field and not a zero.
        vm_NewTable(S);
        SetFieldInt(S, "image", brush);
        if (selbrush) SetFieldInt(S, "selimage", selbrush);
        if (standard) SetFieldInt(S, "standard", 1);
    }
    // Brush numbers as given to Brush. A selbrush of 0 means no selected image, so 0 cannot serve
    // as the number of a selected brush.
    struct entry {
        int brush, selbrush, standard;
    };
    // Builds the argument list of CreateIcon: the icon number and a list of image tables counted
    // from 0. No entries give an empty list, which the command refuses with ERR_WRONGUSAGE.
    int Create(int number, const std::vector<entry> &entries) {
        return Call("CreateIcon", [&](vmstateinfo *S) {
            vm_PushNumber(S, number);
            vm_NewTable(S);
            for (size_t i = 0; i < entries.size(); i++) {
                PushImageTable(S, entries[i].brush, entries[i].selbrush, entries[i].standard);
                // The image table is on top and the list right below it, hence -2; storing takes
                // the image table off again, so the list is on top for the next round.
                vm_RawSetIndex(S, -2, int(i));
            }
        });
    }
    // Returns the command's error code, so a test can expect a failure as well as a success.
    int Load(int number, const std::string &file) {
        return Call("LoadIcon",
                    [&](vmstateinfo *S) { vm_PushNumber(S, number), vm_PushString(S, file.c_str()); });
    }
    // "width x height [s][*]" per image: s standard, * with a selected image.
    std::string Sizes(int number) {
        // Follows the list in its stored order, so the text also checks the sorting. An icon that
        // does not exist gives "", which is what the failing cases compare with.
        std::string text;
        const iconarrayinfo *icon = Find(number);
        for (const iconimagenode *i = icon ? icon->images : nullptr; i; i = i->next) {
            if (!text.empty()) text += ' ';
            text += std::to_string(i->width) + "x" + std::to_string(i->height);
            if (i->standard) text += 's';
            if (i->selected.pixels) text += '*';
        }
        return text;
    }
};

TEST_F(IconLibrary, SheetsLoadOnlyWhenEveryHeaderFitsThePicture) {
    // 0xAARRGGBB words. The half transparent green shows that alpha comes through the load
    // unchanged.
    const uint32_t red = 0xFFFF0000, green = 0x8000FF00, blue = 0xFF0000FF;
    // The broken sheets each break one rule. A 16 wide image with a selected one needs 32 columns
    // but gets 20, a 40 wide image sits in a 16 wide picture, and two images of width 16 fail
    // although their heights differ, because widths have to increase.
    const struct {
        const char *name;
        int width;
        std::vector<sheetimage> images;
        int error;
        const char *sizes;
    } cases[] = {
        {"two sizes", 32, {{16, 16, 4, red, 0}, {32, 32, 0, green, 0}}, 0, "16x16s 32x32"},
        {"selected images", 64, {{16, 16, 1, red, blue}, {32, 32, 5, green, red}}, 0, "16x16* 32x32s*"},
        {"widths not increasing", 32, {{16, 16, 4, red, 0}, {16, 32, 0, green, 0}}, ERR_LOADICON, ""},
        {"selected image beyond the width", 20, {{16, 16, 1, red, blue}}, ERR_LOADICON, ""},
        {"wider than the picture", 16, {{16, 4, 0, red, 0}, {40, 4, 0, red, 0}}, ERR_LOADICON, ""},
        {"zero width", 16, {{0, 4, 0, red, 0}}, ERR_LOADICON, ""},
        {"zero height", 16, {{8, 0, 0, red, 0}}, ERR_LOADICON, ""},
        {"more rows than the picture has", 16, {{8, 100000, 0, red, 0}}, ERR_LOADICON, ""},
    };
    // All cases load into icon 1. The first broken sheet therefore also shows that a failed load
    // leaves no icon behind, not even the one from the case before.
    for (const auto &c : cases) {
        const std::string file =
            WriteSheet(std::string("icon_sheet_") + std::to_string(&c - cases) + ".png", c.width, c.images);
        EXPECT_EQ(Load(1, file), c.error) << c.name;
        EXPECT_EQ(Sizes(1), c.sizes) << c.name;
        if (c.error) {
            // The error text is the file's path, so the message can name the file that failed.
            EXPECT_EQ(GetErrorString(), file) << c.name;
            continue;
        }
        // Both good cases hold a 16 and a 32 wide image, so next is there. The first pixel of one
        // and the last of the other (32 * 32 - 1 = 1023) are compared to catch a wrong start or a
        // wrong row length.
        const iconimagenode *first = Find(1)->images;
        EXPECT_EQ(static_cast<uint32_t *>(first->normal.pixels)[0], c.images[0].colour) << c.name;
        EXPECT_EQ(static_cast<uint32_t *>(first->next->normal.pixels)[32 * 32 - 1], c.images[1].colour)
            << c.name;
        if (first->selected.pixels) {
            // Index 255 is the last pixel of the 16 x 16 selected part; a reader that took the
            // wrong columns would find the normal colour or 0 here.
            EXPECT_EQ(static_cast<uint32_t *>(first->selected.pixels)[255], c.images[0].selcolour) << c.name;
        }
    }
}

TEST_F(IconLibrary, AnIconPluginReadsItsOwnFormat) {
    // The plugin interface is put in place before the plugin is loaded, as the loaded plugin works
    // through it.
    SetPluginApiTable(GetPluginApi());
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspicon.ksp").c_str(), 1, &node), 0);
    const std::string file = TempPath("icon_plugin.kspc");
    // Four bytes of magic, the size 12, and one pixel in little-endian order: 0x30, 0x20, 0x10,
    // 0x80 make 0x80102030, which fills the image.
    WriteBytes(file, {'K', 'S', 'P', 'C', 12, 0x30, 0x20, 0x10, 0x80});
    ASSERT_EQ(Load(1, file), 0);
    EXPECT_EQ(Sizes(1), "12x12s*");
    const iconarrayinfo *icon = Find(1);
    // Index 143 is the last of 12 * 12 pixels. The selected image has its colour bytes inverted
    // and its alpha kept: 0x10, 0x20, 0x30 become 0xEF, 0xDF, 0xCF under 0x80.
    EXPECT_EQ(static_cast<uint32_t *>(icon->images->normal.pixels)[143], 0x80102030u);
    EXPECT_EQ(static_cast<uint32_t *>(icon->images->selected.pixels)[0], 0x80EFDFCFu);
    EXPECT_EQ(icon->props.type, 3);
    EXPECT_EQ(icon->props.stacksize, 4096);
    EXPECT_EQ(icon->props.viewall, 1) << "only bit 0 is kept";
    ASSERT_NE(icon->props.defaulttool, nullptr);
    EXPECT_STREQ(icon->props.defaulttool, "viewer");
    ASSERT_NE(icon->props.tooltypes, nullptr);
    EXPECT_STREQ(icon->props.tooltypes[0], "SIZE=12");
    // The list of tool types ends with a null pointer, so one entry means a null at index 1.
    EXPECT_EQ(icon->props.tooltypes[1], nullptr);
    // A sheet is not the plugin's format: the inbuilt reader takes it after the plugin declined.
    const std::string sheet = WriteSheet("icon_sheet_after_plugin.png", 8, {{8, 8, 4, 0xFF00FF00, 0}});
    EXPECT_EQ(Load(2, sheet), 0);
    EXPECT_EQ(Sizes(2), "8x8s");
    // A null plugin field marks an icon read by the inbuilt reader; one read by a plugin points to
    // that plugin's descriptor.
    EXPECT_EQ(Find(2)->plugin, nullptr);
    // Icons go first because an icon from a plugin still refers to the plugin's descriptor. The
    // plugins follow, and the loader chains last.
    FreeIconLibrary(L);
    FreePluginLibraries(L);
    FreeLoaderChains();
}

// Two failures kept apart: a PNG that can be read but has no marker is ERR_LOADICON, a file that
// cannot be opened is ERR_READFILE with its path as the error text.
TEST_F(IconLibrary, FilesThatAreNoSheets) {
    const std::string plain = TempPath("icon_plain.png"), missing = TempPath("icon_missing.png");
    ASSERT_TRUE(WriteRgbaPng(plain, 4, 4, std::vector<uint32_t>(16, 0xFF102030)));
    EXPECT_EQ(Load(1, plain), ERR_LOADICON);
    EXPECT_EQ(Load(1, missing), ERR_READFILE);
    EXPECT_EQ(GetErrorString(), missing);
    EXPECT_EQ(Find(1), nullptr);
}

TEST_F(IconLibrary, CreateIconChecksItsImageTables) {
    // Brushes 1 and 3 are 16 pixels wide, 2 and 4 are 32. The entries below are {image, selected
    // image, standard}, so {1, 4, 0} pairs a 16 pixel image with a 32 pixel selected one.
    ASSERT_EQ(Brush(1, 16, 0xFF0000), 0);
    ASSERT_EQ(Brush(2, 32, 0x00FF00), 0);
    ASSERT_EQ(Brush(3, 16, 0x0000FF), 0);
    ASSERT_EQ(Brush(4, 32, 0x0000FF), 0);
    const struct {
        const char *name;
        std::vector<entry> entries;
        int error;
        const char *sizes;
    } cases[] = {
        {"first standard", {{1, 0, 1}, {2, 0, 0}}, 0, "16x16s 32x32"},
        {"sorted by width", {{2, 0, 0}, {1, 3, 0}}, 0, "16x16* 32x32"},
        {"same size and depth", {{1, 0, 0}, {3, 0, 0}}, ERR_ICONSIZE, ""},
        {"two standard sizes", {{1, 0, 1}, {2, 0, 1}}, ERR_ICONSTANDARD, ""},
        {"selected image of another size", {{1, 4, 0}}, ERR_ICONPARMS, ""},
        {"no brush of that number", {{9, 0, 0}}, ERR_FINDBRUSH, ""},
        {"empty table", {}, ERR_WRONGUSAGE, ""},
    };
    // Every case creates icon 5, so the first refused one also has to remove the icon the case
    // before it made.
    for (const auto &c : cases) {
        EXPECT_EQ(Create(5, c.entries), c.error) << c.name;
        EXPECT_EQ(Sizes(5), c.sizes) << c.name;
        // Both sides are truth values: the icon is missing exactly when the command reported an
        // error.
        EXPECT_EQ(c.error != 0, Find(5) == nullptr) << c.name;
    }
    // A number where an image table belongs: the list itself is fine, its element 0 is not.
    EXPECT_EQ(Call("CreateIcon",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 6);
                       vm_NewTable(S);
                       vm_PushNumber(S, 1);
                       vm_RawSetIndex(S, -2, 0);
                   }),
              ERR_TABLEORNIL);
    // An image table without any field. The error text names the field that was looked for.
    EXPECT_EQ(Call("CreateIcon",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 6);
                       vm_NewTable(S);
                       vm_NewTable(S);
                       vm_RawSetIndex(S, -2, 0);
                   }),
              ERR_MISSINGFIELD);
    EXPECT_STREQ(GetErrorString(), "Image");
}

TEST_F(IconLibrary, ImagesFromPictureFiles) {
    const std::string normal = TempPath("icon_file_normal.png"),
                      selected = TempPath("icon_file_selected.png"), other = TempPath("icon_file_other.png");
    ASSERT_TRUE(WriteRgbaPng(normal, 3, 3, std::vector<uint32_t>(9, 0x80112233)));
    ASSERT_TRUE(WriteRgbaPng(selected, 3, 3, std::vector<uint32_t>(9, 0xFF445566)));
    ASSERT_TRUE(WriteRgbaPng(other, 4, 3, std::vector<uint32_t>(12, 0xFF000000)));
    // With type 44 the image fields hold file names where the other tests give brush numbers. An
    // empty selimage leaves that field out.
    const auto create = [&](const std::string &image, const std::string &selimage) {
        return Call("CreateIcon", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            vm_NewTable(S);
            vm_NewTable(S);
            SetFieldInt(S, "type", 44);
            SetFieldString(S, "image", image.c_str());
            if (!selimage.empty()) SetFieldString(S, "selimage", selimage.c_str());
            vm_RawSetIndex(S, -2, 0);
        });
    };
    ASSERT_EQ(create(normal, selected), 0);
    EXPECT_EQ(Sizes(1), "3x3*");
    // Index 8 is the last of the 3 x 3 pixels.
    EXPECT_EQ(static_cast<uint32_t *>(Find(1)->images->normal.pixels)[8], 0x80112233u) << "alpha kept";
    EXPECT_EQ(static_cast<uint32_t *>(Find(1)->images->selected.pixels)[0], 0xFF445566u);
    // The other file is 4 x 3 against 3 x 3: a selected image must match its normal image in size,
    // here as with brushes.
    EXPECT_EQ(create(normal, other), ERR_ICONPARMS);
    EXPECT_EQ(create(TempPath("icon_file_missing.png"), ""), ERR_READFILE);
    // The icon made by the first create is gone after the failed ones under the same number.
    EXPECT_EQ(Find(1), nullptr);
}

TEST_F(IconLibrary, ImagesAddRemoveAndStandard) {
    // Each brush has its size as its number, so 48 below names the 48 x 48 brush.
    for (int size : {32, 64, 48}) ASSERT_EQ(Brush(size, size, 0x808080), 0);
    ASSERT_EQ(Create(1, {{32, 0, 1}, {64, 0, 0}}), 0);
    ASSERT_EQ(Call("AddIconImage", [&](vmstateinfo *S) { vm_PushNumber(S, 1), PushImageTable(S, 48, 0, 0); }),
              0);
    // The answer is the new image's place counted from 1: the 48 wide image lands between 32 and
    // 64.
    EXPECT_EQ(Result(), 2);
    EXPECT_EQ(Sizes(1), "32x32s 48x48 64x64");

    // For the commands that take an icon number and an image's place, counted from 1.
    const auto set = [&](const char *command, int index) {
        return Call(command, [&](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, index); });
    };
    // An icon has at most one standard image, so marking the third takes the mark from the first.
    EXPECT_EQ(set("SetStandardIconImage", 3), 0);
    EXPECT_EQ(Sizes(1), "32x32 48x48 64x64s");
    // Place 0 is valid for this command alone and clears the mark; RemoveIconImage refuses it
    // below.
    EXPECT_EQ(set("SetStandardIconImage", 0), 0);
    EXPECT_EQ(Sizes(1), "32x32 48x48 64x64");
    EXPECT_EQ(set("SetStandardIconImage", 4), ERR_ICONENTRY);
    EXPECT_EQ(set("RemoveIconImage", 0), ERR_ICONENTRY);
    // Places are counted anew after each removal: taking 2 removes the 48 and leaves 32 and 64,
    // then taking 1 removes the 32.
    EXPECT_EQ(set("RemoveIconImage", 2), 0);
    EXPECT_EQ(set("RemoveIconImage", 1), 0);
    EXPECT_EQ(Sizes(1), "64x64");
    EXPECT_EQ(set("RemoveIconImage", 1), ERR_WRONGUSAGE) << "the only image stays";
    EXPECT_EQ(Sizes(1), "64x64");
    EXPECT_EQ(Call("FreeIcon", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    // A second free of the same number finds nothing, which shows that the first one really
    // removed the icon.
    EXPECT_EQ(Call("FreeIcon", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_FINDICON);
}

TEST_F(IconLibrary, ScaledImagesPickTheNearestSize) {
    ASSERT_EQ(Brush(16, 16, 0xFF0000), 0);
    ASSERT_EQ(Brush(32, 32, 0x00FF00), 0);
    ASSERT_EQ(Create(1, {{16, 0, 1}, {32, 0, 0}}), 0);
    // Sizes count from 16 pixels, so 1.5 asks for 24, which no image has: EXACT gives nothing,
    // NEAREST gives the 16 as it is, and no flag scales the 16 up to 24. The colour tells the
    // source: 3.0 asks for 48 and is made from the green 32.
    const struct {
        double scale;
        uint32_t flags;
        int width; // 0: no image
        uint32_t colour;
    } cases[] = {
        {2.0, 0, 32, 0xFF00FF00},     {1.0, 0, 16, 0xFFFF0000},
        {1.5, ICONSCALE_EXACT, 0, 0}, {1.5, ICONSCALE_NEAREST, 16, 0xFFFF0000},
        {1.5, 0, 24, 0xFFFF0000},     {3.0, ICONSCALE_SMOOTH, 48, 0xFF00FF00},
    };
    for (const auto &c : cases) {
        iconlistimageinfo *image = GetScaledIconImage(Find(1), c.scale, c.flags);
        // No image is a proper answer for an exact request and leaves nothing to free.
        if (!c.width) {
            EXPECT_EQ(image, nullptr) << c.scale;
            continue;
        }
        ASSERT_NE(image, nullptr) << c.scale;
        EXPECT_EQ(image->width, c.width) << c.scale;
        EXPECT_EQ(image->height, c.width) << c.scale;
        EXPECT_EQ(image->depth, 32u);
        // The brushes have no transparency, so the image must be marked opaque, whether scaled or
        // not.
        EXPECT_TRUE(image->flags & ICONLIST_OPAQUE);
        EXPECT_EQ(static_cast<uint32_t *>(image->pixels)[0], c.colour) << c.scale;
        // The image belongs to the caller, who has to free it after the last look at its pixels.
        FreeScaledIconImage(image);
    }
}

// The same services through the plugins' slots, and the stubs back after the library goes.
TEST_F(IconLibrary, PluginsReachIconImagesThroughTheirSlots) {
    ASSERT_EQ(Brush(16, 16, 0xFF0000), 0);
    ASSERT_EQ(Brush(32, 32, 0x00FF00), 0);
    ASSERT_EQ(Create(1, {{16, 0, 1}, {32, 0, 0}}), 0);
    using listfn = iconlistimageinfo *(*)(const ksidinfo *, const plugintaginfo *);
    using imagefn = iconlistimageinfo *(*)(const ksidinfo *, const double *, uint32_t);
    using freelistfn = void (*)(iconlistimageinfo *);
    // The slots are plain data pointers. Copying the bytes turns one into a typed function pointer
    // without a cast between the two kinds, and relies on both having the same size.
    auto slot = [](void *p, auto *fn) { std::memcpy(fn, &p, sizeof p); };
    listfn list;
    imagefn image;
    freelistfn freelist, freeimage;
    plugingfxbase *gfx = GetPluginGfxBase();
    // The slots are read while the icon library is set up; it replaces the stubs in them, so an
    // earlier read would fetch the stubs.
    slot(gfx->GetIconImagesById, &list);
    slot(gfx->CreateIconImageFromObject, &image);
    slot(gfx->FreeIconImageList, &freelist);
    slot(gfx->FreeIconImageRecord, &freeimage);

    const ksidinfo one{1, nullptr}, missing{9, nullptr};
    iconlistimageinfo *all = list(&one, nullptr);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->next, nullptr);
    // The sum 16 + 32 checks that both images are there without relying on their order.
    EXPECT_EQ(all->width + all->next->width, 48);
    EXPECT_EQ(all->next->next, nullptr);
    // Frees the whole list in one call; a single image from the second slot goes back through
    // freeimage instead.
    freelist(all);
    EXPECT_EQ(list(&missing, nullptr), nullptr);

    // NaN stands for a scale that cannot be used: the slot answers null for it, as it does for an
    // unknown icon.
    const double two = 2.0, nan = std::nan("");
    iconlistimageinfo *big = image(&one, &two, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->width, 32);
    EXPECT_EQ(static_cast<uint32_t *>(big->pixels)[0], 0xFF00FF00u);
    freeimage(big);
    EXPECT_EQ(image(&missing, &two, 0), nullptr);
    EXPECT_EQ(image(&one, &nan, 0), nullptr);
    iconlistimageinfo *screen = image(&one, nullptr, 0); // the screen's backing scale
    ASSERT_NE(screen, nullptr);
    freeimage(screen);

    FreeIconLibrary(L);
    // The default table holds the stubs, so equal pointers show that the slots no longer lead into
    // the freed library.
    const plugingfxbase &stubs = *GetPluginApiDefaults()->gfxbase;
    EXPECT_EQ(gfx->GetIconImagesById, stubs.GetIconImagesById);
    EXPECT_EQ(gfx->FreeIconImageRecord, stubs.FreeIconImageRecord);
    Run([](vmstateinfo *S) { InitIconLibrary(S); }); // for TearDown
}

TEST_F(IconLibrary, SavedIconsLoadBackTheSame) {
    ASSERT_EQ(Brush(1, 16, 0x112233), 0);
    ASSERT_EQ(Brush(2, 16, 0x445566), 0);
    ASSERT_EQ(Brush(3, 48, 0x778899), 0);
    // The selected image is on the 16 and the standard mark on the 48, so each has to survive the
    // file on its own image.
    ASSERT_EQ(Create(1, {{1, 2, 0}, {3, 0, 1}}), 0);
    const std::string file = TempPath("icon_saved.png");
    ASSERT_EQ(Call("SaveIcon", [&](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushString(S, file.c_str()); }),
              0);
    ASSERT_EQ(Load(2, file), 0);
    EXPECT_EQ(Sizes(2), "16x16* 48x48s");
    const iconimagenode *a = Find(1)->images, *b = Find(2)->images;
    // Stops at the end of the shorter list; that both have two images is already settled by the
    // sizes above.
    for (; a && b; a = a->next, b = b->next) {
        // Four bytes per pixel, so the comparison covers alpha as well as colour.
        const size_t bytes = size_t(a->width) * size_t(a->height) * 4;
        EXPECT_EQ(std::memcmp(a->normal.pixels, b->normal.pixels, bytes), 0);
        if (a->selected.pixels) {
            EXPECT_EQ(std::memcmp(a->selected.pixels, b->selected.pixels, bytes), 0);
        }
    }
    // The third argument is the file format; no saver is registered under 7.
    EXPECT_EQ(Call("SaveIcon",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushString(S, file.c_str()), vm_PushNumber(S, 7);
                   }),
              ERR_UNKNOWNICNOUT);
}

// Reads the little-endian words the test icon saver writes after its magic and size byte.
std::vector<uint32_t> SavedIconWords(const std::string &file) {
    // The words start at offset 5, after four bytes of magic and the size byte. Leftover bytes
    // that do not fill a word are dropped, and a missing or empty file gives an empty list if
    // ReadBytes returns no bytes.
    const std::vector<uint8_t> bytes = ReadBytes(file);
    std::vector<uint32_t> words;
    for (size_t at = 5; at + 4 <= bytes.size(); at += 4)
        words.push_back(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                        uint32_t(bytes[at + 3]) << 24);
    return words;
}

TEST_F(IconLibrary, IconSaverPluginsGetTheImageListTheFormatAndTheOptions) {
    SetPluginApiTable(GetPluginApi());
    pluginnodeinfo *node = nullptr;
    ASSERT_EQ(LoadPluginFile((std::string(KS_TEST_PLUGIN_DIR) + "/kspicon.ksp").c_str(), 1, &node), 0);
    // Makes the plugin's format known to SaveIcon; the tests then ask for it as 3000. The ASSERT
    // leaves only the lambda, not the test.
    Run([&](vmstateinfo *S) { ASSERT_EQ(RegisterPluginFormats(S, node), 0); });
    ASSERT_EQ(Brush(1, 16, 0x112233), 0);
    ASSERT_EQ(Brush(2, 16, 0x445566), 0);
    ASSERT_EQ(Brush(3, 48, 0x778899), 0);
    ASSERT_EQ(Create(1, {{1, 2, 0}, {3, 0, 1}}), 0);
    // A value set apart from the images, which the saver must find among the icon's properties: it
    // is the 8192 in the expected words.
    ASSERT_EQ(Call("SetIconProperties",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       SetFieldInt(S, "stacksize", 8192);
                   }),
              0);
    // A negative compression leaves the options table out altogether, which is how the default is
    // tested: the plugin then sees 1.
    auto save = [&](const std::string &file, int compression) {
        return Call("SaveIcon", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1), vm_PushString(S, file.c_str()), vm_PushNumber(S, 3000);
            if (compression < 0) return;
            vm_NewTable(S);
            SetFieldInt(S, "compression", compression);
        });
    };
    const struct {
        const char *name;
        int compression; // -1: no options
        int error;
        uint32_t seencompression;
    } cases[] = {
        {"icon_plugin_default.kspc", -1, 0, 1},
        {"icon_plugin_packed.kspc", 9, 0, 9},
        {"icon_plugin_refused.fail", 9, ERR_SAVEICON, 9},
    };
    for (const auto &c : cases) {
        const std::string file = TempPath(c.name);
        EXPECT_EQ(save(file, c.compression), c.error) << c.name;
        // The standard image's first pixel, format, compression, stack size, entries; then width,
        // flags and depth of each entry: 16 x 16 opaque, its selected image, the standard 48 x 48.
        const std::vector<uint32_t> expect = {
            0xFF778899u, 3000, c.seencompression, 8192, 3, 16, 4, 32, 16, 6, 32, 48, 5, 32};
        // Also holds for the refused case, where the plugin writes its words before it reports
        // failure. In the flags 4 is opaque, 2 selected and 1 standard, which gives 4, 6 and 5 for
        // the three entries.
        EXPECT_EQ(SavedIconWords(file), expect) << c.name;
    }
    // What the plugin saved, the plugin loads: the standard size with its first pixel.
    ASSERT_EQ(Load(2, TempPath("icon_plugin_packed.kspc")), 0);
    // Two sizes were saved but one comes back: the plugin's loader takes only the size byte, 48,
    // and the first pixel, and makes its own selected image from them.
    EXPECT_EQ(Sizes(2), "48x48s*");
    EXPECT_EQ(static_cast<uint32_t *>(Find(2)->images->normal.pixels)[0], 0xFF778899u);
    EXPECT_EQ(Find(2)->plugin, node->handle->descriptor);
    // Icon 2 still points to the plugin's descriptor, so the icons are freed before the plugins.
    FreeIconLibrary(L);
    FreePluginLibraries(L);
    FreeLoaderChains();
    Run([](vmstateinfo *S) { InitIconLibrary(S); }); // for TearDown
}

TEST_F(IconLibrary, ToolTypesAreStoredAsTextAndReadBackParsed) {
    ASSERT_EQ(Brush(1, 16, 0), 0);
    ASSERT_EQ(Create(1, {{1, 0, 0}}), 0);
    ASSERT_EQ(Call("SetIconProperties",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       SetFieldInt(S, "type", 4);
                       SetFieldString(S, "defaulttool", "viewer");
                       // The key is pushed before its table is built. Once the entry is stored at
                       // index 0, key and table lie on top of the properties table, and the raw
                       // set with -3 joins them to it.
                       vm_PushString(S, "tooltypes");
                       vm_NewTable(S);
                       vm_NewTable(S);
                       SetFieldString(S, "key", "FOO");
                       SetFieldString(S, "value", "1");
                       SetFieldInt(S, "enabled", 0);
                       vm_RawSetIndex(S, -2, 0);
                       vm_RawSet(S, -3);
                   }),
              0);
    ASSERT_NE(Find(1)->props.tooltypes, nullptr);
    // A disabled tool type is stored in round brackets, so enabled = 0 turns FOO=1 into (FOO=1).
    EXPECT_STREQ(Find(1)->props.tooltypes[0], "(FOO=1)");
    EXPECT_EQ(Find(1)->props.tooltypes[1], nullptr);
    ASSERT_EQ(Call("GetIconProperties", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    // Keeps the returned table in a global, as the fields are read in a later run.
    KeepResult("props");
    std::string seen;
    Run([&](vmstateinfo *S) {
        PushGlobal(S, "props");
        // An absolute index, which stays right while more values are pushed; a relative one would
        // shift with each push.
        const int t = vm_GetTop(S);
        char text[64] = "";
        int value = -1;
        GetFieldStringBuf(S, t, "defaulttool", text, sizeof text, nullptr);
        seen = text;
        vm_PushString(S, "tooltypes");
        vm_RawGet(S, t);
        // The entries are counted from 0. The entry stays on top of the stack, so vm_GetTop names
        // it in the reads that follow.
        vm_RawGetIndex(S, -1, 0);
        GetFieldStringBuf(S, vm_GetTop(S), "key", text, sizeof text, nullptr);
        seen += std::string(" ") + text;
        GetFieldStringBuf(S, vm_GetTop(S), "value", text, sizeof text, nullptr);
        seen += std::string(" ") + text;
        GetFieldInt(S, vm_GetTop(S), "enabled", &value, nullptr);
        seen += " " + std::to_string(value);
    });
    EXPECT_EQ(seen, "viewer FOO 1 0");

    // Covers outer spaces, brackets, quotes and missing values. Inside quotes a bracket is plain
    // text, and text after the closing quote is dropped; without an equals sign the key ends at
    // the space and the value is empty, not null.
    const struct {
        const char *text, *key, *value;
        int enabled;
    } parses[] = {
        {"FOO=1", "FOO", "1", 1},
        {"(FOO=1)", "FOO", "1", 0},
        {"  KEY = a b  ", "KEY", "a b", 1},
        {"K=\"quoted ) text\" tail", "K", "quoted ) text", 1},
        {"(DONOTWAIT)", "DONOTWAIT", "", 0},
        {"ALONE rest", "ALONE", "", 1},
    };
    for (const auto &p : parses) {
        tooltypeinfo t{};
        ParseToolType(p.text, &t);
        EXPECT_STREQ(t.key, p.key) << p.text;
        EXPECT_STREQ(t.value, p.value) << p.text;
        EXPECT_EQ(t.enabled, p.enabled) << p.text;
    }

    // Three refusals: a list field given a number, a view mode outside the accepted values, and a
    // file name where an icon number is expected.
    EXPECT_EQ(Call("SetIconProperties",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       SetFieldInt(S, "rawtooltypes", 5);
                   }),
              ERR_TABEXPECTED2);
    EXPECT_EQ(Call("SetIconProperties",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       SetFieldInt(S, "viewmode", 9);
                   }),
              ERR_WRONGUSAGE);
    EXPECT_EQ(Call("GetIconProperties", [](vmstateinfo *S) { vm_PushString(S, "file.info"); }),
              ERR_UNSUPPORTEDFEAT);
}

TEST_F(IconLibrary, TrayIconsAndDesktopIconsAreNotOnThisDesktop) {
    ASSERT_EQ(Brush(1, 16, 0), 0);
    // The arguments are checked before the feature is refused: a known brush gets as far as
    // ERR_UNSUPPORTEDFEAT, while the unknown brush 7 and the text of 128 characters fail with
    // errors of their own.
    EXPECT_EQ(Call("SetTrayIcon", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Call("SetTrayIcon", [](vmstateinfo *S) { vm_PushNumber(S, -2); }), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Call("SetTrayIcon", [](vmstateinfo *S) { vm_PushNumber(S, 7); }), ERR_FINDBRUSH);
    EXPECT_EQ(
        Call("SetTrayIcon",
             [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushString(S, std::string(128, 'x').c_str()); }),
        ERR_WRONGUSAGE);
    EXPECT_EQ(Call("SetWBIcon"), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Call("ChangeApplicationIcon"), ERR_UNSUPPORTEDFEAT);
}

// The sheet has a 16 x 16, a 20 x 10 and a 24 x 24 image with a selected part. The 20 x 10 one is
// not square and is left out, so three entries remain: 16, 24 and the selected 24.
TEST_F(IconLibrary, TheDeclaredApplicationIconGivesItsSquareSizes) {
    const std::string file = WriteSheet(
        "icon_app.png", 48,
        {{16, 16, 4, 0xFFFF0000, 0}, {20, 10, 0, 0xFF00FF00, 0}, {24, 24, 1, 0xFF0000FF, 0xFF00FF00}});
    appletinfo applet{};
    clargsinfo args{};
    args.quiet = 1;
    declarationinfo d{};
    d.kind = DECL_APPICON;
    // The field is not const, hence the cast. Only the pointer is stored, so file has to outlive
    // the declaration.
    d.filename = const_cast<char *>(file.c_str());
    applet.declarations = &d;
    ASSERT_EQ(LoadApplicationIcon(L, &args, &applet), 0);
    // The list is the caller's to free, which happens below once the sizes and the first entry's
    // flags are checked.
    iconlistimageinfo *list = GetApplicationIconImages();
    std::string sizes;
    for (const iconlistimageinfo *e = list; e; e = e->next)
        sizes += std::to_string(e->width) + ((e->flags & ICONLIST_SELECTED) ? "s " : " ");
    EXPECT_EQ(sizes, "16 24 24s ");
    ASSERT_NE(list, nullptr);
    // The first image carries flag 4 in its header and must keep its standard mark on the way into
    // the list.
    EXPECT_TRUE(list->flags & ICONLIST_STANDARD);
    FreeIconImageList(list);

    // A file that is no icon ends the start with the loader's error.
    d.filename = const_cast<char *>("/nonexistent/icon.png");
    EXPECT_EQ(LoadApplicationIcon(L, &args, &applet), ERR_READFILE);
}

// Icon 1 of brushes: a 16 x 16 image with a selected image and a 32 x 32 standard one; icon 2 of a
// palette PNG read with its pens. Per-image rows need the image's number (argument 4) and answer
// for the selected image with a non-zero argument 5.
TEST_F(IconLibrary, GetAttributeAnswersTheIconAndEachOfItsImages) {
    ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    ASSERT_EQ(Brush(16, 16, 0xFF0000), 0);
    ASSERT_EQ(Brush(17, 16, 0x00FF00), 0);
    ASSERT_EQ(Brush(32, 32, 0x0000FF), 0);
    // Given as 32, 16 but stored by width, so image 1 is the 16 and image 2 the standard 32. That
    // is why ATTRSTANDARD answers 2 below.
    ASSERT_EQ(Create(1, {{32, 0, 1}, {16, 17, 0}}), 0);
    const std::string file = TempPath("icon_attr_palette.png");
    // Four pixels of two bits in one byte: 0x1B is 00 01 10 11, pens 0 to 3 in order. The third
    // alpha value is 0, which makes pen 2 the transparent one.
    pngimage pens{4,
                  1,
                  PNG_COLOR_TYPE_PALETTE,
                  2,
                  {0x1B},
                  {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
                  {0xFF, 0xFF, 0x00}};
    ASSERT_TRUE(WritePngFile(file, pens));
    ASSERT_EQ(Call("CreateIcon",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_NewTable(S);
                       vm_NewTable(S);
                       SetFieldInt(S, "type", 44);
                       SetFieldString(S, "image", file.c_str());
                       SetFieldInt(S, "loadpalette", 1);
                       vm_RawSetIndex(S, -2, 0);
                   }),
              0);
    // Read from the record because the stored depth may be larger than the file's 2 bits; the
    // range check keeps the shift by depth below within a palette's size.
    const uint32_t depth = Find(2)->images->normal.depth;
    ASSERT_GE(depth, 2u);
    ASSERT_LE(depth, 8u);

    // kNone is the largest 32-bit value, the answer when there is no transparent pen. kAbsent is a
    // mark for the lambda below and is never passed on.
    constexpr double kNone = 4294967295.0, kAbsent = -1;
    // The arguments go by position, so selected may be given only together with entry; alone it
    // would be taken for the entry.
    const auto attribute = [&](int id, int attr, double entry, double selected) {
        return Call("getattribute", [=](vmstateinfo *S) {
            vm_PushNumber(S, KS_TYPE_ICON), vm_PushNumber(S, id), vm_PushNumber(S, attr);
            if (entry != kAbsent) vm_PushNumber(S, entry);
            if (selected != kAbsent) vm_PushNumber(S, selected);
        });
    };
    // Image 2 has no selected image, so its depth and palette are refused for one, while its width
    // still answers 32 since both parts share the size. Frames count the normal and the selected
    // image: 2 for image 1, 1 for image 2.
    const struct {
        int id, attribute;
        double entry, selected;
        int code;
        double result;
    } cases[] = {
        {1, ATTRNUMENTRIES, kAbsent, kAbsent, 0, 2},
        {1, ATTRSTANDARD, kAbsent, kAbsent, 0, 2},
        {2, ATTRSTANDARD, kAbsent, kAbsent, 0, 0},
        {1, ATTRWIDTH, 1, kAbsent, 0, 16},
        {1, ATTRHEIGHT, 2, kAbsent, 0, 32},
        {1, ATTRNUMFRAMES, 1, kAbsent, 0, 2},
        {1, ATTRNUMFRAMES, 2, kAbsent, 0, 1},
        {1, ATTRDEPTH, 1, kAbsent, 0, 32},
        {1, ATTRDEPTH, 1, 1, 0, 32},
        {1, ATTRTRANSPARENTPEN, 1, 0, 0, kNone},
        {1, ATTRDEPTH, 2, 1, ERR_WRONGUSAGE, 0},
        {1, ATTRPALETTE, 2, 1, ERR_WRONGUSAGE, 0},
        {1, ATTRWIDTH, 2, 1, 0, 32},
        {1, ATTRWIDTH, 3, kAbsent, ERR_ICONENTRY, 0},
        {1, ATTRWIDTH, 0, kAbsent, ERR_ICONENTRY, 0},
        {1, ATTRDEPTH, kAbsent, kAbsent, ERR_NUMEXPECTED, 0},
        {1, ATTRFRAMEDELAY, kAbsent, kAbsent, ERR_UNKNOWNATTR, 0},
        {1, ATTRFRAMEDELAY, 9, kAbsent, ERR_UNKNOWNATTR, 0},
        {2, ATTRDEPTH, 1, kAbsent, 0, double(depth)},
        {2, ATTRTRANSPARENTPEN, 1, kAbsent, 0, 2},
        {9, ATTRNUMENTRIES, kAbsent, kAbsent, ERR_FINDICON, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "icon " << c.id << ", attribute " << c.attribute << ", entry "
                                        << c.entry << ", selected " << c.selected);
        // Result is read only after a success; for a failing case the code alone counts.
        ASSERT_EQ(attribute(c.id, c.attribute, c.entry, c.selected), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result);
        }
    }
    for (int id : {1, 2}) {
        ASSERT_EQ(attribute(id, ATTRLOADER, kAbsent, kAbsent), 0);
        EXPECT_EQ(ResultText(), "inbuilt");
    }
    ASSERT_EQ(attribute(2, ATTRPALETTE, 1, kAbsent), 0);
    std::vector<double> colours = AttributeTableEntries(L);
    // The table has an entry for each pen of the depth: 4 for a depth of 2, 256 for 8. Only the
    // first four come from the file, so the list is cut to those before comparing.
    ASSERT_EQ(colours.size(), size_t(1) << depth);
    colours.resize(4);
    EXPECT_EQ(colours, (std::vector<double>{0x010203, 0x040506, 0x070809, 0x0A0B0C}));
    // The command succeeds for an RGB image and answers with an empty table, not an error.
    ASSERT_EQ(attribute(1, ATTRPALETTE, 1, kAbsent), 0);
    EXPECT_TRUE(AttributeTableEntries(L).empty()) << "an RGB image has no palette";
}

} // namespace
