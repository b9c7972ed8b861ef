// The table of runtime functions handed to every plugin.
#pragma once

#include "core/plugins/pluginabi.h"

#include <cstring>

const pluginapiinfo *GetPluginApi();
// The same table as it is before any layer filled a slot: the core's functions and the failure
// stubs. A layer's cleanup puts the slots it filled back from here.
const pluginapiinfo *GetPluginApiDefaults();
// How api_RuntimeTags' tag 35 reads the graphics library's frame-rate limit (NULL: unanswered).
void SetPluginFrameLimitReader(uint32_t (*reader)(void));

// The sub-tables whose slots the layers above core fill at their init (and put back at their
// cleanup): the picture, brush and display layers the graphics one, the text layer the Unicode
// one, the libraries their services.
pluginsysbase *GetPluginSysBase();
plugindosbase *GetPluginDosBase();
plugingfxbase *GetPluginGfxBase();
pluginaudiobase *GetPluginAudioBase();
pluginrequesterbase *GetPluginRequesterBase();
pluginfontbase *GetPluginFontBase();
pluginfreetypebase *GetPluginFreeTypeBase();
plugindefaultfontbase *GetPluginDefaultFontBase();
pluginutilitybase *GetPluginUtilityBase();
pluginunicodebase *GetPluginUnicodeBase();
pluginlocalebase *GetPluginLocaleBase();

// A function as the untyped slot that a sub-table keeps it in.
template <typename F>
void *PluginSlot(F *function) {
    void *slot;
    static_assert(sizeof slot == sizeof function);
    memcpy(&slot, &function, sizeof slot);
    return slot;
}

// One untyped slot of a sub-table that a layer fills, and the layer's function for it.
template <typename T>
struct pluginslotfill {
    void *T::*slot;
    void *function;
};

// Puts the layer's functions into their slots (on), or the defaults back.
template <typename T, size_t N>
void FillPluginSlots(T *table, const T *defaults, const pluginslotfill<T> (&fills)[N], bool on) {
    for (const pluginslotfill<T> &fill : fills) table->*fill.slot = on ? fill.function : defaults->*fill.slot;
}
