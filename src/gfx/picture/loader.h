// Loader lists and picture loading. A loader list is a '|'-separated list of tokens tried in order:
// "inbuilt" (the program's own readers), "native" (the platform decoder), "plugin" (every acceptable
// plugin of the capability's chain) or one plugin's module name; keywords match without case over
// the token's length. LoadPicture walks the list until a loader reads the file, then scales the
// result, checks and extracts alpha and transparency, and hands out a picture handle.
#pragma once

#include "core/plugins/loaderchains.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/picture.h"

#include <cstdint>

constexpr const char *kDefaultLoaderList = "plugin|inbuilt|native";

// An iterator over one loader list.
struct loaderlistinfo {
    uint32_t capability;
    uint32_t callerflags; // picture loading and probing: 1; file opening: 2
    const char *cursor;
    char defaultlist[256];
    uint32_t done;
    uint32_t admitnamed;
    plugindescinfo *current; // after NextLoader returned LOADER_PLUGIN
    char token[256];
    uint32_t inwalk; // the walk of a plugin token goes on at the next call
    loaderwalkinfo walk;
};

enum : int { LOADER_END = 0, LOADER_INBUILT = 1, LOADER_NATIVE_TOKEN = 2, LOADER_PLUGIN = 3 };

void InitLoaderList(loaderlistinfo *iterator, const char *list, uint32_t capability, uint32_t callerflags);
int NextLoader(loaderlistinfo *iterator);
// 1 for NULL, "", "default", "inbuilt" and "native" (without case).
int IsBuiltinLoaderName(const char *name);
// "inbuilt" for NULL, "native" for LOADER_NATIVE, else the plugin's module name.
const char *GetLoaderName(const plugindescinfo *loader);

// request may be NULL (all defaults); every out may be NULL. 0 or an error code (the error string
// is the file name where the message has "%s").
int LoadPicture(const char *file, pictureloadinfo *request, pictureinfo **picture, int32_t *width,
                int32_t *height, int32_t *rowlength, int32_t *vector);
// 1 when some loader of the list recognised the file (format, size, depth, alpha and transparency
// filled), else 0. *format is preset by the caller.
int ProbePicture(const char *file, const char *loaders, const char *adapters, int32_t *vector,
                 uint32_t *format, uint32_t *width, uint32_t *height, uint32_t *depth, uint32_t *alpha,
                 uint32_t *transparency);
