// A recording fake of the display layer's calls that the central blit makes: it fills the display
// links with recorders, owns one display view, and can report shown sprites over one rectangle.
#pragma once

#include "gfx/blitdisplay.h"
#include "gfx/clipregion.h"

#include <string>
#include <utility>
#include <vector>

struct fakecall {
    std::string name; // "FlushDisplayRequest", "BltToDisplay", "RedrawDisplayRect", "PresentDisplay"
    displayblitrequest request{};
    int32_t x = 0, y = 0, width = 0, height = 0, mode = -1;
};

// The graphics library's mask mode and alpha intensity as the runtime attributes answer them while
// a FakeDisplay exists (the handler is installed once per test program).
struct fakeattributes {
    int maskmode = 0;
    int alphaintensity = 128;
};
fakeattributes &FakeAttributes();

class FakeDisplay {
public:
    blitdisplayinfo view{};
    std::vector<fakecall> calls;
    bool current = true; // CurrentDisplay answers the view
    bool sprite = false; // a shown sprite covers spriterect
    int32_t spriterect[4] = {0, 0, 0, 0};
    int spritequeries = 0;
    // Clip-region bookkeeping of the display layer.
    clipregionarrayinfo *targetregion = nullptr;
    int32_t cursor[4] = {-1, -1, -1, -1}; // x, y, left margin, right margin
    bool layershows = false;              // a layer shows every region
    // (region, copy) for every copy-on-write step, in order.
    std::vector<std::pair<clipregionarrayinfo *, clipregionarrayinfo *>> layercopies;

    FakeDisplay();  // installs the links
    ~FakeDisplay(); // removes them
    FakeDisplay(const FakeDisplay &) = delete;
    FakeDisplay &operator=(const FakeDisplay &) = delete;

    std::vector<std::string> Names() const;
    int Count(const std::string &name) const;
};
