// The table of runtime functions handed to every plugin.
#pragma once

#include "core/plugins/pluginabi.h"

const pluginapiinfo *GetPluginApi();
// The same table as it is before any layer filled a slot: the core's functions and the failure
// stubs. A layer's cleanup puts the slots it filled back from here.
const pluginapiinfo *GetPluginApiDefaults();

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
