// The display and bgpic libraries in one machine on the dummy video driver, with helpers for
// BGPics built from generated bitmaps.
#pragma once

#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpiclib.h"
#include "display_fixture.h"

// BGPic id: 4x4 pixels of the colour whose alpha plane is 0 in the left half and 255 in the right
// half; *rgb receives its RGB bitmap when asked.
inline bgpicarrayinfo *MakeHalfAlphaBGPic(int32_t id, uint32_t color, bitmapinfo **rgb = nullptr) {
    bitmapinfo *pixels = CreateRGBBitmap(4, 4, 0, nullptr);
    bitmapinfo *alpha = CreateAlphaBitmap(4, 4, 1, nullptr, 0);
    if (!pixels || !alpha) return nullptr;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(pixels, 1, &lock)) return nullptr;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            reinterpret_cast<uint32_t *>(lock.pixels)[y * lock.rowlength + x] = 0xFF000000u | color;
    UnlockBitmapPixels(&lock);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t plane = LockPlanePixels(alpha, &bits, &bpr, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) bits[y * bpr + x] = x < 2 ? 0 : 255;
    UnlockPlanePixels(plane);
    newbgpicinfo request{};
    request.width = request.height = request.rowlength = 4;
    request.rgb = pixels, request.alpha = alpha, request.transparentpen = KS_NOPEN, request.depth = 32;
    ksidinfo bid{id, nullptr};
    bgpicarrayinfo *r = nullptr;
    if (NewBGPicRecord(&bid, &request, &r) != 0) return nullptr;
    if (rgb) *rgb = pixels;
    return r;
}

class BGPicTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitBGPicLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        FreeDisplayLibraryAtShutdown(L);
        FreeBGPicLibrary(L);
        Close();
    }

    static bgpicarrayinfo *BGPic(int id, uint32_t flags = 0) {
        bgpicarrayinfo *r = nullptr;
        return FindBGPic(nullptr, ksidinfo{id, nullptr}, &r, flags) == 0 ? r : nullptr;
    }
    int CreateBGPic(int id, int width, int height, uint32_t color = 0) {
        return Call("CreateBGPic", [=](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushNumber(S, width);
            vm_PushNumber(S, height);
            vm_PushNumber(S, color);
        });
    }
    // Display 1 (with layers when asked), opened and current.
    void OpenDisplay1(bool layers = false) {
        ASSERT_EQ(Create(1, layers ? std::vector<tagvalue>{{"layers", 1}} : std::vector<tagvalue>{}), 0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    }
    // Through ksos_BitMapPixels, which writes a fill that is still deferred first.
    static uint32_t Pixel(bitmapinfo *rgb, int x, int y) {
        auto *bm = static_cast<osbitmapinfo *>(rgb->raster);
        return reinterpret_cast<const uint32_t *>(ksos_BitMapPixels(bm) + size_t(y) * bm->bytesperrow)[x] &
               0xFFFFFF;
    }
    static void SetPixel(bitmapinfo *rgb, int x, int y, uint32_t color) {
        auto *bm = static_cast<osbitmapinfo *>(rgb->raster);
        reinterpret_cast<uint32_t *>(ksos_BitMapPixels(bm) + size_t(y) * bm->bytesperrow)[x] =
            0xFF000000u | color;
    }
};
