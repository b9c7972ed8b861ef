// The icon sheet, the runtime's own icon file: a picture with an alpha channel whose first row
// carries a marker and whose further rows hold, from the smallest width to the largest, a header row
// (width, height, flags as 32-bit pixel words) and the rows of the normal image with the selected
// image to its right. Reading checks every header against the rows and columns the picture really
// has; writing builds the same layout for the PNG writer.
#include "image/icons/icon.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/plugincall.h"
#include "gfx/picture/loader.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The marker's three pixels: alpha 0, their red, green and blue bytes spelling the name.
constexpr uint32_t kMarker[3] = {0x004B4553, 0x00545245, 0x004C4C45}; // "KES", "TRE", "LLE"

constexpr uint32_t kSheetSelected = 1;
constexpr uint32_t kSheetStandard = 4;

bool HasMarker(const uint32_t *row) {
    for (int i = 0; i < 3; i++)
        if (row[i] != kMarker[i]) return false;
    return true;
}

// A copy of the rectangle (x, y, width, height) of the sheet, rows packed; NULL without memory.
uint32_t *CutRect(const uint32_t *argb, int32_t rowlength, int32_t x, int32_t y, int32_t width,
                  int32_t height) {
    auto *copy = static_cast<uint32_t *>(ksos_AllocMem(size_t(width) * size_t(height) * 4, 0));
    if (!copy) return nullptr;
    for (int32_t r = 0; r < height; r++)
        std::memcpy(copy + size_t(r) * width, argb + size_t(y + r) * rowlength + x, size_t(width) * 4);
    return copy;
}

// One image of the sheet whose header row is at y: 1 and the image, 0 when the header breaks the
// layout (a width not above the last, a selected image beyond the picture, more rows than left).
int CutImage(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength, int32_t y,
             int32_t lastwidth, iconimagenode **out) {
    const uint32_t *header = argb + size_t(y) * rowlength;
    const uint32_t w = header[0], h = header[1], flags = header[2];
    const bool selected = flags & kSheetSelected;
    const uint32_t rowsleft = uint32_t(height - y - 1);
    if (w < 1 || w <= uint32_t(lastwidth) || w > uint32_t(width) ||
        (selected && 2 * uint64_t(w) > uint32_t(width)))
        return 0;
    if (h < 1 || h > rowsleft) return 0;
    auto *image = static_cast<iconimagenode *>(ksos_AllocMem(sizeof(iconimagenode), 1));
    if (!image) return 0;
    image->width = int32_t(w), image->height = int32_t(h);
    image->standard = (flags & kSheetStandard) ? 1 : 0;
    image->normal = {CutRect(argb, rowlength, 0, y + 1, int32_t(w), int32_t(h)), 32, nullptr, -1};
    image->selected = {nullptr, 0, nullptr, -1};
    if (selected)
        image->selected = {CutRect(argb, rowlength, int32_t(w), y + 1, int32_t(w), int32_t(h)), 32, nullptr,
                           -1};
    if (!image->normal.pixels || (selected && !image->selected.pixels)) {
        FreeIconImage(image);
        return 0;
    }
    *out = image;
    return 1;
}

void PutRect(uint32_t *sheet, int32_t sheetwidth, int32_t x, int32_t y, const uint32_t *pixels, int32_t width,
             int32_t height) {
    for (int32_t r = 0; r < height; r++)
        std::memcpy(sheet + size_t(y + r) * sheetwidth + x, pixels + size_t(r) * width, size_t(width) * 4);
}

} // namespace

int ParseIconSheet(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                   iconimagenode **out) {
    *out = nullptr;
    if (!argb || width < 3 || height < 1 || rowlength < width || !HasMarker(argb)) return 0;
    iconimagenode *list = nullptr, **tail = &list;
    int32_t y = 1, lastwidth = 0;
    while (y < height) {
        iconimagenode *image = nullptr;
        if (!CutImage(argb, width, height, rowlength, y, lastwidth, &image)) {
            FreeIconImages(list);
            return 0;
        }
        *tail = image;
        tail = &image->next;
        lastwidth = image->width;
        y += 1 + image->height;
    }
    if (!list) return 0;
    *out = list;
    return 1;
}

uint32_t *BuildIconSheet(const iconimagenode *list, int32_t *width, int32_t *height, int *error) {
    int64_t w = 3, h = 1;
    for (const iconimagenode *i = list; i; i = i->next) {
        if (i->picturebacked || i->normal.depth != 32 || i->normal.palette ||
            (i->selected.pixels && (i->selected.depth != 32 || i->selected.palette))) {
            *error = ERR_WRONGUSAGE;
            return nullptr;
        }
        const int64_t span = i->selected.pixels ? 2 * int64_t(i->width) : i->width;
        if (span > w) w = span;
        h += 1 + i->height;
    }
    if (w > 32767 || h > 1048576) {
        *error = ERR_MEM;
        return nullptr;
    }
    auto *sheet = static_cast<uint32_t *>(ksos_AllocMem(size_t(w) * size_t(h) * 4, 1));
    if (!sheet) {
        *error = ERR_MEM;
        return nullptr;
    }
    std::memcpy(sheet, kMarker, sizeof kMarker);
    int32_t y = 1;
    for (const iconimagenode *i = list; i; i = i->next) {
        uint32_t *header = sheet + size_t(y) * size_t(w);
        header[0] = uint32_t(i->width);
        header[1] = uint32_t(i->height);
        header[2] = (i->standard ? kSheetStandard : 0) | (i->selected.pixels ? kSheetSelected : 0);
        PutRect(sheet, int32_t(w), 0, y + 1, static_cast<const uint32_t *>(i->normal.pixels), i->width,
                i->height);
        if (i->selected.pixels)
            PutRect(sheet, int32_t(w), i->width, y + 1, static_cast<const uint32_t *>(i->selected.pixels),
                    i->width, i->height);
        y += 1 + i->height;
    }
    *width = int32_t(w), *height = int32_t(h);
    *error = 0;
    return sheet;
}

// The inbuilt loader: the file as a picture, cut as a sheet when it is one. 1 and the images, or 0.
static int LoadSheet(const char *file, const char *loaders, const char *adapters, iconimagenode **out) {
    pictureloadinfo request{};
    request.loader = loaders;
    request.adapter = adapters;
    pictureinfo *picture = nullptr;
    int32_t width = 0, height = 0, rowlength = 0, vector = 0;
    if (LoadPicture(file, &request, &picture, &width, &height, &rowlength, &vector) != 0) return 0;
    int ok = 0;
    if (!vector && request.alpha && !(request.flags & LOADF_PALETTE))
        ok = ParseIconSheet(GetPicturePixels(picture), width, height, rowlength, out);
    ReleasePicture(picture);
    return ok;
}

// ---- Icon plugins ----

namespace {

typedef void *(*pluginloadiconfunc)(const char *file, plugintaginfo *tags);
typedef iconlistimageinfo *(*plugingeticonimagesfunc)(void *handle);
typedef void (*pluginfreeiconfunc)(void *handle);

constexpr int kMaxPluginEntries = 1024;
constexpr int kMaxToolTypes = 255;
constexpr size_t kMaxToolTypeLength = 1023;

bool ValidEntry(const iconlistimageinfo *e) {
    const bool pens = e->depth >= 1 && e->depth <= 8;
    return e->pixels && e->width >= 1 && e->height >= 1 && e->width <= 32767 && e->height <= 32767 &&
           (pens || e->depth == 32) && (!pens || e->palette);
}

// A copy of an entry's pixels (and palette) into a slot; false without memory.
bool CopyEntry(const iconlistimageinfo *e, iconslotinfo *slot) {
    const bool pens = e->depth <= 8;
    const size_t bytes = size_t(e->width) * size_t(e->height) * (pens ? 1 : 4);
    *slot = iconslotinfo{ksos_AllocMem(bytes, 0), e->depth, nullptr, pens ? e->transparentpen : -1};
    if (!slot->pixels) return false;
    std::memcpy(slot->pixels, e->pixels, bytes);
    if (pens) {
        if (!(slot->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0)))) return false;
        std::memcpy(slot->palette, e->palette, 1024);
    }
    return true;
}

// The images of a plugin's list, each entry with flag 2 the selected image of the one before it.
// False (nothing made) when the list does not hold together.
bool ImagesFromList(const iconlistimageinfo *list, iconimagenode **out) {
    iconimagenode *head = nullptr, *last = nullptr;
    int count = 0;
    for (const iconlistimageinfo *e = list; e; e = e->next) {
        bool ok = ++count <= kMaxPluginEntries && ValidEntry(e);
        if (ok && (e->flags & ICONLIST_SELECTED) && last && !last->selected.pixels) {
            ok = e->width == last->width && e->height == last->height &&
                 (e->depth > 8) == (last->normal.depth > 8) && CopyEntry(e, &last->selected);
            if (ok) continue;
        }
        auto *image = ok ? static_cast<iconimagenode *>(ksos_AllocMem(sizeof(iconimagenode), 1)) : nullptr;
        if (image) {
            image->selected = iconslotinfo{nullptr, 0, nullptr, -1};
            image->width = e->width, image->height = e->height;
            image->standard = (e->flags & ICONLIST_STANDARD) ? 1 : 0;
            ok = CopyEntry(e, &image->normal) && InsertIconImage(&head, image, nullptr) == 0;
            if (!ok) FreeIconImage(image);
        }
        if (!image || !ok) {
            FreeIconImages(head);
            return false;
        }
        last = image;
    }
    *out = head;
    return head != nullptr;
}

char *CopyText(const char *text) {
    const size_t length = strnlen(text, kMaxToolTypeLength);
    auto *copy = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (copy) std::memcpy(copy, text, length), copy[length] = 0;
    return copy;
}

// The default tool and tool types that the plugin reported become copies of our own; false
// without memory (nothing is left then).
bool OwnProperties(iconpropsinfo *props) {
    const char *tool = props->defaulttool;
    char **types = props->tooltypes;
    props->defaulttool = nullptr, props->tooltypes = nullptr;
    props->viewall &= 1;
    if (tool && !(props->defaulttool = CopyText(tool))) return false;
    if (!types) return true;
    int count = 0;
    while (count < kMaxToolTypes && types[count]) count++;
    props->tooltypes = static_cast<char **>(ksos_AllocMem(sizeof(char *) * size_t(count + 1), 1));
    bool ok = props->tooltypes != nullptr;
    for (int i = 0; ok && i < count; i++) ok = (props->tooltypes[i] = CopyText(types[i])) != nullptr;
    if (!ok) FreeIconProperties(props);
    return ok;
}

// An icon plugin's turn: 1 and the images (and properties) when it read the file, else 0.
int LoadWithPlugin(plugindescinfo *d, const char *file, const char *adapters, iconimagenode **out,
                   iconpropsinfo *props) {
    if (!d->LoadIcon || !d->GetIconImages || !d->FreeIcon) return 0;
    plugintaginfo tags[3] = {};
    int n = 0;
    iconpropsinfo reported{};
    tags[n++] = {2, 0, uint64_t(reinterpret_cast<uintptr_t>(&reported))};
    if (adapters && *adapters) tags[n++] = {1, 0, uint64_t(reinterpret_cast<uintptr_t>(adapters))};
    void *handle = CallPluginEntry(d, SlotAs<pluginloadiconfunc>(d->LoadIcon), file, tags);
    if (!handle) return 0;
    const iconlistimageinfo *list =
        CallPluginEntry(d, SlotAs<plugingeticonimagesfunc>(d->GetIconImages), handle);
    int ok = list && ImagesFromList(list, out) ? 1 : 0;
    if (ok && !OwnProperties(&reported)) {
        FreeIconImages(*out);
        *out = nullptr;
        ok = 0;
    }
    CallPluginEntry(d, SlotAs<pluginfreeiconfunc>(d->FreeIcon), handle);
    if (!ok) return 0;
    if (props)
        *props = reported;
    else
        FreeIconProperties(&reported);
    return 1;
}

} // namespace

int LoadIconImages(const char *file, const char *loaders, const char *adapters, iconimagenode **out,
                   iconpropsinfo *props, plugindescinfo **plugin) {
    *out = nullptr;
    if (props) *props = iconpropsinfo{};
    if (plugin) *plugin = nullptr;
    loaderlistinfo it;
    InitLoaderList(&it, loaders, PLUGINCAPS_ICON, 1);
    for (int kind; (kind = NextLoader(&it)) != LOADER_END;) {
        // The platform has no icon reader: "native" is skipped.
        if (kind == LOADER_INBUILT && LoadSheet(file, loaders, adapters, out)) return 0;
        if (kind == LOADER_PLUGIN && it.current && LoadWithPlugin(it.current, file, adapters, out, props)) {
            if (plugin) *plugin = it.current;
            return 0;
        }
    }
    filestreaminfo *stream = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS, adapters);
    if (stream) CloseFileStream(stream);
    SetErrorString(file);
    return stream ? ERR_LOADICON : ERR_READFILE;
}
