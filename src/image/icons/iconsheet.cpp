// The icon sheet, the runtime's own icon file: a picture with an alpha channel whose first row
// carries a marker and whose further rows hold, from the smallest width to the largest, a header row
// (width, height, flags as 32-bit pixel words) and the rows of the normal image with the selected
// image to its right. Reading checks every header against the rows and columns the picture really
// has; writing builds the same layout for the PNG writer.
#include "image/icons/icon.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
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

int LoadIconImages(const char *file, const char *loaders, const char *adapters, iconimagenode **out) {
    *out = nullptr;
    loaderlistinfo it;
    InitLoaderList(&it, loaders, PLUGINCAPS_ICON, 1);
    for (int kind; (kind = NextLoader(&it)) != LOADER_END;) {
        // Icon plugins are not part of this build, and the platform has no icon reader: only the
        // inbuilt loader reads icons.
        if (kind == LOADER_INBUILT && LoadSheet(file, loaders, adapters, out)) return 0;
    }
    filestreaminfo *stream = OpenFileStream(file, FSMODE_READ | FSMODE_ADAPTERS, adapters);
    if (stream) CloseFileStream(stream);
    SetErrorString(file);
    return stream ? ERR_LOADICON : ERR_READFILE;
}
