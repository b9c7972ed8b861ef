// The requester front ends: the seven modal requesters offered to scripts, plugins and the runtime
// itself (message, file, folder, string, list, font, colour). Each calls the platform's requester
// through a table that tests may replace; results come back in memory the caller owns.
#pragma once

#include "display/requesters/requesteradapter.h"
#include "platform/os/ksos_requesters.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

// The requester slots of the plugins' function table (install 1; their requesters run on L) and the
// requesters of the display modes that ask the user, or the stubs and the console back (0).
void InstallRequesterPluginFunctions(vmstateinfo *L, int install);

// The platform's requesters (ksos_*); tests install their own.
struct requesterplatforminfo {
    decltype(&ksos_SystemRequest) SystemRequest;
    decltype(&ksos_FileRequest) FileRequest;
    decltype(&ksos_PathRequest) PathRequest;
    decltype(&ksos_StringRequest) StringRequest;
    decltype(&ksos_ListRequest) ListRequest;
    decltype(&ksos_FontRequest) FontRequest;
    decltype(&ksos_ColorRequest) ColorRequest;
};
// NULL puts the platform's own back.
void SetRequesterPlatform(const requesterplatforminfo *table);

// caller: 1 for script commands, 0 for plugins, error reports and start-up.
int ShowSystemRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *buttons, int icon, int caller, int *result);
int ShowFileRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *pattern,
                      int mode, const char *path, const char *file, int caller, filerequestinfo *result);
int ShowPathRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int mode,
                      const char *path, int caller, char **out);
int ShowStringRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                        const char *text, int type, int maxlength, int password, int caller, char **out);
int ShowListRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *body,
                      const char *choices, int initial, int caller, int *result);
int ShowFontRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, const char *name,
                      int size, int caller, fontrequestinfo *result);
int ShowColorRequester(vmstateinfo *L, displayarrayinfo *display, const char *title, int32_t colour,
                       int caller, int32_t *out);
