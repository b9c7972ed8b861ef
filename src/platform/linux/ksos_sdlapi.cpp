/*
 * Loads SDL once for the process and publishes its functions in the shared table only when all
 * were found.
 */
#include "platform/linux/ksos_sdlapi.h"

#include <dlfcn.h>
#include <mutex>

sdlapi kslinux::sdl;

namespace {

bool g_opened = false;
std::once_flag g_once;

void Open() {
    void *handle = dlopen(KS_SONAME_SDL2, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    sdlapi api{};
    bool complete = true;
#define KS_SDL_FUNCTION(name)                                                                                \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));                                   \
    complete = complete && api.name;
#include "platform/linux/ksos_sdlapi.inc"
#undef KS_SDL_FUNCTION
    // One missing symbol rejects the whole library, and the table stays null. call_once never runs
    // Open again after it returns, so a failure is final.
    if (!complete) {
        dlclose(handle);
        return;
    }
    kslinux::sdl = api;
    g_opened = true;
}

} // namespace

bool kslinux::OpenSdl() {
    std::call_once(g_once, Open);
    return g_opened;
}
