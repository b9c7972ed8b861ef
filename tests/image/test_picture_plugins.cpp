// Pictures and brushes through plugins (tests/plugins, written in C): an image loader plugin in the
// loader lists, a plugin kept out of the image chain that joins it when a list names it, a saver
// plugin that SaveBrush calls for its formats, and brushes that plugins hand in through the
// function table.
#include "../gfx/picture_files.h"
#include "vmlib_fixture.h"

#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/loader.h"
#include "image/brush.h"
#include "image/brushlib.h"
#include "platform/tempdir.h"

#include <sys/stat.h>

using namespace picturefiles;

namespace {

std::string PluginFile(const std::string &name) { return std::string(KS_TEST_PLUGIN_DIR) + "/" + name; }

// A file of the test loader's own format: "KSPI", width and height, ARGB words (little-endian).
std::string WriteKspImage(const std::string &name, int width, int height, const std::vector<uint32_t> &argb) {
    // Both sizes take two bytes with the low one first, so 3 x 2 becomes 03 00 02 00 after the
    // four letters and the header is eight bytes long. The number of words in argb is not compared
    // with width times height.
    std::vector<uint8_t> bytes = {
        'K', 'S', 'P', 'I', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    // Shifts of 0, 8, 16 and 24 put the low byte first: 0xFF102030 is written as 30 20 10 FF.
    for (uint32_t p : argb)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(p >> shift));
    const std::string path = TempPath(name);
    WriteBytes(path, bytes);
    return path;
}

// Puts four bytes together, lowest first. Where fewer than four are left it gives 0 and does not
// read past the end, so a short file shows up as a wrong value in the comparison.
uint32_t Word(const std::vector<uint8_t> &b, size_t at) {
    return at + 4 > b.size() ? 0
                             : uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                   uint32_t(b[at + 3]) << 24;
}

// What the test saver wrote: its header words, then the rows.
struct savedfile {
    // These nine words stand in the file in this order after the four letters.
    uint32_t format, width, height, bytesperrow, palettedata, quality, colours, transparentpen, flags;
    // Holds bytesperrow times height bytes, which are pens when palettedata is set and colour
    // words otherwise.
    std::vector<uint8_t> rows;
    std::vector<uint32_t> palette;
};

// Answers false for a file that is missing, has other letters at its start, or is shorter than its
// own header promises. The rows are replaced but palette entries are appended, so pass a fresh
// savedfile wherever the palette is going to be counted.
bool ReadSaved(const std::string &path, savedfile *out) {
    const std::vector<uint8_t> b = ReadBytes(path);
    // Four letters and nine words of four bytes make the 40 bytes; the size is tested first
    // because the comparison reads the first four.
    if (b.size() < 40 || std::string(b.begin(), b.begin() + 4) != "KSPS") return false;
    uint32_t *fields[] = {&out->format,      &out->width,          &out->height,
                          &out->bytesperrow, &out->palettedata,    &out->quality,
                          &out->colours,     &out->transparentpen, &out->flags};
    // Field 0 is at byte 4 and field 8 at byte 36, which ends the header at byte 40.
    for (size_t i = 0; i < 9; i++) *fields[i] = Word(b, 4 + 4 * i);
    const size_t rows = size_t(out->bytesperrow) * out->height;
    if (b.size() < 40 + rows) return false;
    out->rows.assign(b.begin() + 40, b.begin() + 40 + ptrdiff_t(rows));
    // Without palettedata the loop does not start. Otherwise it takes whole words up to the end of
    // the file, and a tail of fewer than four bytes is left out.
    for (size_t at = 40 + rows; out->palettedata && at + 4 <= b.size(); at += 4)
        out->palette.push_back(Word(b, at));
    return true;
}

// Runs the brush library together with real plugin files. A test loads a plugin with LoadPlugin,
// then works through the commands (Save, Call) or through the plugins' own function table
// (CreateFromData), and looks at the outcome with Find and Pixels.
class PicturePlugins : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitBrushLibrary);
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        // Set before a test loads its first plugin.
        SetPluginApiTable(GetPluginApi());
    }
    void TearDown() override {
        // Brushes go before the plugins, because a brush keeps a pointer to the loader that read
        // it, and that loader can belong to a plugin. Close comes last since the calls above it
        // still need L.
        FreeBrushLibrary(L);
        FreePluginLibraries(L);
        FreeLoaderChains();
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        Close();
    }
    // Loads the file and registers its formats from inside a running VM state. A failure is
    // recorded but does not stop the test, and the result is then nullptr, so a test that uses the
    // node has to assert it first.
    pluginnodeinfo *LoadPlugin(const char *name) {
        pluginnodeinfo *node = nullptr;
        EXPECT_EQ(LoadPluginFile(PluginFile(name).c_str(), 1, &node), 0) << name;
        if (node) {
            EXPECT_EQ(Run([&](vmstateinfo *S) { EXPECT_EQ(RegisterPluginFormats(S, node), 0); }), 0);
        }
        return node;
    }
    brusharrayinfo *Find(int number) {
        brusharrayinfo *b = nullptr;
        // A null handle means the brush is looked up by its number.
        ksidinfo id{number, nullptr};
        return FindBrush(L, &id, &b, FINDBRUSH_HARDWARE) == 0 ? b : nullptr;
    }
    // The brush's pixels as ARGB words (mask or alpha applied).
    std::vector<uint32_t> Pixels(brusharrayinfo *b) {
        // The result is a separate block of width times height words without gaps between rows. It
        // is copied into the vector and must then be given back with ksos_FreeMem.
        uint32_t *argb = ConvertBitmapToARGB(b->rgb, 0, 0, b->width, b->height, b->mask, b->alpha, b->pens,
                                             b->palette, int32_t(b->transparent), -1);
        std::vector<uint32_t> pixels(argb, argb + size_t(b->width) * b->height);
        ksos_FreeMem(argb);
        return pixels;
    }
    int Save(int number, const std::string &file, uint32_t format) {
        return Call("SaveBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, number), vm_PushString(S, file.c_str()), vm_PushNumber(S, -1);
            vm_PushNumber(S, format);
        });
    }
    // Calls the table's slot directly, as a plugin would, instead of a script command. The slot
    // may write a new identifier into id.
    int CreateFromData(ksidinfo *id, int32_t width, int32_t height, const brushimagedatainfo &data) {
        // Starts at -1 so that a run which never reaches the slot is not taken for a success,
        // which is 0.
        int error = -1;
        Run([&](vmstateinfo *S) {
            error = GetPluginApi()->gfxbase->api_CreateBrushFromData(S, id, width, height, &data);
        });
        return error;
    }
};

// Two rows of three pixels, all different, with opaque, partly transparent and fully transparent
// alpha, so a swapped pixel or a lost alpha channel changes the result.
const std::vector<uint32_t> kPicture = {0xFF102030, 0x80405060, 0x00708090,
                                        0xFFA0B0C0, 0xFFD0E0F0, 0x7F010203};

TEST_F(PicturePlugins, AnImagePluginLoadsItsFormatInTheLoaderList) {
    LoadPlugin("kspimage.ksp");
    const std::string file = WriteKspImage("plugin_picture.kspi", 3, 2, kPicture);
    const struct {
        const char *list;
        uint32_t flags;
        int error;
        int32_t rowlength;
    } cases[] = {
        {nullptr, 0, 0, 4}, // the plugin's own rows, one pixel longer
        {"plugin", LOADF_PACKROWS, 0, 3},
        {"KSPIMAGE", 0, 0, 4}, // its name, without case
        {"inbuilt|native", 0, ERR_LOADPICTURE2, 0},
    };
    // The same file is loaded with each list, so a different outcome comes from the list and the
    // flags alone.
    for (const auto &c : cases) {
        pictureloadinfo r{};
        r.loader = c.list;
        r.flags = c.flags;
        pictureinfo *p = nullptr;
        int32_t w = 0, h = 0, row = 0;
        ASSERT_EQ(LoadPicture(file.c_str(), &r, &p, &w, &h, &row, nullptr), c.error) << c.list;
        if (c.error) continue;
        EXPECT_EQ(GetLoaderName(r.loaderused), std::string("kspimage"));
        EXPECT_EQ(w, 3);
        EXPECT_EQ(row, c.rowlength) << c.list;
        const uint32_t *pixels = GetPicturePixels(p);
        EXPECT_EQ(pixels[0], kPicture[0]);
        // The last pixel of the second row, whatever the row length: index 4 + 2 = 6 in the
        // plugin's longer rows and 3 + 2 = 5 in packed ones.
        EXPECT_EQ(pixels[row + 2], kPicture[5]);
        // Each successful load hands over a picture of its own, which is released before the next
        // round.
        ReleasePicture(p);
    }
    // LoadBrush takes it through the same list, with its alpha channel.
    ASSERT_EQ(Call("LoadBrush",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1), vm_PushString(S, file.c_str());
                       vm_NewTable(S);
                       SetFieldInt(S, "loadalpha", 1);
                   }),
              0);
    brusharrayinfo *b = Find(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->depth, 32u);
    // Whole words are compared, so the colour below alpha 0 in 0x00708090 has to survive as well.
    EXPECT_EQ(Pixels(b), kPicture);
    EXPECT_STREQ(GetLoaderName(b->loader), "kspimage");
}

TEST_F(PicturePlugins, ANamedOnlyPluginJoinsTheChainWhenAListNamesIt) {
    pluginnodeinfo *node = LoadPlugin("kspimagenamed.ksp");
    ASSERT_NE(node, nullptr);
    plugindescinfo *d = node->handle->descriptor;
    EXPECT_EQ(IsInLoaderChain(d, PLUGINCAPS_IMAGE), 0);
    const std::string file = WriteKspImage("plugin_named.kspi", 3, 2, kPicture);
    // The error code is all that matters here, so no picture, size or row length is asked for.
    auto load = [&](const char *list) {
        pictureloadinfo r{};
        r.loader = list;
        return LoadPicture(file.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    // No list at all does not reach the plugin, although its file is loaded and its formats are
    // registered.
    EXPECT_EQ(load(nullptr), ERR_LOADPICTURE2);
    EXPECT_EQ(load("kspimagen"), ERR_LOADPICTURE2) << "only the whole name adds a plugin";
    EXPECT_EQ(IsInLoaderChain(d, PLUGINCAPS_IMAGE), 0);
    // The name is matched without case and may stand beside others. The inbuilt loaders cannot
    // read this format, so success means that the plugin took the file.
    EXPECT_EQ(load("inbuilt|KspImageNamed"), 0);
    EXPECT_EQ(IsInLoaderChain(d, PLUGINCAPS_IMAGE), 1);
    EXPECT_EQ(d->namedonly, 1u);
    // In the chain now, it still serves only the lists that name it.
    EXPECT_EQ(load(nullptr), ERR_LOADPICTURE2);
    // The general word for plugins does not count as naming this one.
    EXPECT_EQ(load("plugin"), ERR_LOADPICTURE2);
    EXPECT_EQ(load("kspimagenamed"), 0);
    // A disabled plugin does not join.
    FreeLoaderChainNodes();
    // The chain has been emptied just before; otherwise the node that joined earlier would still
    // be there and the last check could not tell whether this load added one.
    SetPluginDisabled(d, 1);
    EXPECT_EQ(load("kspimagenamed"), ERR_LOADPICTURE2);
    EXPECT_EQ(IsInLoaderChain(d, PLUGINCAPS_IMAGE), 0);
}

TEST_F(PicturePlugins, SaveBrushHandsPluginFormatsToTheSaver) {
    LoadPlugin("kspsaver.ksp");
    // A 2 x 1 brush with an alpha plane, from ARGB pixels.
    const uint32_t argb[] = {0x80112233, 0xFF445566};
    brushimagedatainfo data{};
    // The stride counts pixels, not bytes: 2 for a row of two words. The flag makes the top byte
    // of each word the alpha plane.
    data.pixels = argb, data.stride = 2, data.flags = BRUSHDATA_ALPHA;
    ksidinfo id{1, nullptr};
    ASSERT_EQ(CreateFromData(&id, 2, 1, data), 0);
    const std::string file = TempPath("plugin_saved.ksps");
    const struct {
        uint32_t format;
        int error;
        uint32_t flags; // of the request
    } cases[] = {
        {1000, 0, PLUGINSAVE_ALPHA},          // the format takes alpha
        {1001, 0, 0},                         // true colour without alpha
        {1002, 0, PLUGINSAVE_TRANSPARENTPEN}, // palette data only: quantised, alpha 0 a transparent pen
        {1005, ERR_UNKNOWNIMGOUT, 0},         // no saver knows it
    };
    for (const auto &c : cases) {
        // Without this, a save that wrote nothing would go unnoticed, since the file of the round
        // before would be read again.
        std::remove(file.c_str());
        ASSERT_EQ(Save(1, file, c.format), c.error) << c.format;
        if (c.error) continue;
        savedfile s{};
        ASSERT_TRUE(ReadSaved(file, &s)) << c.format;
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.width, 2u);
        // Save passes no quality of 90, so the value is filled in on the way to the saver.
        EXPECT_EQ(s.quality, 90u);
        EXPECT_EQ(s.flags, c.flags);
        if (c.format == 1002) {
            EXPECT_EQ(s.palettedata, 1u);
            EXPECT_EQ(s.colours, 256u);
            // A pen is one byte, so 256 entries keep the lookup below inside the palette.
            ASSERT_EQ(s.palette.size(), 256u);
            // Goes through the palette because the pen number is up to the quantiser. The entry
            // must be 0x445566, whichever pen was chosen.
            EXPECT_EQ(s.palette[s.rows[1]] & 0xFFFFFF, argb[1] & 0xFFFFFF) << "the opaque pixel's pen";
            continue;
        }
        // Two pixels of four bytes each, without padding.
        EXPECT_EQ(s.bytesperrow, 8u);
        EXPECT_EQ(s.palettedata, 0u);
        // Format 1001 gets the same words as 1000, with 0x80 still in the top byte; the difference
        // between the two requests is in the flags alone.
        EXPECT_EQ(Word(s.rows, 0), argb[0]);
        EXPECT_EQ(Word(s.rows, 4), argb[1]);
    }
    // A palette brush goes as pens with its palette and transparent pen to a saver of palette data,
    // and as ARGB to one of true colour.
    uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // The brush is 3 x 1 with a stride of 3, so the first three pens are its pixels and the other
    // three lie outside it.
    const uint8_t pens[] = {1, 2, 3, 0, 9, 9};
    brushimagedatainfo pal{};
    pal.pixels = pens, pal.stride = 3, pal.flags = BRUSHDATA_PALETTE | BRUSHDATA_TRANSPARENT;
    // Depth 2 allows the pens 0 to 3, and pen 3, the blue one, is the transparent pen.
    pal.transparent = 3, pal.depth = 2, pal.palette = palette;
    ksidinfo palid{2, nullptr};
    ASSERT_EQ(CreateFromData(&palid, 3, 1, pal), 0);
    ASSERT_EQ(Save(2, file, 1002), 0);
    savedfile s{};
    ASSERT_TRUE(ReadSaved(file, &s));
    EXPECT_EQ(s.palettedata, 1u);
    // Two bits give four colours, yet the palette that arrives still has all 256 entries.
    EXPECT_EQ(s.colours, 4u);
    EXPECT_EQ(s.transparentpen, 3u);
    EXPECT_EQ(s.flags, uint32_t(PLUGINSAVE_TRANSPARENTPEN));
    // The row may be longer than the three pens, so the comparison below takes just the first
    // three bytes.
    ASSERT_GE(s.rows.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(s.rows.begin(), s.rows.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(s.palette.size(), 256u);
    EXPECT_EQ(s.palette[2], 0x00FF00u);
    ASSERT_EQ(Save(2, file, 1001), 0);
    ASSERT_TRUE(ReadSaved(file, &s));
    EXPECT_EQ(s.palettedata, 0u);
    // Pen 1 is 0xFF0000 in the palette and becomes an opaque ARGB word.
    EXPECT_EQ(Word(s.rows, 0), 0xFFFF0000u);
    // Byte 8 is the third pixel, which has pen 3. Its colour is not compared, just its top byte.
    EXPECT_EQ(Word(s.rows, 8) >> 24, 0u) << "the transparent pen has alpha 0";
}

// A vector image's renderer: a raster of the asked size.
int RenderVector(void *, const double *, bitmapinfo **rgb, bitmapinfo **alpha, int32_t *width,
                 int32_t *height) {
    *rgb = CreateRGBBitmap(uint32_t(*width), uint32_t(*height), 0, nullptr);
    *alpha = nullptr;
    // The size is taken as asked and the transformation is ignored. No alpha plane is offered.
    return *rgb ? 0 : ERR_BITMAP;
}

TEST_F(PicturePlugins, BrushesFromPluginImageData) {
    // Two rows of four words for pictures three pixels wide, so words 3 and 7 belong to no pixel
    // and the second row begins at word 4.
    const uint32_t argb[] = {0xFF0000FF, 0x00FF0000, 0xFF00FF00, 0, 0xFF123456, 0xFFFF0000, 0xFFABCDEF, 0};
    const struct {
        const char *name;
        // The rows below fill this struct by position, so a member added in its middle would shift
        // their values without an error from the compiler wherever the types still fit.
        brushimagedatainfo data;
        int32_t width, height;
        int error;
        // This and the two members after it are read for successful rows only; failing rows carry
        // zeros.
        uint32_t depth;
        bool mask, alpha;
    } cases[] = {
        {"argb",
         {argb, 4, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         3,
         2,
         0,
         24,
         false,
         false},
        {"alpha",
         {argb, 4, 0, BRUSHDATA_ALPHA, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         3,
         2,
         0,
         32,
         false,
         true},
        {"key",
         {argb, 4, 0xFF0000, BRUSHDATA_TRANSPARENT, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         3,
         2,
         0,
         32,
         true,
         false},
        {"blank", {}, 5, 4, 0, 24, false, false},
        {"stride",
         {argb, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         3,
         2,
         ERR_WRONGUSAGE,
         0,
         false,
         false},
        {"empty",
         {argb, 4, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         0,
         2,
         ERR_BADDIMENSIONS,
         0,
         false,
         false},
        {"huge", {}, 40000, 2, ERR_BADDIMENSIONS, 0, false, false},
        {"depth",
         {argb, 4, 0, BRUSHDATA_PALETTE, 0, nullptr, nullptr, nullptr, nullptr, 9, 0, argb},
         3,
         2,
         ERR_WRONGUSAGE,
         0,
         false,
         false},
        {"nopalette",
         {argb, 4, 0, BRUSHDATA_PALETTE, 0, nullptr, nullptr, nullptr, nullptr, 8, 0, nullptr},
         3,
         2,
         ERR_WRONGUSAGE,
         0,
         false,
         false},
        {"vectorless",
         {nullptr, 0, 0, BRUSHDATA_VECTOR, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr},
         3,
         2,
         ERR_WRONGUSAGE,
         0,
         false,
         false},
    };
    for (const auto &c : cases) {
        // Brush 1 exists before every case: a numbered creation replaces it, a failing one has freed it.
        ASSERT_EQ(Call("CreateBrush",
                       [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 1), vm_PushNumber(S, 1); }),
                  0);
        // A fresh identifier for each round, because the slot gets a pointer to it and may change
        // it.
        ksidinfo id{1, nullptr};
        ASSERT_EQ(CreateFromData(&id, c.width, c.height, c.data), c.error) << c.name;
        brusharrayinfo *b = Find(1);
        if (c.error) {
            // The old brush 1 must be gone too: a refused creation does not leave it standing.
            EXPECT_EQ(b, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(b, nullptr) << c.name;
        EXPECT_EQ(b->width, c.width) << c.name;
        EXPECT_EQ(b->depth, c.depth) << c.name;
        EXPECT_EQ(b->mask != nullptr, c.mask) << c.name;
        EXPECT_EQ(b->alpha != nullptr, c.alpha) << c.name;
        const std::vector<uint32_t> pixels = Pixels(b);
        if (c.data.pixels) {
            // Pixels gives packed rows of three, so its index 3 is the first pixel of the second
            // row, which is word 4 of the source, 0x123456. Ignoring the stride would give word 3,
            // which is 0.
            EXPECT_EQ(pixels[3] & 0xFFFFFF, argb[4] & 0xFFFFFF) << c.name << ": the stride skips a word";
        } else {
            EXPECT_EQ(pixels, std::vector<uint32_t>(20, 0xFF000000)) << "a blank image starts black";
        }
    }

    // An identifier with a handle asks for an automatic one, written back.
    ksidinfo automatic{0, reinterpret_cast<void *>(1)};
    // The value 1 is just a marker that is not null; the slot has to replace it.
    ASSERT_EQ(CreateFromData(&automatic, 3, 2, cases[0].data), 0);
    EXPECT_NE(automatic.handle, reinterpret_cast<void *>(1));
    brusharrayinfo *b = nullptr;
    ASSERT_EQ(FindBrush(L, &automatic, &b, 0), 0);
    // An automatic handle is the address of the brush itself.
    EXPECT_EQ(b->header.id.handle, b);

    // A vector image keeps a callback picture, which copies share and outlive the original with.
    brushimagedatainfo vector{};
    // There are no pixels, but a renderer is set; the row "vectorless" above shows that the flag
    // alone is refused.
    vector.flags = BRUSHDATA_VECTOR;
    vector.transformrasters = RenderVector;
    ksidinfo vid{5, nullptr};
    ASSERT_EQ(CreateFromData(&vid, 8, 8, vector), 0);
    ASSERT_NE(Find(5), nullptr);
    EXPECT_EQ(Find(5)->kind, 1u);
    ASSERT_EQ(Call("CopyBrush", [](vmstateinfo *S) { vm_PushNumber(S, 5), vm_PushNumber(S, 6); }), 0);
    // Frees the original while its copy, brush 6, still uses the shared picture. The second call
    // must then find nothing, which shows that the first really removed number 5.
    EXPECT_EQ(GetPluginApi()->gfxbase->api_FreeBrush(L, &vid), 0);
    EXPECT_EQ(Find(6)->kind, 1u);
    EXPECT_EQ(GetPluginApi()->gfxbase->api_FreeBrush(L, &vid), ERR_FINDBRUSH);
}

} // namespace

// A loader list looks among loaded plugins: a plugin that the folder scan only listed (a "_" file)
// serves no list that names it; once required, the list that names it makes it join the chain.
TEST_F(PicturePlugins, AListedPluginServesNoLoaderListUntilItIsLoaded) {
    TempDir folder;
    const std::string target = folder / "_kspimageunder.ksp";
    TempDir::Write(target, TempDir::Read(PluginFile("_kspimageunder.ksp")));
    chmod(target.c_str(), 0755);
    // The folder holds this one file, so the scan can list nothing else.
    ASSERT_EQ(ScanPluginDirectory(folder.path().c_str(), nullptr, nullptr), 0);
    const std::string file = WriteKspImage("plugin_listed.kspi", 3, 2, kPicture);
    auto load = [&](const char *list) {
        pictureloadinfo r{};
        r.loader = list;
        return LoadPicture(file.c_str(), &r, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    // Being listed is not enough, even for a list with the exact name.
    EXPECT_EQ(load("kspimageunder"), ERR_LOADPICTURE2);
    EXPECT_EQ(load("plugin"), ERR_LOADPICTURE2);
    // LoadPlugin is not used in this test: requiring the plugin by name has to be enough for the
    // loader list to find it.
    ASSERT_EQ(RequirePluginProtected(L, "kspimageunder", 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(load("kspimageunder"), 0);
}
