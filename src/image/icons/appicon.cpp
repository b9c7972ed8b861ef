// The application icon: the images of the sizes 16 to 1024 that the applet gives (its icon block
// and its icon declaration), kept for the whole run; the largest of at most 256 x 256 is handed to
// the platform as every display window's icon (window managers scale it to what they show).
#include "image/icons/icon.h"

#include "platform/os/ksos.h"

#include <cstring>

const int32_t kAppIconSize[kAppIconSizes] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

namespace {

constexpr int32_t kLargestWindowIcon = 256;

iconlistimageinfo *g_appIcon = nullptr; // main thread: the application icon images

// Hands the largest normal image of at most 256 x 256 to the platform (none: no window icon).
void ShowAsWindowIcon() {
    const iconlistimageinfo *best = nullptr;
    for (const iconlistimageinfo *e = g_appIcon; e; e = e->next)
        if (!(e->flags & ICONLIST_SELECTED) && e->width <= kLargestWindowIcon &&
            (!best || e->width > best->width))
            best = e;
    if (best)
        ksos_SetWindowIconImage(static_cast<const uint32_t *>(best->pixels), best->width, best->height);
    else
        ksos_SetWindowIconImage(nullptr, 0, 0);
}

} // namespace

iconlistimageinfo *NewIconListEntry(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                                    uint32_t flags, int makeopaque) {
    auto *entry = static_cast<iconlistimageinfo *>(ksos_AllocMem(sizeof(iconlistimageinfo), 1));
    auto *pixels =
        entry ? static_cast<uint32_t *>(ksos_AllocMem(size_t(width) * size_t(height) * 4, 0)) : nullptr;
    if (!pixels) {
        ksos_FreeMem(entry);
        return nullptr;
    }
    bool opaque = true;
    for (int32_t y = 0; y < height; y++) {
        uint32_t *row = pixels + size_t(y) * width;
        std::memcpy(row, argb + size_t(y) * rowlength, size_t(width) * 4);
        for (int32_t x = 0; x < width; x++) {
            if (makeopaque) row[x] |= 0xFF000000u;
            opaque = opaque && (row[x] >> 24) == 0xFF;
        }
    }
    entry->pixels = pixels;
    entry->width = width, entry->height = height;
    entry->flags = flags | (opaque ? uint32_t{ICONLIST_OPAQUE} : 0u);
    entry->transparentpen = -1;
    entry->depth = 32;
    return entry;
}

void SetApplicationIconImages(iconlistimageinfo *list) {
    FreeIconImageList(g_appIcon);
    g_appIcon = list;
    ShowAsWindowIcon();
}

iconlistimageinfo *GetApplicationIconImages(void) {
    iconlistimageinfo *head = nullptr, **tail = &head;
    for (const iconlistimageinfo *e = g_appIcon; e; e = e->next) {
        *tail = NewIconListEntry(static_cast<const uint32_t *>(e->pixels), e->width, e->height, e->width,
                                 e->flags & (ICONLIST_STANDARD | ICONLIST_SELECTED), 0);
        if (!*tail) {
            FreeIconImageList(head);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return head;
}

void FreeApplicationIcon(void) { SetApplicationIconImages(nullptr); }
