// The plugin loader: opens one plugin file, lets the plugin fill its descriptor, checks its
// identity, the runtime version it needs and its capabilities, and binds the entry points of
// every capability it declares. The plugin manager (core/pluginmgr.h) decides when files load.
#pragma once

#include "core/plugins/pluginabi.h"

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

// The plugin asked for the foreign calling convention: its entry points are called through the
// foreign-call gate, which calls nothing here.
bool IsForeignPlugin(const plugindescinfo *descriptor);

// The table of runtime functions handed to every plugin (core/pluginapi.cpp).
const pluginapiinfo *GetPluginApi();

#include <type_traits>

// Calls an entry point of a plugin: directly, or through the foreign-call gate for a plugin of the
// foreign calling convention (the gate calls nothing and the result is 0 or NULL).
template <typename R, typename... P, typename... A>
R CallPluginEntry(const plugindescinfo *descriptor, R (*fn)(P...), A... args) {
    if (IsForeignPlugin(descriptor)) {
        intptr_t result = ksos_CallForeignFunc(reinterpret_cast<void *>(fn), int(sizeof...(A)), args...);
        if constexpr (std::is_void_v<R>)
            return;
        else if constexpr (std::is_pointer_v<R>)
            return reinterpret_cast<R>(result);
        else
            return static_cast<R>(result);
    }
    return fn(static_cast<P>(args)...);
}
