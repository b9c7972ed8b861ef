// The icon list, the images of an icon (their order, brushes as images, freeing), the image list
// handed to plugins and the platform, scaled images and tool-type strings.
#include "image/icons/icon.h"

#include "core/errors/errors.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/picture/argb.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

iconarrayinfo *g_icons = nullptr; // main thread: every icon, in creation order

// Pens take one byte per pixel at every depth up to 8, so a 32 x 32 slot needs 1024 bytes at depth
// 4 and 4096 at depth 32. The factors are widened to size_t first, which keeps the product out of
// int32_t arithmetic.
size_t SlotBytes(int32_t width, int32_t height, uint32_t depth) {
    return size_t(width) * size_t(height) * (depth > 8 ? 4u : 1u);
}

// The array must end with a NULL string, which is what stops the loop; the array itself goes last
// because the walk reads it.
void FreeStrings(char **strings) {
    if (!strings) return;
    for (char **s = strings; *s; s++) ksos_FreeMem(*s);
    ksos_FreeMem(strings);
}

// Both callers unlink the icon before they come here, so the global list never leads to a record
// that is being taken apart.
void FreeIconRecord(vmstateinfo *L, iconarrayinfo *icon) {
    FreeIconImages(icon->images);
    FreeIconProperties(&icon->props);
    FreeObjectDataList(L, icon->header.data);
    ksos_FreeMem(icon);
}

// Whether every alpha byte of the ARGB pixels is 0xFF.
bool Opaque(const uint32_t *argb, size_t count) {
    for (size_t i = 0; i < count; i++)
        if ((argb[i] >> 24) != 0xFF) return false;
    return true;
}

// One list entry for a slot of an image; NULL when out of memory or when rendering fails.
iconlistimageinfo *MakeEntry(const iconimagenode *image, const iconslotinfo &slot, uint32_t flags) {
    // The entry gets its own copies of pixels and palette, so the icon can be edited or freed
    // while somebody still holds the list.
    auto *entry = static_cast<iconlistimageinfo *>(ksos_AllocMem(sizeof(iconlistimageinfo), 1));
    if (!entry) return nullptr;
    entry->width = image->width, entry->height = image->height;
    entry->depth = image->picturebacked ? 32 : slot.depth;
    entry->transparentpen = image->picturebacked ? -1 : slot.transparentpen;
    entry->flags = flags;
    const size_t count = size_t(image->width) * size_t(image->height);
    if (image->picturebacked) {
        // The identity matrix draws the vector picture at the size stored with the image. The
        // rendered rows may be longer than the width, so they are copied one by one into a buffer
        // packed to the width, the layout that the other slots have too.
        const double identity[4] = {1, 0, 0, 1};
        uint32_t *rendered = nullptr;
        int32_t rowlength = 0;
        auto *picture = static_cast<pictureinfo *>(slot.pixels);
        auto *packed = static_cast<uint32_t *>(ksos_AllocMem(count * 4, 0));
        if (!packed || TransformPicture(picture, identity, 0, 0, image->width, image->height, -1, &rendered,
                                        nullptr, nullptr, nullptr, &rowlength) != 0) {
            ksos_FreeMem(packed);
            ksos_FreeMem(entry);
            return nullptr;
        }
        for (int32_t y = 0; y < image->height; y++)
            std::memcpy(packed + size_t(y) * image->width, rendered + size_t(y) * rowlength,
                        size_t(image->width) * 4);
        ksos_FreeMem(rendered);
        entry->pixels = packed;
    } else {
        const size_t bytes = SlotBytes(image->width, image->height, slot.depth);
        if (!(entry->pixels = ksos_AllocMem(bytes, 0))) {
            ksos_FreeMem(entry);
            return nullptr;
        }
        std::memcpy(entry->pixels, slot.pixels, bytes);
    }
    if (entry->depth > 8) {
        if (Opaque(static_cast<uint32_t *>(entry->pixels), count)) entry->flags |= ICONLIST_OPAQUE;
    } else {
        // Pens have no alpha to scan: such an image counts as opaque exactly when it has no
        // transparent pen.
        if (slot.transparentpen < 0) entry->flags |= ICONLIST_OPAQUE;
        if (slot.palette) {
            // 256 entries of 4 bytes make the 1024. ICONLIST_OWNPALETTE goes with this copy, since
            // FreeIconImageList frees a palette only when it finds that flag.
            entry->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
            if (!entry->palette) {
                ksos_FreeMem(entry->pixels);
                ksos_FreeMem(entry);
                return nullptr;
            }
            std::memcpy(entry->palette, slot.palette, 1024);
            entry->flags |= ICONLIST_OWNPALETTE;
        }
    }
    return entry;
}

} // namespace

void FreeIconProperties(iconpropsinfo *props) {
    ksos_FreeMem(props->defaulttool);
    FreeStrings(props->tooltypes);
    props->defaulttool = nullptr;
    props->tooltypes = nullptr;
}

// ---- The icon list ----

iconarrayinfo **IconListHead(void) { return &g_icons; }

int FindIcon(const ksidinfo *id, iconarrayinfo **out) {
    *out = nullptr;
    for (iconarrayinfo *icon = g_icons; icon; icon = icon->next)
        if (SameObjectId(icon->header.id, *id)) {
            *out = icon;
            return 0;
        }
    if (id->handle) return ERR_FINDARRAY;
    SetErrorNumber(id->number);
    return ERR_FINDICON;
}

int FreeIconById(vmstateinfo *L, const ksidinfo *id) {
    // Holding the address of the link rather than the icon lets the first icon and a later one be
    // unlinked by the same assignment.
    for (iconarrayinfo **link = &g_icons; *link; link = &(*link)->next) {
        if (!SameObjectId((*link)->header.id, *id)) continue;
        iconarrayinfo *icon = *link;
        *link = icon->next;
        FreeIconRecord(L, icon);
        return 0;
    }
    // Reached only when no icon matched, so this second search fails too; it is made for the error
    // code and error argument that FindIcon sets.
    iconarrayinfo *none = nullptr;
    return FindIcon(id, &none);
}

void FreeAllIcons(vmstateinfo *L) {
    // The head moves on before the icon is freed, so the list stays valid at every step.
    while (iconarrayinfo *icon = g_icons) {
        g_icons = icon->next;
        FreeIconRecord(L, icon);
    }
    FreeApplicationIcon();
}

// Numbers are not checked for duplicates here. CreateIcon and LoadIcon free the old icon of a
// number first; otherwise FindIcon would go on returning the older one, which stands nearer the
// head.
int AddIcon(ksidinfo *id, int automatic, iconimagenode *images, iconarrayinfo **out) {
    auto *icon = static_cast<iconarrayinfo *>(ksos_AllocMem(sizeof(iconarrayinfo), 1));
    if (!icon) {
        FreeIconImages(images);
        return ERR_MEM;
    }
    icon->header.type = KS_TYPE_ICON;
    // An automatic id consists of the record's own address, so it can be made only after the
    // allocation, and before the id is stored in the header.
    if (automatic) *id = ksidinfo{0, icon};
    icon->header.id = *id;
    icon->images = images;
    iconarrayinfo **tail = &g_icons;
    while (*tail) tail = &(*tail)->next;
    *tail = icon;
    if (out) *out = icon;
    return 0;
}

// ---- Images ----

void ClearIconSlot(iconslotinfo *slot, uint32_t picturebacked) {
    // One pointer field holds either a counted picture or a plain buffer. The flag passed in must
    // be the one that was produced together with this slot, or a buffer would be released as a
    // picture, or the other way round.
    if (picturebacked)
        ReleasePicture(static_cast<pictureinfo *>(slot->pixels));
    else
        ksos_FreeMem(slot->pixels);
    ksos_FreeMem(slot->palette);
    *slot = iconslotinfo{nullptr, 0, nullptr, -1};
}

// The image must already be out of its list, or the list must be going away as a whole, because no
// neighbour's link is corrected here.
void FreeIconImage(iconimagenode *image) {
    if (!image) return;
    ClearIconSlot(&image->normal, image->picturebacked);
    ClearIconSlot(&image->selected, image->picturebacked);
    ksos_FreeMem(image);
}

void FreeIconImages(iconimagenode *list) {
    while (list) {
        iconimagenode *next = list->next;
        FreeIconImage(list);
        list = next;
    }
}

int CountIconImages(const iconimagenode *list) {
    int count = 0;
    for (; list; list = list->next) count++;
    return count;
}

iconimagenode *IconImageAt(iconimagenode *list, int32_t position) {
    if (position < 1) return nullptr;
    for (int32_t i = 1; list && i < position; i++) list = list->next;
    return list;
}

int InsertIconImage(iconimagenode **list, iconimagenode *image, int *position) {
    // A vector picture can only be the sole image of an icon, so a second image is refused if
    // either side is a vector. This and the checks below come before any link changes, so a
    // refusal leaves the list as it was.
    if (*list && (image->picturebacked || (*list)->picturebacked)) return ERR_ICONVECTOR;
    for (const iconimagenode *i = *list; i; i = i->next) {
        // The same width and height may occur twice if the depths differ: a 32 x 32 image of depth
        // 8 can stand beside one of depth 32.
        if (i->width == image->width && i->height == image->height && i->normal.depth == image->normal.depth)
            return ERR_ICONSIZE;
        if (image->standard && i->standard) return ERR_ICONSTANDARD;
    }
    int place = 1;
    iconimagenode **link = list;
    // For widths 16, 32 and 64, a new image of width 48 passes 16 and 32 and stops at 64, so it
    // gets position 3. With equal width and depth but another height, the new image goes behind
    // the existing one.
    while (*link && !((*link)->width > image->width ||
                      ((*link)->width == image->width && (*link)->normal.depth > image->normal.depth))) {
        link = &(*link)->next;
        place++;
    }
    image->next = *link;
    *link = image;
    if (position) *position = place;
    return 0;
}

int BrushToIconImage(brusharrayinfo *brush, iconslotinfo *slot, uint32_t *picturebacked) {
    *slot = iconslotinfo{nullptr, 32, nullptr, -1};
    *picturebacked = 0;
    if (brush->kind == 1 && brush->picture) {
        // The slot needs a reference of its own, which ClearIconSlot gives back, so that the
        // picture outlasts the brush.
        RetainPicture(brush->picture);
        slot->pixels = brush->picture;
        *picturebacked = 1;
        return 0;
    }
    if (brush->pens) {
        const size_t bytes = SlotBytes(brush->width, brush->height, 8);
        auto *pens = static_cast<uint8_t *>(ksos_AllocMem(bytes, 0));
        // Asked for zeroed, because a brush without a palette copies nothing into it and the
        // entries then stay 0.
        auto *palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
        uint8_t *rows = nullptr;
        uint32_t bytesperrow = 0;
        // The plane is locked only if both buffers exist, so the one test of the lock covers
        // missing memory as well as a failed lock.
        const uintptr_t lock = pens && palette ? LockPlanePixels(brush->pens, &rows, &bytesperrow, 0) : 0;
        if (!lock) {
            ksos_FreeMem(pens);
            ksos_FreeMem(palette);
            return ERR_MEM;
        }
        for (int32_t y = 0; y < brush->height; y++)
            std::memcpy(pens + size_t(y) * brush->width, rows + size_t(y) * bytesperrow,
                        size_t(brush->width));
        UnlockPlanePixels(lock);
        if (brush->palette) std::memcpy(palette, brush->palette, 1024);
        slot->pixels = pens;
        slot->palette = palette;
        slot->depth = brush->depth;
        // A brush without a transparent pen stores 0xFFFFFFFF, a slot stores -1.
        slot->transparentpen = brush->transparent == 0xFFFFFFFF ? -1 : int32_t(brush->transparent);
        return 0;
    }
    uint32_t *argb = ConvertBitmapToARGB(brush->rgb, 0, 0, brush->width, brush->height, brush->mask,
                                         brush->alpha, nullptr, nullptr, -1, -1);
    if (!argb) return ERR_MEM;
    // The depth of 32, the missing palette and the pen of -1 set at the start already describe
    // ARGB words, so just the pixels are left to fill in.
    slot->pixels = argb;
    return 0;
}

// ---- Image lists ----

iconlistimageinfo *BuildIconImageList(const iconarrayinfo *icon, int includepalette) {
    iconlistimageinfo *head = nullptr, **tail = &head;
    for (const iconimagenode *image = icon->images; image; image = image->next) {
        // The depth of the normal image decides for the selected one as well; ParseIconImageTable
        // refuses pairs that mix pens and ARGB words.
        const bool palette = !image->picturebacked && image->normal.depth <= 8;
        if (palette && !includepalette) continue;
        const uint32_t standard = image->standard ? uint32_t{ICONLIST_STANDARD} : 0u;
        iconlistimageinfo *entry = MakeEntry(image, image->normal, standard);
        if (entry && image->selected.pixels) {
            entry->next = MakeEntry(image, image->selected, standard | ICONLIST_SELECTED);
            if (!entry->next) {
                FreeIconImageList(entry);
                entry = nullptr;
            }
        }
        // One entry that fails drops the whole list, so a caller does not take a list cut short by
        // missing memory for the complete icon.
        if (!entry) {
            FreeIconImageList(head);
            return nullptr;
        }
        *tail = entry;
        while (*tail) tail = &(*tail)->next;
    }
    return head;
}

void FreeIconImageList(iconlistimageinfo *list) {
    while (list) {
        iconlistimageinfo *next = list->next;
        ksos_FreeMem(list->pixels);
        if (list->flags & ICONLIST_OWNPALETTE) ksos_FreeMem(list->palette);
        ksos_FreeMem(list);
        list = next;
    }
}

iconlistimageinfo *GetScaledIconImage(const iconarrayinfo *icon, double scale, uint32_t flags) {
    const iconimagenode *base = icon->images;
    for (const iconimagenode *i = icon->images; i; i = i->next)
        if (i->standard) base = i;
    // The test is written as a negation so that a NaN is refused together with zero and negative
    // scales.
    if (!base || !(scale > 0.0) || scale > 64.0) return nullptr;
    // Sizes are rounded down: a 48 x 48 base at scale 1.3 gives 62.4 and so 62. A 16 x 16 base at
    // 0.05 gives 0 and is refused. The range is tested on the doubles, before they are converted
    // to int32_t.
    const double tw = std::floor(base->width * scale), th = std::floor(base->height * scale);
    if (tw < 1 || th < 1 || tw > 32767 || th > 32767) return nullptr;
    const auto width = int32_t(tw), height = int32_t(th);
    const bool selected = flags & ICONSCALE_SELECTED;
    auto *result = static_cast<iconlistimageinfo *>(ksos_AllocMem(sizeof(iconlistimageinfo), 1));
    if (!result) return nullptr;
    result->transparentpen = -1;
    result->depth = 32;
    result->flags = ICONLIST_OWNPALETTE;
    if (base->picturebacked) {
        const iconslotinfo &slot = selected && base->selected.pixels ? base->selected : base->normal;
        // The vector picture is drawn directly at the target size, so no finished pixels are
        // enlarged. The later ScalePixelsToBuffer call has equal source and target sizes and
        // serves to pack the rendered rows.
        const double matrix[4] = {scale, 0, 0, scale};
        uint32_t *rendered = nullptr;
        int32_t rowlength = 0;
        if (TransformPicture(static_cast<pictureinfo *>(slot.pixels), matrix, 0, 0, width, height, -1,
                             &rendered, nullptr, nullptr, nullptr, &rowlength) != 0) {
            ksos_FreeMem(result);
            return nullptr;
        }
        result->pixels = ScalePixelsToBuffer(rendered, 0, 0, width, height, nullptr, 0, 0, width, height,
                                             rowlength, 0, PIXFMT_ARGB32, 0);
        ksos_FreeMem(rendered);
        result->width = width, result->height = height;
        if (base->standard) result->flags |= ICONLIST_STANDARD;
    } else {
        const iconimagenode *nearest = nullptr;
        // The search compares widths only, and a tie keeps the earlier image. With sizes 32 and
        // 64, a standard of 32 and scale 1.5, the target is 48; both are 16 away, so the 32 is
        // taken.
        for (const iconimagenode *i = icon->images; i; i = i->next)
            if (!nearest || std::abs(i->width - width) < std::abs(nearest->width - width)) nearest = i;
        const iconslotinfo &slot = selected && nearest->selected.pixels ? nearest->selected : nearest->normal;
        const bool same = nearest->width == width && nearest->height == height;
        if (nearest->picturebacked || slot.depth != 32 || (!same && (flags & ICONSCALE_EXACT))) {
            ksos_FreeMem(result);
            return nullptr;
        }
        // In that example the 32 x 32 pixels come back unscaled with ICONSCALE_NEAREST and are
        // enlarged to 48 x 48 without it. The result can therefore differ from the requested size,
        // and callers must read it from the record.
        const bool keep = same || (flags & ICONSCALE_NEAREST);
        result->width = keep ? nearest->width : width;
        result->height = keep ? nearest->height : height;
        result->pixels = ScalePixelsToBuffer(slot.pixels, 0, 0, nearest->width, nearest->height, nullptr, 0,
                                             0, result->width, result->height, nearest->width, 0,
                                             PIXFMT_ARGB32, (flags & ICONSCALE_SMOOTH) ? 1 : 0);
        if (nearest->standard) result->flags |= ICONLIST_STANDARD;
    }
    if (!result->pixels) {
        ksos_FreeMem(result);
        return nullptr;
    }
    if (selected) result->flags |= ICONLIST_SELECTED;
    if (Opaque(static_cast<uint32_t *>(result->pixels), size_t(result->width) * size_t(result->height)))
        result->flags |= ICONLIST_OPAQUE;
    return result;
}

// No palette is freed because GetScaledIconImage leaves that field NULL in every record it
// returns.
void FreeScaledIconImage(iconlistimageinfo *image) {
    if (!image) return;
    ksos_FreeMem(image->pixels);
    ksos_FreeMem(image);
}

// ---- Tool types ----

void ParseToolType(const char *text, tooltypeinfo *out) {
    *out = tooltypeinfo{};
    out->enabled = 1;
    const char *p = text;
    while (*p == ' ') p++;
    if (*p == '(') {
        out->enabled = 0;
        p++;
    }
    // The string "(TOOL = abc )" gives enabled 0, the key "TOOL" and the value "abc": spaces in
    // the key are dropped, leading spaces of the value are skipped, the closing bracket ends it
    // and the space before that is trimmed. Without an equals sign, the key ends at the first
    // space or closing bracket.
    const char *equals = std::strchr(p, '=');
    size_t k = 0;
    if (equals) {
        for (const char *c = p; c < equals && k + 1 < sizeof out->key; c++)
            if (*c != ' ') out->key[k++] = *c;
        out->key[k] = 0;
        const char *v = equals + 1;
        while (*v == ' ') v++;
        size_t n = 0;
        // Inside quotes a closing bracket and trailing spaces belong to the value; only the next
        // quote or the end of the string stops it. Keys and values too long for their 1024 bytes
        // are cut to 1023 characters.
        if (*v == '"') {
            v++;
            while (*v && *v != '"' && n + 1 < sizeof out->value) out->value[n++] = *v++;
        } else {
            while (*v && *v != ')' && n + 1 < sizeof out->value) out->value[n++] = *v++;
            while (n > 1 && out->value[n - 1] == ' ') n--;
        }
        out->value[n] = 0;
        return;
    }
    while (*p && *p != ' ' && *p != ')' && k + 1 < sizeof out->key) out->key[k++] = *p++;
    out->key[k] = 0;
}

// A NULL or empty value drops the equals sign too. The key "KEY" with the value "5", disabled,
// gives "(KEY=5)". snprintf returns the length the full text would have had, so a text that was
// cut is noticed; the buffer then still holds the shortened text.
bool FormatToolType(const char *key, const char *value, int enabled, char *buffer, size_t size) {
    const bool withvalue = value && *value;
    const int n = std::snprintf(buffer, size, "%s%s%s%s%s", enabled ? "" : "(", key, withvalue ? "=" : "",
                                withvalue ? value : "", enabled ? "" : ")");
    return n >= 0 && size_t(n) < size && n <= 1023;
}
