// The glue between the runtime's pixels and the bitmaps a display adapter keeps in its own memory:
// which of the optional features the active adapter supports.
#pragma once

#include <cstdint>

// The display feature bits an adapter may support.
enum : uint32_t {
    ADAPTERCAP_VIDEOBITMAPS = 8,
    ADAPTERCAP_4 = 4,
    ADAPTERCAP_16 = 16,
    ADAPTERCAP_32 = 32,
    ADAPTERCAP_64 = 64,
    ADAPTERCAP_128 = 128,
    ADAPTERCAP_512 = 0x200,
    ADAPTERCAP_1024 = 0x400,
};

// The requested feature bits that an adapter with these adapter flags (F) and feature flags (E)
// supports: 8 from F 0x10, 32 from F 0x2, and 4, 16, 64, 128, 0x200, 0x400 from E 0x1, 0x2, 0x4,
// 0x8, 0x10, 0x20.
uint32_t MapDisplayAdapterCaps(uint32_t adapterflags, uint32_t featureflags, uint32_t requested);
// The same for the active display adapter; 0 without one.
uint32_t GetDisplayAdapterCaps(uint32_t requested);
