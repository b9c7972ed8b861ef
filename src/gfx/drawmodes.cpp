// The palette-drawing settings and the graphics library's runtime attributes as the drivers read them.
#include "gfx/drawmodes.h"

#include "core/attrs.h"

namespace {

int32_t Attribute(int tag, int32_t fallback) {
    int value = fallback;
    const rtattrquery query[] = {{tag, &value}, {0, nullptr}};
    GetRuntimeAttrs(nullptr, query);
    return value;
}

} // namespace

drawmodesinfo &DrawModes(void) {
    static drawmodesinfo modes;
    return modes;
}

int32_t GetAlphaIntensitySetting(void) { return Attribute(RTATTR_ALPHAINTENSITY, 128); }
uint32_t GetMaskModeSetting(void) { return static_cast<uint32_t>(Attribute(RTATTR_MASKMODE, 0)); }
