// The display library registered in a virtual machine on the platform's current video driver (the
// dummy one under the test suite), with helpers that push option tables.
#pragma once

#include "display/display.h"
#include "display/displaylib.h"
#include "platform/linux/ksos_linux.h"
#include "vmlib_fixture.h"

#include <string>
#include <utility>
#include <vector>

// One option: a key with a number or a text value.
struct tagvalue {
    const char *key;
    double number;
    const char *text = nullptr;
};

inline void PushTags(vmstateinfo *S, const std::vector<tagvalue> &tags) {
    vm_NewTable(S);
    for (const tagvalue &t : tags) {
        vm_PushString(S, t.key);
        if (t.text)
            vm_PushString(S, t.text);
        else
            vm_PushNumber(S, t.number);
        vm_SetTable(S, -3);
    }
}

class DisplayLibTest : public VmLibraryTest {
protected:
    void SetUp() override {
        ASSERT_EQ(ksos_InitPlatform(), 0);
        OpenWith(InitDisplayLibrary);
    }
    void TearDown() override {
        FreeDisplayLibraryAtShutdown(L);
        Close();
    }

    int Create(int id, const std::vector<tagvalue> &tags = {}) {
        return Call("CreateDisplay", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            if (!tags.empty()) PushTags(S, tags);
        });
    }
    int WithId(const char *command, int id) {
        return Call(command, [&](vmstateinfo *S) { vm_PushNumber(S, id); });
    }
    displayarrayinfo *Display(int id) {
        displayarrayinfo *d = nullptr;
        return FindDisplay(ksidinfo{id, nullptr}, &d) == 0 ? d : nullptr;
    }
    // Opens display 1; false when this video driver has no full-screen modes.
    bool OpenFullScreen() {
        const int err = WithId("OpenDisplay", 1);
        if (err == ERR_SCREEN) return false;
        EXPECT_EQ(err, 0);
        return err == 0;
    }
    // The backdrop display of a full screen, or NULL.
    static displayarrayinfo *Backdrop() {
        for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
            if (d->backdrop) return d;
        return nullptr;
    }
    // A pixel (0xRRGGBB) of the display's own picture; 0xFFFFFFFF when it cannot be read.
    static uint32_t PixelOf(const displayarrayinfo *d, int x, int y) {
        bitmaplockinfo lock{};
        if (!LockBitmapPixels(d->bgpic->bitmaps.rgb, 0, &lock)) return 0xFFFFFFFFu;
        const uint32_t p = reinterpret_cast<const uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + x];
        UnlockBitmapPixels(&lock);
        return p & 0xFFFFFF;
    }
};
