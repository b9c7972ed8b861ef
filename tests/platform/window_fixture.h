// A display window of the platform layer with its events recorded: the input links of the fixture
// keep every posted platform event (payloads copied), every key-state and button change, and count
// quit requests; the window shows a small bitmap in pixel format 10.
#pragma once

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_sdl.h"

struct postedevent {
    uint32_t type, v1, v2, v3;
    std::string payload = {}; // drops: the whole block up to and with its final zero byte
};

struct windowrecorder {
    std::vector<postedevent> events;
    std::vector<std::pair<uint32_t, int>> keys; // index, pressed
    int buttons[4] = {0, 0, 0, 0};
    int moves = 0;
    int active = -1;
    int closehandler = 0;
    int quitrequests = 0;
    int abortflag = 0;
    int videoframes = 0;
    int resizes = 0;
};

inline windowrecorder g_rec;

inline std::string DropBlock(const char *p) {
    std::string block;
    while (*p) {
        block += p;
        block += '\0';
        p += std::strlen(p) + 1;
    }
    return block + '\0';
}

inline int RecordPost(displayarrayinfo *, uint32_t type, uint32_t v1, uint32_t v2, uint32_t v3,
                      void *payload) {
    postedevent e{type, v1, v2, v3, payload ? DropBlock(static_cast<const char *>(payload)) : ""};
    g_rec.events.push_back(e);
    ksos_FreeMem(payload);
    return 1;
}

class WindowTest : public ::testing::Test {
protected:
    displaywindowinfo *win = nullptr;
    osbitmapinfo *bitmap = nullptr;

    static void SetButton(displayarrayinfo *, int button, int held) { g_rec.buttons[button] = held; }
    static void SetKey(displayarrayinfo *, uint32_t index, int pressed) {
        g_rec.keys.emplace_back(index, pressed);
    }
    static void Moved(displayarrayinfo *, const ksos_timeval *) { g_rec.moves++; }
    static void SetActive(displayarrayinfo *, int active) { g_rec.active = active; }
    static int HasClose(displayarrayinfo *) { return g_rec.closehandler; }
    static void SetAbort() { g_rec.abortflag = 1; }
    static int GetAbort() { return g_rec.abortflag; }
    static int PostQuit() {
        g_rec.quitrequests++;
        g_rec.abortflag = 1;
        return 1;
    }
    static void VideoFrames(vmstateinfo *) { g_rec.videoframes++; }
    static int Resize(vmstateinfo *, displayarrayinfo *, int32_t, int32_t) {
        g_rec.resizes++;
        return 0;
    }

    // The pump's driver comes from the environment (the dummy one under `make test`).
    void SetUp() override {
        g_rec = windowrecorder{};
        ASSERT_EQ(ksos_InitPlatform(), 0);
        ksos_pumplinks pump{SetAbort, GetAbort, PostQuit};
        ksos_SetPumpLinks(&pump);
        ksos_inputlinks input{RecordPost, SetButton, SetKey, Moved, SetActive, HasClose};
        ksos_SetInputLinks(&input);
        ksos_displaylinks display{};
        display.drawvideoframes = VideoFrames;
        display.resize = Resize;
        ksos_SetDisplayLinks(&display);
        ASSERT_EQ(ksos_InitApplication(nullptr), 0);
        ASSERT_EQ(ksos_AllocWindowRecord(nullptr, reinterpret_cast<displayarrayinfo *>(0x1), &win), 0);
    }

    void TearDown() override {
        ksos_FreeWindowRecord(win);
        if (bitmap) ksos_FreeBitMap(bitmap);
        kslinux::SetBackingScaleOverride(0);
        ksos_SetInputLinks(nullptr);
        ksos_SetDisplayLinks(nullptr);
        ksos_SetPumpLinks(nullptr);
        ksos_CleanupCocoa();
        ksos_SetDisplayPixelFormat(KSOS_PIXFMT_UNSET);
    }

    // A bitmap in pixel format 10 filled by fill(x, y) -> 0xAARRGGBB.
    template <typename Fill>
    osbitmapinfo *MakeBitmap(uint32_t w, uint32_t h, Fill fill) {
        ksos_SetDisplayPixelFormat(10);
        osbitmapinfo *b = ksos_AllocBitMap(w, h, 0, nullptr, nullptr, nullptr);
        for (uint32_t y = 0; y < h; y++) {
            auto *row = reinterpret_cast<uint32_t *>(b->pixels + y * b->bytesperrow);
            for (uint32_t x = 0; x < w; x++) row[x] = fill(x, y);
        }
        return b;
    }

    void Open(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags = KSOS_WF_BORDERLESS) {
        bitmap = MakeBitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                            [](uint32_t x, uint32_t y) { return 0xFF000000u | (x << 16) | (y << 8); });
        win->x = x, win->y = y, win->width = w, win->height = h;
        win->flags = flags;
        win->title = "Kestrelle test";
        win->bitmap = bitmap;
        ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
        ksos_PumpEvents(nullptr); // what opening the window made SDL say
        g_rec.events.clear();
        g_rec.keys.clear();
    }

    SDL_Window *Sdl() const { return win->sys->window; }
    uint32_t Id() const { return win->sys->windowid; }
};
