// The fixture of the window tests whose SDL runs in the test program itself: Base (a platform
// window, a display library in a machine, ...) is set up with SDL's X11 driver pointed at a private X
// server (see xvfb.h), and taken down before the server goes and the environment comes back.
#pragma once

#include "support/xvfb.h"

#include <memory>

namespace xvfb {
// Points SDL at the server until the object goes.
std::unique_ptr<scopedenv> PointSdlAt(const server &s);
} // namespace xvfb

template <class Base>
class SdlOnXvfb : public Base {
protected:
    void SetUp() override {
        if (!xvfb::StartForTest(&xserver)) return;
        sdl = xvfb::PointSdlAt(xserver);
        Base::SetUp();
    }
    void TearDown() override {
        if (!sdl) return;
        Base::TearDown();
        sdl.reset();
        xserver.Stop();
    }

    xvfb::server xserver;
    std::unique_ptr<xvfb::scopedenv> sdl;
};
