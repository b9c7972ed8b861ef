// The requester front ends: the seven modal requesters offered to scripts, plugins and the runtime
// itself (message, file, folder, string, list, font, colour). Each calls the platform's requester
// through a table that tests may replace; results come back in memory the caller owns.
#pragma once

#include "platform/os/ksos_requesters.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;
struct plugindescinfo;

// The requester adapter's flags: which kinds the plugin implements, and whether it can be replaced.
enum : uint32_t {
    REQADAPTER_IRREPLACEABLE = 0x1,
    REQADAPTER_SYSTEM = 0x2,
    REQADAPTER_FILE = 0x4,
    REQADAPTER_PATH = 0x8,
    REQADAPTER_STRING = 0x10,
    REQADAPTER_LIST = 0x20,
    REQADAPTER_FONT = 0x40,
    REQADAPTER_COLOR = 0x80,
};

// SetRequesterAdapter of the plugin interface: only a plugin with the requester-adapter capability
// (else ERR_WRONGUSAGE), only while the applet's preprocessor commands run at start-up and never over
// an irreplaceable adapter (else ERR_SETADAPTER). A front end whose kind the flags name calls the
// adapter instead of the platform.
int SetRequesterAdapter(plugindescinfo *plugin, uint32_t flags);
// The same without the start-up check (tests); NULL removes the adapter.
void InstallRequesterAdapter(plugindescinfo *plugin, uint32_t flags);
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

// File requester result: the folder with its trailing '/', the names (each zero-terminated), their
// count, and 1 when confirmed (0 when cancelled).
typedef ksos_filerequestinfo filerequestinfo;

// Font requester result.
struct fontrequestinfo {
    char name[256];
    int32_t size, weight, slant;
    uint32_t underline, strikeout, bold, italic;
    uint32_t color;
};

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

// 1 when the pattern matches every file: empty, beginning with '*', or "#?".
int IsMatchAllPattern(const char *pattern);
