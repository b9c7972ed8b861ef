// Display-adapter capability answers.
#include "display/adapterbitmaps.h"

#include "core/plugins/pluginabi.h"
#include "display/displaybridge.h"

namespace {

// Each feature bit and the adapter flag (F) or feature flag (E) that grants it.
struct capabilityrow {
    uint32_t bit;
    // Picks which of the caller's two flag words the row's flag is tested in.
    bool fromfeatures; // E, else F
    uint32_t flag;
};

const capabilityrow kCapabilities[] = {
    {ADAPTERCAP_VIDEOBITMAPS, false, 0x10},
    {ADAPTERCAP_32, false, 0x2},
    {ADAPTERCAP_4, true, 0x1},
    {ADAPTERCAP_16, true, 0x2},
    {ADAPTERCAP_64, true, 0x4},
    {ADAPTERCAP_128, true, 0x8},
    {ADAPTERCAP_512, true, 0x10},
    {ADAPTERCAP_1024, true, 0x20},
};

} // namespace

// A bit comes back only when it is requested and its row's flag is set; requested bits without a
// row are dropped. With adapter flags 0x12, feature flags 0x1 and a request of 8 | 4 | 16 the
// answer is 12: 8 from F 0x10, 4 from E 0x1, and nothing for 16, which needs E 0x2.
uint32_t MapDisplayAdapterCaps(uint32_t adapterflags, uint32_t featureflags, uint32_t requested) {
    uint32_t answer = 0;
    for (const capabilityrow &row : kCapabilities) {
        const uint32_t flags = row.fromfeatures ? featureflags : adapterflags;
        if ((requested & row.bit) && (flags & row.flag)) answer |= row.bit;
    }
    return answer;
}

uint32_t GetDisplayAdapterCaps(uint32_t requested) {
    const plugindescinfo *adapter = DisplayAdapterPlugin();
    if (!adapter) return 0;
    return MapDisplayAdapterCaps(adapter->displayflags, adapter->displayfeatures, requested);
}
