// Icons: sets of images of several sizes for one program or document symbol, each with an optional
// image for the selected state and at most one marked as the standard size, together with the
// desktop properties of the icon (position, drawer window, stack size, default tool, tool types).
// This engine holds the icon record and its image list, the icon sheet (the runtime's own icon file:
// a picture with a marker in its first pixels), the image list handed to plugins and the platform,
// scaled images and the process-wide application icon.
#pragma once

#include "core/objects.h"
#include "core/plugins/pluginabi.h"
#include "gfx/picture/picture.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

struct plugindescinfo;
struct brusharrayinfo;

// One image slot of an icon size: ARGB words (depth 32) or one pen byte per pixel (depth 1-8), rows
// packed to the width; or, for a picture-backed size, a picture reference.
struct iconslotinfo {
    void *pixels;           // uint32_t * or uint8_t *, ksos_AllocMem; or pictureinfo *; NULL: empty slot
    uint32_t depth;         // 32, or 1..8
    uint32_t *palette;      // 256 entries 0xRRGGBB for depths up to 8, else NULL
    int32_t transparentpen; // -1 none
};

// One size of an icon.
struct iconimagenode {
    iconimagenode *next;
    uint32_t picturebacked; // the slots hold pictureinfo references of a vector picture
    int32_t width, height;
    uint32_t standard;
    iconslotinfo normal;
    iconslotinfo selected; // pixels NULL when there is no selected image
};

// One icon object.
struct iconarrayinfo {
    objectheaderinfo header; // type ICON, identifier, object data
    iconarrayinfo *next;
    iconimagenode *images; // sorted by width, then depth, ascending
    plugindescinfo *plugin;
    iconpropsinfo props; // default tool and tool types owned (ksos_AllocMem)
};

// Flags of iconlistimageinfo.
enum : uint32_t {
    ICONLIST_STANDARD = 1,
    ICONLIST_SELECTED = 2, // the selected image of the preceding entry
    ICONLIST_OPAQUE = 4,
    ICONLIST_OWNPALETTE = 8,
};

// GetScaledIconImage flags.
enum : uint32_t {
    ICONSCALE_SELECTED = 1,
    ICONSCALE_NEAREST = 2, // accept the nearest size unscaled
    ICONSCALE_EXACT = 4,   // the exact size only
    ICONSCALE_SMOOTH = 8,
};

// ---- The icon list ----

iconarrayinfo **IconListHead(void);
// 0 and *out, ERR_FINDICON (number as the error argument) or ERR_FINDARRAY (handle).
int FindIcon(const ksidinfo *id, iconarrayinfo **out);
// Unlinks and frees the icon; not found as FindIcon.
int FreeIconById(vmstateinfo *L, const ksidinfo *id);
void FreeAllIcons(vmstateinfo *L);
// Appends a new icon with these images (taken over, also on failure) and zero properties; its
// address becomes the handle of an automatic id (written back). 0 or ERR_MEM.
int AddIcon(ksidinfo *id, int automatic, iconimagenode *images, iconarrayinfo **out);

// ---- Images ----

void FreeIconImage(iconimagenode *image);
void FreeIconImages(iconimagenode *list);
// Inserts the image (taken over only on success) before the first image that is wider, or as wide
// and deeper. 0 and the 1-based position, or ERR_ICONVECTOR, ERR_ICONSIZE or ERR_ICONSTANDARD.
int InsertIconImage(iconimagenode **list, iconimagenode *image, int *position);
int CountIconImages(const iconimagenode *list);
// The image at a position from 1, or NULL when the list has none there.
iconimagenode *IconImageAt(iconimagenode *list, int32_t position);
// A slot from a brush: its vector picture (one more reference), an ARGB copy of an RGB brush, or a
// copy of its pens and palette. 0 or ERR_MEM; *picturebacked is set for a vector brush.
int BrushToIconImage(brusharrayinfo *brush, iconslotinfo *slot, uint32_t *picturebacked);
// Frees what the slot holds; it is left empty.
void ClearIconSlot(iconslotinfo *slot, uint32_t picturebacked);

// ---- The icon sheet ----

// Cuts a sheet (ARGB pixels with their alpha, rows of rowlength words) into images: 1 and the list,
// or 0 when the picture is not an icon sheet (nothing is made then).
int ParseIconSheet(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                   iconimagenode **out);
// Builds the sheet of the images (every one raw 32-bit without palette): a new width x height ARGB
// buffer, or NULL (ERR_WRONGUSAGE for other images, ERR_MEM) with *error set.
uint32_t *BuildIconSheet(const iconimagenode *list, int32_t *width, int32_t *height, int *error);
// Reads an icon file with the loader list with the icon capability ("inbuilt" reads icon sheets,
// icon plugins their formats): 0 and the images, with the plugin that read them (NULL: inbuilt) and
// the properties it reported (owned copies; zero for a sheet) where asked; ERR_LOADICON when the
// file opens but is no icon, else ERR_READFILE (the file name is the error argument of both).
int LoadIconImages(const char *file, const char *loaders, const char *adapters, iconimagenode **out,
                   iconpropsinfo *props, plugindescinfo **plugin);
// Frees the default tool and tool types of properties and clears them.
void FreeIconProperties(iconpropsinfo *props);

// ---- Image lists and scaled images ----

// A new list of the icon's images (palette images only with includepalette); NULL when it cannot
// be built or is empty.
iconlistimageinfo *BuildIconImageList(const iconarrayinfo *icon, int includepalette);
void FreeIconImageList(iconlistimageinfo *list);
// One 32-bit image of the icon at the scale of its standard (else first) size; the record has the
// list entry's layout, its next field unused. NULL when there is none.
iconlistimageinfo *GetScaledIconImage(const iconarrayinfo *icon, double scale, uint32_t flags);
void FreeScaledIconImage(iconlistimageinfo *image);

// ---- Tool types ----

struct tooltypeinfo {
    char key[1024];
    char value[1024];
    int enabled;
};
// Parses one tool-type string: "KEY=value", "KEY", "(KEY=value)" when disabled.
void ParseToolType(const char *text, tooltypeinfo *out);
// The tool-type string of a key and value: false when it would exceed 1023 characters.
bool FormatToolType(const char *key, const char *value, int enabled, char *buffer, size_t size);

// ---- The application icon ----

// The application icon's sizes: 16, 24, 32, 48, 64, 96, 128, 256, 512 and 1024 pixels square.
constexpr int kAppIconSizes = 10;
extern const int32_t kAppIconSize[kAppIconSizes];
// A new 32-bit list entry holding a packed copy of the pixels (rows of rowlength words), made
// opaque with makeopaque; NULL without memory.
iconlistimageinfo *NewIconListEntry(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                                    uint32_t flags, int makeopaque);
// The application icon images become this list (taken over); the largest normal image of at most
// 256 x 256 is handed to the platform as every display window's icon.
void SetApplicationIconImages(iconlistimageinfo *list);
// A new list of copies of the application icon images (NULL when there are none or without memory).
iconlistimageinfo *GetApplicationIconImages(void);
void FreeApplicationIcon(void);
