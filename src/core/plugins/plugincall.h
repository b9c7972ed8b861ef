// Calling a plugin's entry points: directly, or through the platform's foreign-call gate for a
// plugin of the foreign calling convention.
#pragma once

#include "core/plugins/pluginabi.h"
#include "platform/os/ksos.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The plugin asked for the foreign calling convention: its entry points are called through the
// foreign-call gate, which calls nothing here.
inline bool IsForeignPlugin(const plugindescinfo *descriptor) {
    return descriptor->callkind == PLUGIN_CALLKIND_FOREIGN;
}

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

// An entry-point slot of the descriptor as the function type its caller knows.
template <typename T, typename S>
T SlotAs(S slot) {
    T fn;
    static_assert(sizeof fn == sizeof slot);
    memcpy(&fn, &slot, sizeof fn);
    return fn;
}
