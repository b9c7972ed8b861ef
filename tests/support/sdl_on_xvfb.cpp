// SDL in the test program on the private X server (see sdl_on_xvfb.h).
#include "support/sdl_on_xvfb.h"

// D-Bus, which SDL's X11 driver opens for input methods, keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace xvfb {

std::unique_ptr<scopedenv> PointSdlAt(const server &s) {
    return std::make_unique<scopedenv>(s.SdlVariables());
}

} // namespace xvfb
