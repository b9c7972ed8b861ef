// Video bitmaps kept in a display adapter's own memory (tests/plugins/kspadapter.c): pixel arrays and
// pictures become video bitmaps with their transparency, refusals fall back or fail, read-backs come
// home with their alpha, the tag lists the adapter gets, the feature answers, and blits and the
// software transform through the adapter.
#include "display/adapterbitmaps.h"
#include "display/videobitmaps.h"
#include "display_adapter_fixture.h"
#include "gfx/adapterpixels.h"
#include "gfx/bitmap.h"
#include "gfx/drivers.h"
#include "gfx/picture/argb.h"
#include "gfx/transformbitmap.h"

#include <cmath>

namespace {

class VideoBitmapTest : public DisplayAdapterTest {
protected:
    void TearDown() override {
        for (bitmapinfo *b : made_) DeleteRGBBitmap(b);
        if (alpha_) DeleteAlphaBitmap(alpha_);
        DisplayAdapterTest::TearDown();
    }
    void InstallWith(uint32_t caps, uint32_t features = 0) {
        const plugintaginfo tags[] = {{3, 0, features}, {0, 0, 0}};
        ASSERT_EQ(InstallDisplayAdapter(adapter_, caps, tags), 0);
    }
    // The pixels of a video bitmap read back: colours and, when it has some, alpha.
    int ReadBack(bitmapinfo *video, std::vector<uint32_t> *colours, std::vector<uint8_t> *alphas) {
        bitmapinfo *rgb = CreateRGBBitmap(video->width, video->height, 0, nullptr);
        made_.push_back(rgb);
        if (alpha_) DeleteAlphaBitmap(alpha_), alpha_ = nullptr;
        const int w = int(video->width), h = int(video->height);
        if (int err = ReadAdapterBitmapPixels(video, rgb, w, h, &alpha_)) return err;
        uint32_t *argb = CopyBitmapRectToARGB(rgb, 0, 0, w, h);
        for (int i = 0; i < w * h; i++) colours->push_back(argb[i] & 0xFFFFFF);
        ksos_FreeMem(argb);
        uint8_t *pixels = nullptr;
        uint32_t bytesperrow = 0;
        if (alpha_ && LockPlanePixels(alpha_, &pixels, &bytesperrow, 0)) {
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) alphas->push_back(pixels[y * bytesperrow + x]);
        }
        return 0;
    }
    std::string Last(const std::string &operation) const {
        std::string last;
        for (const std::string &line : Trace())
            if (line.rfind(operation, 0) == 0) last = line;
        return last;
    }
    std::vector<bitmapinfo *> made_;
    bitmapinfo *alpha_ = nullptr;
};

const uint32_t kSquare[4] = {0xFF112233, 0x0000FF00, 0x80445566, 0xFF00FF00};

TEST_F(VideoBitmapTest, PixelArraysBecomeVideoBitmapsWithTheirTransparency) {
    const struct {
        const char *format;
        int32_t key;
        uint32_t flags;
        const char *call; // what the adapter is asked
        std::vector<uint8_t> alphas;
    } rows[] = {
        // The colour key: both green pixels (whatever their alpha) become clear, the rest opaque.
        {"10",
         0x00FF00,
         0,
         "AllocVideoBitMap 2x2 flags 0x9 tags 1 window 0 first ff112233",
         {255, 0, 255, 0}},
        {"12",
         0x00FF00,
         0,
         "AllocVideoBitMap 2x2 flags 0x9 tags 1 window 0 first ff112233",
         {255, 0, 255, 0}},
        // Pixels that carry their transparency are handed over unchanged.
        {"10", -1, 2, "AllocVideoBitMap 2x2 flags 0x9 tags 1 window 0 first ff112233", {255, 0, 128, 255}},
        {"12", -1, 4, "AllocVideoBitMap 2x2 flags 0x9 tags 1 window 0 first ff112233", {255, 0, 128, 255}},
        // Neither: opaque, and the adapter reads back no alpha.
        {"10", -1, 0, "AllocVideoBitMap 2x2 flags 0x8 tags 1 window 0 first ff112233", {}},
        {"12", -1, 1, "AllocVideoBitMap 2x2 flags 0x8 tags 1 window 0 first ff112233", {}},
    };
    InstallWith(0x10);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.flags));
        setenv("KSPADAPTER_FORMAT", row.format, 1);
        ClearTrace();
        bitmapinfo *video = nullptr;
        int fellback = -1;
        ASSERT_EQ(CreateVideoBitmapFromPixels(kSquare, row.key, 2, 2, 2, row.flags, nullptr, &video, nullptr,
                                              &fellback),
                  0);
        ASSERT_NE(video, nullptr);
        made_.push_back(video);
        EXPECT_EQ(fellback, 0);
        EXPECT_EQ(GetBitmapProperty(video, BMPROP_VIDEO), 1);
        EXPECT_EQ(GetBitmapProperty(video, BMPROP_VIDEOTRANSPARENCY), row.alphas.empty() ? 0 : 1);
        EXPECT_EQ(Last("AllocVideoBitMap"), row.call);
        std::vector<uint32_t> colours;
        std::vector<uint8_t> alphas;
        ASSERT_EQ(ReadBack(video, &colours, &alphas), 0);
        EXPECT_EQ(colours, (std::vector<uint32_t>{0x112233, 0x00FF00, 0x445566, 0x00FF00}));
        EXPECT_EQ(alphas, row.alphas);
    }
}

TEST_F(VideoBitmapTest, AnAlphaPlaneGoesIntoTheVideoBitmapAndLongRowsAreCopied) {
    InstallWith(0x10);
    // Rows of three pixels, of which the bitmap takes two; the plane's alpha replaces the pixels'.
    const uint32_t rows[6] = {0x00010203, 0x00040506, 0xDEADBEEF, 0x00070809, 0x000A0B0C, 0xDEADBEEF};
    const uint8_t planebytes[8] = {10, 20, 0, 0, 30, 40, 0, 0};
    bitmapinfo *plane = CreateAlphaBitmap(2, 2, 0, nullptr, 0);
    ASSERT_NE(plane, nullptr);
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(plane, &pixels, &bytesperrow, 1);
    ASSERT_NE(lock, 0u);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) pixels[y * bytesperrow + x] = planebytes[y * 4 + x];
    UnlockPlanePixels(lock);
    bitmapinfo *video = nullptr;
    int fellback = 0;
    ASSERT_EQ(CreateVideoBitmapFromPixels(rows, -1, 2, 2, 3, 0, nullptr, &video, &plane, &fellback), 0);
    made_.push_back(video);
    EXPECT_EQ(plane, nullptr); // taken over by the video bitmap
    std::vector<uint32_t> colours;
    std::vector<uint8_t> alphas;
    ASSERT_EQ(ReadBack(video, &colours, &alphas), 0);
    EXPECT_EQ(colours, (std::vector<uint32_t>{0x010203, 0x040506, 0x070809, 0x0A0B0C}));
    EXPECT_EQ(alphas, (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST_F(VideoBitmapTest, ARefusedAllocationFallsBackOnlyWhenTheAdapterSaysSo) {
    setenv("KSPADAPTER_REFUSE", "AllocVideoBitMap", 1);
    const struct {
        uint32_t caps;
        int error, fellback;
    } rows[] = {{0x10 | 0x4, 0, 1}, {0x10, ERR_BITMAP, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.caps);
        InstallWith(row.caps);
        bitmapinfo *video = nullptr;
        int fellback = -1;
        EXPECT_EQ(
            CreateVideoBitmapFromPixels(kSquare, 0x00FF00, 2, 2, 2, 0, nullptr, &video, nullptr, &fellback),
            row.error);
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(fellback, row.fellback);
    }
    // CreateBitmapFromPixels builds the ordinary bitmap with its mask after the fallback.
    InstallWith(0x10 | 0x4);
    bitmapinfo *rgb = nullptr, *mask = nullptr;
    ASSERT_EQ(CreateBitmapFromPixels(kSquare, 0x00FF00, 2, 2, 2, 0, &rgb, &mask, nullptr), 0);
    made_.push_back(rgb);
    EXPECT_EQ(GetBitmapProperty(rgb, BMPROP_VIDEO), 0);
    ASSERT_NE(mask, nullptr);
    DeleteMaskBitmap(mask);
}

TEST_F(VideoBitmapTest, ReadBackFailuresGiveTheirErrors) {
    InstallWith(0x10);
    bitmapinfo *video = nullptr;
    int fellback = 0;
    ASSERT_EQ(CreateVideoBitmapFromPixels(kSquare, 0x00FF00, 2, 2, 2, 0, nullptr, &video, nullptr, &fellback),
              0);
    made_.push_back(video);
    const struct {
        const char *readformat, *refuse;
        int error;
    } rows[] = {
        {"14", "", ERR_WRONGUSAGE},                        // alpha in a format without an alpha byte
        {nullptr, "ReadVideoPixels", ERR_READVIDEOPIXELS}, // no pixels
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.error);
        if (row.readformat)
            setenv("KSPADAPTER_READFORMAT", row.readformat, 1);
        else
            unsetenv("KSPADAPTER_READFORMAT");
        setenv("KSPADAPTER_REFUSE", row.refuse, 1);
        ClearTrace();
        std::vector<uint32_t> colours;
        std::vector<uint8_t> alphas;
        EXPECT_EQ(ReadBack(video, &colours, &alphas), row.error);
        EXPECT_EQ(alpha_, nullptr);
        // Every pixel array the adapter gave is handed back.
        const std::vector<std::string> trace = Trace();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "FreeVideoPixels"), row.refuse[0] ? 0 : 1);
    }
}

TEST_F(VideoBitmapTest, TheAdapterGetsItsTagListsInOrder) {
    displayarrayinfo *d = OpenDisplay1(0x10);
    bitmapinfo *picture = CreateRGBBitmap(2, 2, RGBBM_FOREIGN, const_cast<uint32_t *>(kSquare));
    ASSERT_NE(picture, nullptr);
    const struct {
        bool raw, display, scale, transform;
        const char *call;
    } rows[] = {
        {true, true, false, false, "AllocVideoBitMap 2x2 flags 0x8 tags 6,1 window 1 first ff112233"},
        // A picture over its own pixels hands them over as a callback picture's (flag 2).
        {false, false, false, false, "AllocVideoBitMap 2x2 flags 0xa tags 1 window 0 first ff112233"},
        {true, false, true, false, "AllocVideoBitMap 2x2 flags 0x8 tags 1,2,3,4 window 0 first ff112233"},
        {true, true, false, true, "AllocVideoBitMap 2x2 flags 0x8 tags 6,1,2,3,5,4 window 1 first ff112233"},
        // The scale flag wins over the transform flag.
        {true, false, true, true, "AllocVideoBitMap 2x2 flags 0x8 tags 1,2,3,4 window 0 first ff112233"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.call);
        videobitmaprequestinfo request{};
        request.source = row.raw ? static_cast<const void *>(kSquare) : picture;
        request.raw = row.raw ? 1 : 0;
        request.display = row.display ? d : nullptr;
        request.scale = row.scale, request.transform = row.transform;
        request.scaling[0] = 2, request.scaling[1] = 2, request.scaling[2] = 1;
        request.matrix[0] = request.matrix[3] = 1;
        ClearTrace();
        uint32_t transparent = 7;
        void *bitmap = AllocAdapterBitmap(2, 2, VIDEOBM_VIDEO, &transparent, &request);
        EXPECT_EQ(Last("AllocVideoBitMap"), row.call);
        EXPECT_EQ(bitmap == nullptr, row.transform && !row.scale); // the adapter refuses transforms
        EXPECT_EQ(transparent, 0u);
        if (bitmap) GetBitmapAdapter()->FreeVideoBitMap(bitmap);
    }
    DeleteRGBBitmap(picture);
}

TEST_F(VideoBitmapTest, FeatureAnswersComeFromTheAdaptersFlags) {
    const struct {
        uint32_t bit, caps, features;
    } rows[] = {
        {8, 0x10, 0}, {32, 0x2, 0},  {4, 0, 0x1},      {16, 0, 0x2},
        {64, 0, 0x4}, {128, 0, 0x8}, {0x200, 0, 0x10}, {0x400, 0, 0x20},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bit);
        InstallWith(row.caps, row.features);
        EXPECT_EQ(GetDisplayAdapterCaps(0xFFFFFFFFu), row.bit);
        EXPECT_EQ(GetDisplayAdapterCaps(~row.bit), 0u);
    }
    ASSERT_EQ(InstallDisplayAdapter(nullptr, 0, nullptr), 0);
    EXPECT_EQ(GetDisplayAdapterCaps(0xFFFFFFFFu), 0u);
    EXPECT_EQ(GetBitmapAdapter(), nullptr); // the bitmap hooks went with the adapter
}

TEST_F(VideoBitmapTest, BlitsAndTransformsOfVideoPicturesGoThroughTheAdapter) {
    InstallWith(0x10 | 0x4, 0x10); // the adapter is asked for transforms, and refuses them
    // A keyed 2x2 picture made the ordinary way becomes a video bitmap.
    bitmapinfo *video = nullptr, *mask = nullptr;
    ASSERT_EQ(CreateBitmapFromPixels(kSquare, 0x00FF00, 2, 2, 2, 0, &video, &mask, nullptr), 0);
    made_.push_back(video);
    EXPECT_EQ(mask, nullptr);
    ASSERT_EQ(GetBitmapProperty(video, BMPROP_VIDEO), 1);
    // Blitted onto white: the adapter draws it, the keyed pixels stay white.
    bitmapinfo *target = CreateRGBBitmap(2, 2, 0, nullptr);
    made_.push_back(target);
    const uint32_t white[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    ASSERT_EQ(WritePixelsToBitmap(white, 0, 0, 2, target, 0, 0, 2, 2), 0);
    ClearTrace();
    CopyBitmapRect(video, 0, 0, target, 0, 0, 2, 2);
    EXPECT_EQ(Last("BltBitMap"), "BltBitMap bitmap 0,0 0,0 2x2 flags 0x3 video 1 first ff112233");
    uint32_t *argb = CopyBitmapRectToARGB(target, 0, 0, 2, 2);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(argb, argb + 4),
              (std::vector<uint32_t>{0xFF112233, 0xFFFFFFFF, 0xFF445566, 0xFFFFFFFF}));
    ksos_FreeMem(argb);
    // Turned a quarter: the adapter gets the picture read back with the matrix and refuses, so the
    // pixels come back once more and turn here.
    ClearTrace();
    const matrix2dinfo quarter{0, 1, -1, 0};
    bitmapinfo *rgb = nullptr, *outmask = nullptr, *outalpha = nullptr, *chunky = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(TransformBitmapSet(video, nullptr, nullptr, nullptr, 0, 0, 2, 2, &quarter, 0, -1, nullptr, &rgb,
                                 &outmask, &outalpha, &chunky, &w, &h),
              0);
    made_.push_back(rgb);
    EXPECT_EQ(Last("ReadVideoPixels"), "ReadVideoPixels 2x2");
    EXPECT_EQ(Last("AllocVideoBitMap"),
              "AllocVideoBitMap 2x2 flags 0x9 tags 1,2,3,5,4 window 0 first ff112233");
    ASSERT_NE(outalpha, nullptr); // the key's transparency survives the turn
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(outalpha, &pixels, &bytesperrow, 0);
    ASSERT_NE(lock, 0u);
    EXPECT_EQ(int(pixels[0]) + pixels[1] + pixels[bytesperrow] + pixels[bytesperrow + 1], 2 * 255);
    UnlockPlanePixels(lock);
    DeleteAlphaBitmap(outalpha);
    if (outmask) DeleteMaskBitmap(outmask);
}

} // namespace
