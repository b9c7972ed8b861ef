// The requester adapter's side of the front ends: a plugin that implements some of the seven kinds
// gets their calls with its tag lists, and its answers are copied into memory the caller owns.
#pragma once

#include "display/requesters/requestertypes.h"

struct displayarrayinfo;
struct plugindescinfo;

// SetRequesterAdapter of the plugin interface: only a plugin with the requester-adapter capability
// (else ERR_WRONGUSAGE), only while the applet's preprocessor commands run at start-up and never over
// an irreplaceable adapter (else ERR_SETADAPTER). A front end whose kind the flags name calls the
// adapter instead of the platform.
int SetRequesterAdapter(plugindescinfo *plugin, uint32_t flags);
// The same without the start-up check (tests); NULL removes the adapter.
void InstallRequesterAdapter(plugindescinfo *plugin, uint32_t flags);

// True when an installed adapter implements the kind (REQADAPTER_...).
bool RequesterAdapterTakes(uint32_t kind);

int AdapterSystemRequest(displayarrayinfo *display, const char *title, const char *body, const char *buttons,
                         int icon, int caller, int *result);
int AdapterFileRequest(displayarrayinfo *display, const char *title, const char *pattern, int mode,
                       const char *path, const char *file, int caller, filerequestinfo *result);
int AdapterPathRequest(displayarrayinfo *display, const char *title, int mode, const char *path, int caller,
                       char **out);
int AdapterStringRequest(displayarrayinfo *display, const char *title, const char *body, const char *text,
                         int type, int maxlength, int password, int caller, char **out);
int AdapterListRequest(displayarrayinfo *display, const char *title, const char *body, const char *choices,
                       int initial, int caller, int *result);
int AdapterFontRequest(displayarrayinfo *display, const char *title, const char *name, int size, int caller,
                       fontrequestinfo *result);
int AdapterColorRequest(displayarrayinfo *display, const char *title, int32_t colour, int caller,
                        int32_t *out);

// Reads an adapter's font answer "name|size|colour": the name cut to the record's 255 characters, and
// a missing size or colour left absent (0). Nothing is read past the text.
void ParseAdapterFontAnswer(const char *answer, fontrequestinfo *result);
