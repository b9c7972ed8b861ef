// The plugin loader: opens one plugin file, lets the plugin fill its descriptor, checks its
// identity, the runtime version it needs and its capabilities, and binds the entry points of
// every capability it declares. The plugin manager (core/plugins/pluginmgr.h) decides when files load.
#pragma once

#include "core/plugins/pluginabi.h"
#include "core/plugins/plugincall.h"

#include <cstdint>

// One loaded plugin.
struct pluginhandleinfo {
    uint32_t capabilities; // copied from the descriptor after initialisation
    plugindescinfo *descriptor;
    oslibraryinfo *library;
};

// Loads the plugin file at path. 0 with the handle and its capabilities, or ERR_MEM, ERR_DLOPEN,
// ERR_LOADPLUGIN, ERR_NEWKSPLUGIN, ERR_PLUGINSYMBOL or ERR_PLUGINTYPE with the message's argument
// set. Nothing of a plugin that failed stays loaded.
int LoadPluginHandle(const char *path, uint32_t *capabilities, pluginhandleinfo **handle);
// Calls ClosePlugin, closes the library and frees the descriptor and the handle.
void UnloadPluginHandle(pluginhandleinfo *handle);
plugindescinfo *GetPluginDescriptor(pluginhandleinfo *handle);

// The table of runtime functions that the loader hands every plugin: start-up installs it (the
// table of core/plugins/pluginapi.h, which stands above the plugin manager and this loader) before
// any plugin loads. Until then a plugin does not load (ERR_LOADPLUGIN).
void SetPluginApiTable(const pluginapiinfo *api);
