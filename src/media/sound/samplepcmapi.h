// The plugin interface's access to sample data (its audio slots api_LoadSamplePCM and
// api_FreeSamplePCM): a plugin borrows a sample's PCM data, shared or as a private copy that is
// written back when it gives the data back.
#pragma once

#include "core/objects.h"

#include <cstdint>

// What the plugin receives.
struct pluginsamplepcminfo {
    void *data;
    uint32_t length; // bytes
    uint32_t frames;
    uint32_t channels; // 1 or 2
    uint32_t bits;     // 8 or 16
    uint32_t rate;
    uint32_t flags; // bit 0 big-endian, bit 1 signed
};
static_assert(sizeof(pluginsamplepcminfo) == 32);

// The sample's data (share 0: a private copy): a handle for FreeSamplePcmForPlugin, or NULL when
// the sample does not exist or there is no memory for the copy.
void *LoadSamplePcmForPlugin(const ksidinfo *sample, int share, void *ignored,
                             pluginsamplepcminfo *description);
// Gives the data back: a private copy replaces the sample's data, after every channel that plays the
// sample was stopped (the output must never read freed data); a sample freed meanwhile only loses
// the copy. Shared data are left alone.
void FreeSamplePcmForPlugin(void *handle);
// Puts the two functions above into the plugins' audio slots (on), or the failure stubs back.
void FillSoundPluginSlots(bool on);
