// The picture side: PNG and JPEG readers through LoadPicture, the header probe, loader lists, the
// platform decoder and the picture cache, on small files that the tests write themselves.
#include "picture_files.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "gfx/picture/cache.h"
#include "gfx/picture/decode.h"
#include "gfx/picture/loader.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

using namespace picturefiles;

namespace {

// Each test writes small files to temporary paths, runs them through the loader and checks error
// codes, sizes and pixels. Load passes its results into a loaded object, which owns the picture,
// palette and alpha plane until its destructor frees them, so the tests need no cleanup of their
// own for loads. Probe asks for the header facts alone, and several tests compare the two ways in.
// The last test works on the picture cache, which outlives single calls and is emptied by
// FreePictureCache at its end.
struct loaded {
    int error = 0;
    pictureinfo *picture = nullptr;
    int32_t width = 0, height = 0, rowlength = 0, vector = 0;
    pictureloadinfo request{};
    // Runs on early returns from a failed ASSERT too. After a failed load the picture is null
    // here, and the palette and alpha plane are still null unless the request asked for them.
    ~loaded() {
        ReleasePicture(picture);
        ksos_FreeMem(request.palette);
        DeleteAlphaBitmap(request.alphaplane);
    }
    // The row length counts pixels here, not bytes, so a row step is y * rowlength and never y *
    // width.
    uint32_t Pixel(int x, int y) const { return GetPicturePixels(picture)[y * rowlength + x]; }
    // In a pen picture each pixel is one byte and the row length counts bytes, so the same buffer
    // has to be indexed as bytes.
    uint8_t Pen(int x, int y) const {
        return reinterpret_cast<const uint8_t *>(GetPicturePixels(picture))[y * rowlength + x];
    }
};

// Sets only the flags and loader list, so a test that wants a size or scale fills those request
// fields before calling. Nothing here releases an earlier result, so use a fresh loaded for each
// call. A null list leaves the choice of loaders to LoadPicture.
void Load(loaded *l, const std::string &path, uint32_t flags = 0, const char *loaders = nullptr) {
    l->request.flags = flags;
    l->request.loader = loaders;
    l->error =
        LoadPicture(path.c_str(), &l->request, &l->picture, &l->width, &l->height, &l->rowlength, &l->vector);
}

struct probed {
    int found;
    uint32_t format = IMGFMT_UNKNOWN, width = 0, height = 0, depth = 0, alpha = 0, transparency = 0;
    int32_t vector = 0;
};

probed Probe(const std::string &path, const char *loaders) {
    // The braces zero found as well, the one field without a default value of its own.
    probed p{};
    p.found = ProbePicture(path.c_str(), loaders, nullptr, &p.vector, &p.format, &p.width, &p.height,
                           &p.depth, &p.alpha, &p.transparency);
    return p;
}

// Three bytes a pixel, rows from the top, each value cut to its low 8 bits. For x = 5, y = 1 red
// is 312 - 256 = 56, green is 101 ^ 5 = 96 (the product is taken before the xor) and blue is 5.
std::vector<uint8_t> RgbSamples(int w, int h) {
    std::vector<uint8_t> s;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            s.insert(s.end(), {uint8_t(x * 61 + y * 7), uint8_t(y * 101 ^ x), uint8_t(x * y)});
    return s;
}

// JPEG colours come back within a few steps of what went in.
bool Near(uint32_t a, uint32_t b, int tolerance = 12) {
    // Compares the three low bytes one by one and leaves the top byte out, so 0xFFFFFFFF and
    // 0x00FFFFFF count as equal.
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((a >> shift) & 255) - int((b >> shift) & 255);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

TEST(PictureJpeg, OrientationTurnsThePictureUpright) {
    // A 4 x 2 grey picture, white only at the top left; orientation 6 shows it as 2 x 4 with that
    // pixel at the top right.
    jpegrecipe s{4, 2, false, false, 6, std::vector<uint8_t>(4 * 2 * 3, 0)};
    // The first three samples are the red, green and blue of the stored pixel (0, 0); all others
    // stay black.
    s.samples[0] = s.samples[1] = s.samples[2] = 255;
    const std::string path = TempPath("orient6.jpg");
    ASSERT_TRUE(WriteJpegFile(path, s));
    loaded l;
    Load(&l, path, 0, "inbuilt");
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.width, 2);
    EXPECT_EQ(l.height, 4);
    // The wide tolerance of 60 is needed because one white pixel beside black ones is a hard edge,
    // which JPEG's block transform smears over its neighbours.
    EXPECT_TRUE(Near(l.Pixel(1, 0), 0xFFFFFF, 60)) << std::hex << l.Pixel(1, 0);
    // The stored top row becomes the right column, so these are the stored pixels (1, 0) to (3,
    // 0).
    for (int y = 1; y < 4; y++)
        EXPECT_TRUE(Near(l.Pixel(1, y), 0, 60)) << y << std::hex << " " << l.Pixel(1, y);
    EXPECT_TRUE(Near(l.Pixel(0, 0), 0, 60)) << std::hex << l.Pixel(0, 0);

    // The header probe agrees on the turned size.
    probed p = Probe(path, "inbuilt");
    ASSERT_EQ(p.found, 1);
    EXPECT_EQ(p.format, IMGFMT_JPEG);
    EXPECT_EQ(p.width, 2u);
    EXPECT_EQ(p.height, 4u);
}

TEST(PictureJpeg, CmykIsInvertedOnlyWithTheAdobeMarker) {
    // libjpeg writes CMYK samples as given; the Adobe marker says they are stored inverted, so the
    // same samples read as K = 0xC0 without it and as full ink with it.
    const struct {
        bool adobe;
        // Cyan, magenta and yellow are 0 and K is 0xC0. Read as given, each channel is 255 - 0xC0
        // = 0x3F. Read as inverted, the three colours become 255, which leaves black whatever K
        // turns into.
        uint32_t expected;
    } cases[] = {{false, 0x3F3F3F}, {true, 0x000000}};
    for (const auto &c : cases) {
        jpegrecipe s{8, 8, true, c.adobe, 0, std::vector<uint8_t>(8 * 8 * 4, 0)};
        // Four samples make a pixel and K is the last of them, hence i + 3.
        for (size_t i = 0; i < s.samples.size(); i += 4) s.samples[i + 3] = 0xC0; // K only
        const std::string path = TempPath(c.adobe ? "cmyk_adobe.jpg" : "cmyk.jpg");
        ASSERT_TRUE(WriteJpegFile(path, s));
        loaded l;
        Load(&l, path, 0, "inbuilt");
        ASSERT_EQ(l.error, 0);
        EXPECT_TRUE(Near(l.Pixel(3, 3), c.expected, 6)) << c.adobe << " " << std::hex << l.Pixel(3, 3);
    }
}

TEST(PictureJpeg, ATruncatedFileStillLoadsAndAnEmptyOneDoesNot) {
    jpegrecipe s{64, 64, false, false, 0, RgbSamples(64, 64)};
    const std::string path = TempPath("whole.jpg");
    ASSERT_TRUE(WriteJpegFile(path, s));
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Dropping the last fifth cuts into the compressed picture data and loses the end marker,
    // while the size at the front survives. The checks below look only at the error code and
    // width, not at the pixels in the lost part.
    bytes.resize(bytes.size() * 4 / 5);
    const std::string cut = TempPath("cut.jpg");
    WriteBytes(cut, bytes);
    loaded l;
    Load(&l, cut, 0, "inbuilt");
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.width, 64);

    const std::string empty = TempPath("empty.jpg");
    // These two bytes are the JPEG start marker alone. No header with a size follows, so there is
    // nothing to build even a partial picture from.
    WriteBytes(empty, {0xFF, 0xD8});
    loaded e;
    Load(&e, empty, 0, "inbuilt");
    EXPECT_EQ(e.error, ERR_LOADPICTURE2);
}

TEST(PicturePng, FourBitGreyGivesThePenRamp) {
    // Two pens share a byte, the left one in the high half: 0x01 holds pens 0 and 1, 0x2F holds
    // pens 2 and 15.
    pngimage s{4, 1, PNG_COLOR_TYPE_GRAY, 4, {0x01, 0x2F}, {}, {}};
    const std::string path = TempPath("grey4.png");
    ASSERT_TRUE(WritePngFile(path, s));
    loaded l;
    Load(&l, path, LOADF_PALETTE | LOADF_WANTPALETTE, "inbuilt");
    ASSERT_EQ(l.error, 0);
    ASSERT_NE(l.request.palette, nullptr);
    // The factor 17 spreads 0 to 15 over 0 to 255, and 0x010101 copies it into all three channels:
    // pen 1 is 0x111111, pen 15 is 0xFFFFFF.
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(l.request.palette[i], i * 17 * 0x010101u) << i;
    // The depth reported is that of the file, although the loaded pens take a whole byte each.
    EXPECT_EQ(l.request.depth, 4u);
    EXPECT_EQ(l.Pen(0, 0), 0);
    EXPECT_EQ(l.Pen(1, 0), 1);
    EXPECT_EQ(l.Pen(2, 0), 2);
    EXPECT_EQ(l.Pen(3, 0), 15);
}

TEST(PicturePng, ColourTypesAndTransparency) {
    // All ten entries are the same colour, 0x0A141E, so a pixel that lost its transparency cannot
    // be told by colour, only by its top byte.
    std::vector<png_color> plte(10, png_color{10, 20, 30});
    // Entries 5 and 9 are fully transparent and the other eight opaque. The palettepen case uses
    // both and expects 5 as the one transparent pen; trnsalpha turns the same table into an alpha
    // channel, so no pen is reported and pen 5 becomes 0x000A141E.
    std::vector<uint8_t> trns = {255, 255, 255, 255, 255, 0, 255, 255, 255, 0};
    const struct {
        const char *name;
        pngimage image;
        uint32_t flags;
        int error;
        uint32_t depth, alpha;
        int32_t transparent;
        // A pen for the cases with LOADF_PALETTE, otherwise a 32-bit pixel with alpha on top. The
        // colour is not multiplied by alpha: 1, 2, 3 at alpha 128 stays 0x80010203.
        uint32_t firstpixel;
    } cases[] = {
        {"rgba",
         {2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 128, 4, 5, 6, 255}, {}, {}},
         LOADF_ALPHA | LOADF_HANDALPHA,
         0,
         32,
         1,
         -1,
         0x80010203},
        {"rgb", {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {}, {}}, 0, 0, 24, 0, -1, 0x00010203},
        {"rgbnoalpha",
         {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {}, {}},
         LOADF_ALPHA,
         ERR_NOALPHA,
         24,
         0,
         -1,
         0},
        {"rgbnotrns",
         {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {}, {}},
         LOADF_TRANSPARENCY,
         ERR_NOTRANSPARENCY,
         24,
         0,
         -1,
         0},
        {"palettepen",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {5, 9}, plte, trns},
         LOADF_PALETTE | LOADF_TRANSPARENCY,
         0,
         8,
         0,
         5,
         5},
        {"rgbpens",
         {1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}, {}, {}},
         LOADF_PALETTE,
         ERR_NOPALETTE,
         0,
         0,
         -1,
         0},
        {"grey16pens",
         {1, 1, PNG_COLOR_TYPE_GRAY, 16, {1, 2}, {}, {}},
         LOADF_PALETTE,
         ERR_NOPALETTE,
         0,
         0,
         -1,
         0},
        {"trnsalpha",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 8, {5, 0}, plte, trns},
         LOADF_TRANSPARENCY | LOADF_HANDALPHA,
         0,
         8,
         1,
         -1,
         0x000A141E},
    };
    for (const auto &c : cases) {
        const std::string path = TempPath(std::string(c.name) + ".png");
        ASSERT_TRUE(WritePngFile(path, c.image)) << c.name;
        loaded l;
        Load(&l, path, c.flags, "inbuilt");
        ASSERT_EQ(l.error, c.error) << c.name;
        // A refused load has no pixels to read, so the remaining columns of the error cases are
        // not compared.
        if (c.error) continue;
        EXPECT_EQ(l.request.depth, c.depth) << c.name;
        EXPECT_EQ(l.request.alpha, c.alpha) << c.name;
        EXPECT_EQ(l.request.transparentout, c.transparent) << c.name;
        if (c.flags & LOADF_PALETTE)
            EXPECT_EQ(l.Pen(0, 0), c.firstpixel) << c.name;
        else
            EXPECT_EQ(l.Pixel(0, 0), c.firstpixel) << c.name << std::hex << " " << l.Pixel(0, 0);
        // An alpha plane must come back only when LOADF_HANDALPHA was asked for and the picture
        // has alpha, as in rgba and trnsalpha, and must be null in the other cases.
        EXPECT_EQ(l.request.alphaplane != nullptr, (c.flags & LOADF_HANDALPHA) && c.alpha) << c.name;
    }
}

TEST(PictureLoader, SizesFromTheRequest) {
    const std::string path = TempPath("fifty.png");
    ASSERT_TRUE(WriteRgbaPng(path, 50, 10, std::vector<uint32_t>(500, 0xFF112233)));
    const struct {
        // Zero and -1 keep the picture's own size, other negative values are percentages and
        // positive ones are pixels. From 50 x 10, -50 gives a width of 25 and -200 a height of 20.
        // A scale of 0.01 would give 0.5 x 0.1, which is raised to 1 x 1.
        int32_t width, height;
        double scale;
        int32_t ew, eh;
    } cases[] = {
        {-1, 0, 0, 50, 10}, {-50, 0, 0, 25, 10}, {0, -200, 0, 50, 20}, {0, 0, 0.01, 1, 1}, {20, 5, 0, 20, 5}};
    for (const auto &c : cases) {
        loaded l;
        l.request.width = c.width, l.request.height = c.height, l.request.scale = c.scale;
        Load(&l, path);
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.width, c.ew) << c.width << " " << c.scale;
        EXPECT_EQ(l.height, c.eh) << c.height << " " << c.scale;
        EXPECT_EQ(l.request.width, c.ew);
        // The picture has one colour, so any way of scaling must return it exactly, and the last
        // pixel shows that the result is filled to its far corner.
        EXPECT_EQ(l.Pixel(l.width - 1, l.height - 1), 0xFF112233u);
    }
}

TEST(PictureLoader, MissingFilesAndUnknownFormats) {
    const std::string unknown = TempPath("unknown.bin");
    WriteBytes(unknown, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    const std::string bmp = TempPath("short.bmp");
    // Starts with the BMP signature but ends inside the header, so recognising the format must not
    // be enough to succeed.
    WriteBytes(bmp, {'B', 'M', 0});
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {TempPath("missing.png"), ERR_READFILE}, {unknown, ERR_LOADPICTURE2}, {bmp, ERR_LOADPICTURE2}};
    for (const auto &c : cases) {
        loaded l;
        Load(&l, c.path);
        EXPECT_EQ(l.error, c.error) << c.path;
        // The error text is the full path as passed in. It is read straight after the load, before
        // another call could set a different one.
        EXPECT_STREQ(GetErrorString(), c.path.c_str());
        EXPECT_EQ(l.picture, nullptr);
    }
}

TEST(PictureLoader, TokensOfTheLoaderList) {
    const struct {
        const char *list;
        // A token may be any leading part of a name, in any case, so "nat" and "n" both mean
        // native. An unknown name is passed over without ending the list, and an empty token
        // counts as inbuilt, so "|" with its two empty tokens gives inbuilt twice.
        std::vector<int> loaders;
    } cases[] = {
        {nullptr, {LOADER_INBUILT, LOADER_NATIVE_TOKEN}},
        {"default", {LOADER_INBUILT, LOADER_NATIVE_TOKEN}},
        {"nat", {LOADER_NATIVE_TOKEN}},
        {"NATIVE|inbuilt", {LOADER_NATIVE_TOKEN, LOADER_INBUILT}},
        {"in|nosuchplugin|n", {LOADER_INBUILT, LOADER_NATIVE_TOKEN}},
        {"|", {LOADER_INBUILT, LOADER_INBUILT}},
    };
    for (const auto &c : cases) {
        loaderlistinfo it;
        InitLoaderList(&it, c.list, PLUGINCAPS_IMAGE, 1);
        std::vector<int> got;
        for (int k; (k = NextLoader(&it)) != LOADER_END;) got.push_back(k);
        EXPECT_EQ(got, c.loaders) << (c.list ? c.list : "NULL");
    }
    EXPECT_STREQ(GetLoaderName(nullptr), "inbuilt");
    EXPECT_STREQ(GetLoaderName(LOADER_NATIVE), "native");
    EXPECT_EQ(IsBuiltinLoaderName("Native"), 1);
    EXPECT_EQ(IsBuiltinLoaderName("svgimage"), 0);
}

TEST(PictureLoader, NativeDecodesWhatTheInbuiltLoaderDoesNotKnow) {
    // The top row is red and green, the bottom row blue and white, so the corners read below
    // differ in every row and column order.
    std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const std::string path = TempPath("tiny.tif");
    WriteBytes(path, MakeTiff(2, 2, rgb));
    loaded inbuilt;
    Load(&inbuilt, path, 0, "inbuilt");
    EXPECT_EQ(inbuilt.error, ERR_LOADPICTURE2);
    // The cast is needed because a braced list must have one element type, and a bare nullptr
    // would have another. The null list succeeds because the native loader follows once the
    // inbuilt one has refused the file.
    for (const char *list : {"nat", "NATIVE", static_cast<const char *>(nullptr)}) {
        loaded l;
        Load(&l, path, 0, list);
        ASSERT_EQ(l.error, 0) << (list ? list : "default");
        EXPECT_EQ(l.request.loaderused, LOADER_NATIVE);
        EXPECT_EQ(l.width, 2);
        EXPECT_EQ(l.Pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(l.Pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu);
    }
    // The header probe knows the TIFF's size without decoding it.
    probed p = Probe(path, "inbuilt");
    ASSERT_EQ(p.found, 1);
    EXPECT_EQ(p.format, IMGFMT_TIFF);
    EXPECT_EQ(p.depth, 24u);

    // A PNG through the platform decoder keeps its alpha.
    const std::string png = TempPath("native.png");
    ASSERT_TRUE(WriteRgbaPng(png, 2, 1, {0x80102030, 0xFF405060}));
    loaded n;
    Load(&n, png, LOADF_ALPHA | LOADF_HANDALPHA, "native");
    ASSERT_EQ(n.error, 0);
    // An exact match shows that the colour is not left multiplied by alpha; that would have given
    // about 0x80081018.
    EXPECT_EQ(n.Pixel(0, 0), 0x80102030u);
    EXPECT_NE(n.request.alphaplane, nullptr);
}

// Files whose length fields point anywhere end with the unknown-format code, never a crash.
TEST(PictureProbe, HostileLengthsEndWithAnError) {
    std::vector<uint8_t> pngbig = {0x89, 'P', 'N', 'G', 13, 10,   26,   10,   0,    0,   0,   13,  'I', 'H',
                                   'D',  'R', 0,   0,   0,  4,    0,    0,    0,    4,   8,   3,   0,   0,
                                   0,    0,   0,   0,   0,  0xFF, 0xFF, 0xFF, 0xF0, 'P', 'L', 'T', 'E'};
    std::vector<uint8_t> jpegshort = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0};
    std::vector<uint8_t> jpegexif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x16, 'E',  'x',  'i',  'f', 0, 0, 'I',
                                     'I',  0x2A, 0,    0xF0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0,   0, 0, 0};
    std::vector<uint8_t> tiffcount = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 1, 3, 0};
    std::vector<uint8_t> gifzero = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0};
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        // The expected result of the header probe alone. pngbig passes it with 0, as its damage
        // sits in the PLTE length after the header, but the full load below must still fail.
        int probe;
    } cases[] = {{"pngbig.png", pngbig, 0},
                 {"jpegshort.jpg", jpegshort, ERR_LOADPICTURE2},
                 {"jpegexif.jpg", jpegexif, ERR_LOADPICTURE2},
                 {"tiffcount.tif", tiffcount, ERR_LOADPICTURE2},
                 {"gifzero.gif", gifzero, ERR_LOADPICTURE2}};
    for (const auto &c : cases) {
        const std::string path = TempPath(c.name);
        WriteBytes(path, c.bytes);
        filestreaminfo *stream = OpenFileStream(path.c_str(), FSMODE_READ, nullptr);
        ASSERT_NE(stream, nullptr);
        // Only the orientation has a starting value. The others may stay unset after a failed
        // probe, so nothing below reads them.
        uint32_t kind, w, h, depth, alpha, transparency, orientation = 0;
        EXPECT_EQ(ProbeImageHeader(stream, &kind, &w, &h, &depth, &alpha, &transparency, &orientation),
                  c.probe)
            << c.name;
        CloseFileStream(stream);
        loaded l;
        Load(&l, path);
        EXPECT_NE(l.error, 0) << c.name;
    }
}

TEST(PictureCache, NamesMatchWithoutCase) {
    pictureinfo *picture = CreateBlankPicture(2, 2);
    ASSERT_NE(picture, nullptr);
    bitmapinfo *alpha = CreateAlphaBitmap(2, 2, 1, nullptr, 0);
    cachedpictureinfo entry{};
    entry.width = entry.height = entry.rowlength = 2;
    entry.picture = picture;
    entry.alpha = alpha;
    entry.transparent = 0xFFFFFFFF;
    ASSERT_EQ(AddCachedPicture("Pics/Logo.PNG", &entry), 0);
    cachedpictureinfo noalpha = entry;
    noalpha.alpha = nullptr;
    ASSERT_EQ(AddCachedPicture("plain", &noalpha), 0);
    ReleasePicture(picture); // the cache keeps its own reference
    // The lookup below still finds an alpha bitmap after this, so an entry must not depend on the
    // one the caller passed in.
    DeleteAlphaBitmap(alpha);

    cachedpictureinfo found{};
    ASSERT_EQ(FindCachedPicture("pics/logo.png", 1, &found), 0);
    EXPECT_EQ(found.picture, picture);
    EXPECT_NE(found.alpha, nullptr);
    EXPECT_EQ(found.width, 2);
    // A successful lookup hands the caller a picture reference and an alpha bitmap, and both have
    // to be given back here.
    ReleasePicture(found.picture);
    DeleteAlphaBitmap(found.alpha);
    // The entry exists but has no alpha, and the 1 asks for one, so this counts as a miss.
    EXPECT_EQ(FindCachedPicture("plain", 1, &found), ERR_CACHEERROR);
    EXPECT_EQ(FindCachedPicture("missing", 0, &found), ERR_CACHEERROR);
    FreePictureCache();
    // Asks without the alpha demand, so the miss can come only from the emptied cache.
    EXPECT_EQ(FindCachedPicture("plain", 0, &found), ERR_CACHEERROR);
}

} // namespace
