// SDL, opened on first use. Linking it into the player would load some fifty shared libraries (the
// window systems', the sound servers', their codecs) at every start, which costs more than many an
// applet's whole run; an applet that computes, or whose displays stay hidden, never needs them. So
// the back end reaches SDL through this table, filled once by dlopen when the application or the
// joysticks come up. ksos_sdl.h redirects every SDL name the back end calls to it.
#pragma once

#include <SDL.h>
#include <SDL_shape.h>

// SDL_syswm.h brings the window systems' headers and their macros; the one function of it that
// the table holds is declared here as it declares it.
struct SDL_SysWMinfo;
extern "C" DECLSPEC SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window *window, SDL_SysWMinfo *info);

// The SDL functions the back end calls, each under its own name.
struct sdlapi {
#define KS_SDL_FUNCTION(name) decltype(&::name) name;
#include "platform/linux/ksos_sdlapi.inc"
#undef KS_SDL_FUNCTION
};

namespace kslinux {

// The table; its entries are null until OpenSdl has succeeded.
extern sdlapi sdl;

// Opens SDL's library (of the major version the player was built against) and fills the table:
// false when it cannot be opened or lacks a function. Thread-safe; the library stays open until the
// process ends.
bool OpenSdl();

} // namespace kslinux
