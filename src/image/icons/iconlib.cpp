// The script library "icon": creating icons from brushes or image files, loading and saving icon
// files, editing an icon's image list, the tray icon, and the application icon at start-up. Its
// helpers, its init, its commands in table order and its cleanup; the property commands are in
// iconpropslib.cpp.
#include "image/icons/iconlib.h"

#include "core/applet/applet.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/clargs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "core/shutdown.h"
#include "display/displaybridge.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/save.h"
#include "image/brush.h"
#include "image/icons/icon.h"
#include "image/icons/iconpropslib.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kMsgLoadingIcon = 698;
// The value of a table's type field that makes "image" and "selimage" file names instead of brush
// ids.
constexpr int32_t kTypeFiles = 44;
constexpr uint32_t kFormatOwn = 0; // ICNFMT_KESTRELLE

// Frees a numbered id's old icon; an automatic id has none.
void FreeForNewId(vmstateinfo *L, const newobjectidinfo &id) {
    if (id.automatic) return;
    const ksidinfo old{id.number, nullptr};
    // The result is ignored on purpose: a number that has no icon yet is an ordinary case here.
    FreeIconById(L, &old);
}

// The script knows a number already, as it chose it, but can learn an automatic id only from this
// return value. The handle pushed is the one AddIcon wrote back.
int NewIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made) {
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

// ---- Adding an image from a table ----

// One slot read from a picture file: ARGB words, or pens with their palette with loadpalette.
int FileToIconSlot(const char *file, const char *loader, const char *adapter, int loadpalette,
                   iconslotinfo *slot, uint32_t *picturebacked, int32_t *width, int32_t *height) {
    PrintStatus(CatalogText(kMsgLoadingIcon), file, 1);
    pictureloadinfo r{};
    r.loader = loader;
    r.adapter = adapter;
    r.flags = loadpalette ? 0x1106u : 0u;
    pictureinfo *picture = nullptr;
    int32_t rowlength = 0, vector = 0;
    if (int error = LoadPicture(file, &r, &picture, width, height, &rowlength, &vector)) {
        PrintStatusFailed();
        return error;
    }
    *slot = iconslotinfo{nullptr, 32, nullptr, -1};
    *picturebacked = vector ? 1 : 0;
    // The slot takes over the picture reference from the load, so it is not released here;
    // ClearIconSlot does that later.
    if (vector) {
        slot->pixels = picture;
        PrintStatusDone();
        return 0;
    }
    // Asking for a palette is not enough: a picture that comes back without one is stored as ARGB
    // words like any other.
    const bool pens = loadpalette && r.palette;
    const size_t bpp = pens ? 1 : 4;
    // The loaded rows are rowlength pixels apart, while a slot has no field for a row length and
    // must be packed to the width. For a width of 30 and a rowlength of 32, each row copies 30
    // pixels and skips 2.
    auto *packed = static_cast<uint8_t *>(ksos_AllocMem(size_t(*width) * size_t(*height) * bpp, 0));
    if (packed) {
        const auto *from = reinterpret_cast<const uint8_t *>(GetPicturePixels(picture));
        for (int32_t y = 0; y < *height; y++)
            std::memcpy(packed + size_t(y) * size_t(*width) * bpp, from + size_t(y) * size_t(rowlength) * bpp,
                        size_t(*width) * bpp);
    }
    // The pixels are copied by now, or there was no memory for them; in both cases the picture is
    // no longer needed.
    ReleasePicture(picture);
    if (!packed) {
        ksos_FreeMem(r.palette);
        PrintStatusFailed();
        return ERR_MEM;
    }
    slot->pixels = packed;
    if (pens) {
        // The palette now belongs to the slot and is freed with it. A reported depth of 0 is taken
        // as 8.
        slot->depth = r.depth ? r.depth : 8;
        slot->palette = r.palette;
        slot->transparentpen = r.transparentout >= 0 ? r.transparentout : -1;
    } else {
        // A palette may have come back although the pixels are kept as ARGB; no slot takes it
        // over, so it is freed here.
        ksos_FreeMem(r.palette);
    }
    PrintStatusDone();
    return 0;
}

// Reads the "image" (required) or "selimage" field into a slot. 0 with *present = 0 when the
// optional field is absent.
int ReadImageField(vmstateinfo *L, int t, const char *field, int type, const char *loader,
                   const char *adapter, int loadpalette, iconslotinfo *slot, uint32_t *picturebacked,
                   int32_t *width, int32_t *height, int *present) {
    *present = 0;
    if (type == kTypeFiles) {
        char *file = nullptr;
        int found = 0;
        // An absent field returns 0 with *present still 0, and the caller decides whether that is
        // an error.
        GetFieldStringCopy(L, t, field, 1, nullptr, &file, nullptr, &found);
        if (!found) return 0;
        *present = 1;
        // The name moves into a string that frees itself, so the allocated copy can be released
        // before the load, which has several ways out.
        std::string name = file ? file : "";
        ksos_FreeMem(file);
        return FileToIconSlot(name.c_str(), loader, adapter, loadpalette, slot, picturebacked, width, height);
    }
    ksidinfo id{};
    int found = 0;
    GetFieldObjectId(L, t, field, &id, &found);
    if (!found) return 0;
    *present = 1;
    brusharrayinfo *brush = nullptr;
    if (int error = FindBrush(L, &id, &brush, FINDBRUSH_HARDWARE)) return error;
    *width = brush->width, *height = brush->height;
    return BrushToIconImage(brush, slot, picturebacked);
}

} // namespace

// Adds one image described by the table at index t to the list: 0 and its 1-based position, or an
// error code (the list is left as it was).
int ParseIconImageTable(vmstateinfo *L, int t, iconimagenode **list, int *position) {
    // A table without a type field is read as one that names brushes.
    int type = KS_TYPE_BRUSH, standard = 0, loadpalette = 0;
    char loader[256] = "", adapter[256] = "";
    GetFieldInt(L, t, "type", &type, nullptr);
    GetFieldInt(L, t, "standard", &standard, nullptr);
    if (type != KS_TYPE_BRUSH && type != kTypeFiles) return ERR_WRONGUSAGE;
    if (type == kTypeFiles) {
        GetFieldStringBuf(L, t, "loader", loader, sizeof loader, nullptr);
        GetFieldStringBuf(L, t, "adapter", adapter, sizeof adapter, nullptr);
        GetFieldInt(L, t, "loadpalette", &loadpalette, nullptr);
    }
    auto *image = static_cast<iconimagenode *>(ksos_AllocMem(sizeof(iconimagenode), 1));
    if (!image) return ERR_MEM;
    // Both slots are made empty before anything can fail, so every error further down can end in
    // the same FreeIconImage call.
    image->normal = image->selected = iconslotinfo{nullptr, 0, nullptr, -1};
    int present = 0;
    int error = ReadImageField(L, t, "image", type, loader, adapter, loadpalette, &image->normal,
                               &image->picturebacked, &image->width, &image->height, &present);
    if (!error && !present) {
        // The name of the missing field becomes the argument of the error message.
        SetErrorString("Image");
        error = ERR_MISSINGFIELD;
    }
    if (!error) {
        // The selected image is read with its own size and kind, so they can be compared with
        // those of the normal image, which are the only ones the record keeps.
        uint32_t selvector = 0;
        int32_t w = 0, h = 0;
        iconslotinfo selected{nullptr, 0, nullptr, -1};
        error = ReadImageField(L, t, "selimage", type, loader, adapter, loadpalette, &selected, &selvector,
                               &w, &h, &present);
        // Stored before the error is looked at, so that whatever the slot holds is freed along
        // with the image.
        image->selected = selected;
        // Both states share one size and one vector flag, so they must agree in these. Depths need
        // only be of the same class: 4 and 8 go together, 8 and 32 do not.
        if (!error && present &&
            (w != image->width || h != image->height || selvector != image->picturebacked ||
             (selected.depth > 8) != (image->normal.depth > 8))) {
            // Freed here with its own kind. FreeIconImage would use the flag of the normal image,
            // which is wrong when one of the two is a vector and the other is not.
            ClearIconSlot(&image->selected, selvector);
            error = ERR_ICONPARMS;
        }
    }
    // A vector image is always the standard one. That cannot clash with another standard image,
    // since InsertIconImage lets a vector stand only alone.
    image->standard = (standard || image->picturebacked) ? 1 : 0;
    if (!error) error = InsertIconImage(list, image, position);
    // InsertIconImage takes the image over only when it succeeds, so after any error it still
    // belongs to this function.
    if (error) FreeIconImage(image);
    return error;
}

namespace {

// ---- CreateIcon ----

int CreateIcon(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    // The old icon of the number goes before the new one is made, because AddIcon appends without
    // looking for the same number.
    FreeForNewId(L, id);
    vm_CheckTable(L, 2);
    // The images are counted from index 0. Looking at that entry first refuses a table without
    // images, so no icon is created with an empty list.
    vm_RawGetIndex(L, 2, 0);
    const bool empty = vm_GetType(L, -1) == VMT_NIL;
    vm_SetTop(L, 2);
    if (empty) return ERR_WRONGUSAGE;
    iconimagenode *images = nullptr;
    for (int n = 0;; n++) {
        vm_RawGetIndex(L, 2, n);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) break;
        // The entry is passed by its absolute stack index, 3 here, because an index relative to
        // the top would shift as soon as a field is pushed. The first nil entry ends the list, and
        // entries after a gap are not read.
        int error =
            type == VMT_TABLE ? ParseIconImageTable(L, vm_GetTop(L), &images, nullptr) : ERR_TABLEORNIL;
        vm_SetTop(L, 2);
        if (error) {
            // The images read so far are not part of any icon yet, so they have to be freed here.
            FreeIconImages(images);
            return error;
        }
    }
    vm_SetTop(L, 2);
    ksidinfo made{id.number, nullptr};
    // AddIcon owns the images from here on, also when it fails, so this path must not free them
    // again.
    if (int error = AddIcon(&made, id.automatic, images, nullptr)) return error;
    return NewIdResult(L, id, made);
}

// ---- FreeIcon ----

int FreeIcon(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return FreeIconById(L, &id);
}

// ---- LoadIcon ----

int LoadIcon(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = FindLinkedFile(L, ArgString(L, 2), 0, nullptr);
    char loader[256] = "", adapter[256] = "";
    if (vm_GetTop(L) >= 3 && vm_GetType(L, 3) == VMT_TABLE) {
        GetFieldStringBuf(L, 3, "loader", loader, sizeof loader, nullptr);
        GetFieldStringBuf(L, 3, "adapter", adapter, sizeof adapter, nullptr);
    }
    // The old icon is freed only after the arguments are read and the file name is resolved, but
    // before the load. If the load fails, the number has no icon.
    FreeForNewId(L, id);
    PrintStatus(CatalogText(kMsgLoadingIcon), file.c_str(), 1);
    iconimagenode *images = nullptr;
    iconpropsinfo props{};
    plugindescinfo *plugin = nullptr;
    // An empty loader name is passed as NULL, while the adapter goes on as the string it is.
    if (int error =
            LoadIconImages(file.c_str(), loader[0] ? loader : nullptr, adapter, &images, &props, &plugin)) {
        PrintStatusFailed();
        return error;
    }
    ksidinfo made{id.number, nullptr};
    iconarrayinfo *icon = nullptr;
    // On failure AddIcon has freed the images, but it knows nothing of the properties, so these
    // are freed here.
    if (int error = AddIcon(&made, id.automatic, images, &icon)) {
        FreeIconProperties(&props);
        PrintStatusFailed();
        return error;
    }
    // The strings in the properties pass to the icon with this plain copy; FreeIconRecord frees
    // them, so the local copy must not.
    icon->props = props;
    icon->plugin = plugin;
    PrintStatusDone();
    return NewIdResult(L, id, made);
}

// ---- SaveIcon ----

// Hands the icon to the icon saver that registered the format. Options: "compression" (default
// 1), passed on. An icon of a vector picture cannot be saved by a plugin, which takes pixels.
typedef int (*pluginsaveiconfunc)(const char *file, iconlistimageinfo *list, plugintaginfo *tags);

int SaveIconWithPlugin(vmstateinfo *L, iconarrayinfo *icon, const std::string &file, uint32_t format) {
    const plugindescinfo *saver = FindSaverPlugin(format, PLUGINCAPS_SAVEICON, nullptr);
    if (!saver) return ERR_UNKNOWNICNOUT;
    for (const iconimagenode *n = icon->images; n; n = n->next)
        if (n->picturebacked) return ERR_WRONGUSAGE;
    int compression = 1;
    if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) == VMT_TABLE)
        GetFieldInt(L, 4, "compression", &compression, nullptr);
    // Tested before the image list is built, so that no copies are made for a saver without an
    // entry point.
    if (!saver->SaveIcon) return ERR_SAVEICON;
    // Pen images are included. The list consists of copies, so the icon itself is not exposed to
    // changes the plugin makes to pixels.
    iconlistimageinfo *list = BuildIconImageList(icon, 1);
    if (!list) return ERR_MEM;
    // The plugin gets the address of a local copy, so fields it overwrites do not reach the icon.
    // The copy is shallow: its strings are still those of the icon and must not be freed through
    // it.
    iconpropsinfo props = icon->props;
    // The tags carry the format (1), the compression (2) and the address of the properties (3);
    // the entry with tag 0 ends the list. The compression passes through int64_t so that a
    // negative value keeps its sign in the 64-bit field.
    plugintaginfo tags[] = {{1, 0, format},
                            {2, 0, uint64_t(int64_t(compression))},
                            {3, 0, uint64_t(uintptr_t(&props))},
                            {0, 0, 0}};
    auto save = reinterpret_cast<pluginsaveiconfunc>(saver->SaveIcon);
    const int saved = CallPluginEntry(saver, save, file.c_str(), list, static_cast<plugintaginfo *>(tags));
    // The list is freed whatever the plugin returned, so it is valid only during the call. A
    // non-zero result means success here, the opposite of the error codes used elsewhere.
    FreeIconImageList(list);
    return saved ? 0 : ERR_SAVEICON;
}

int SaveIcon(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const std::string file = ArgString(L, 2);
    const uint32_t format = OptArgUInt(L, 3, kFormatOwn);
    iconarrayinfo *icon = nullptr;
    if (int error = FindIcon(&id, &icon)) return error;
    // Only the own format needs a sheet, and BuildIconSheet accepts just raw 32-bit images. Icons
    // with pens can be saved through a plugin format, those of a vector picture by neither way.
    if (format != kFormatOwn) return SaveIconWithPlugin(L, icon, file, format);
    int32_t width = 0, height = 0;
    int error = 0;
    uint32_t *sheet = BuildIconSheet(icon->images, &width, &height, &error);
    if (!sheet) return error;
    error = SavePNGPicture(file.c_str(), sheet, width, height, nullptr, nullptr, 0, -1, 1);
    ksos_FreeMem(sheet);
    return error;
}

// ---- AddIconImage, RemoveIconImage, SetStandardIconImage ----

int AddIconImage(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    vm_CheckTable(L, 2);
    iconarrayinfo *icon = nullptr;
    if (int error = FindIcon(&id, &icon)) return error;
    int position = 0;
    // The address of the list head is passed because the new image may become the first one. On an
    // error the icon keeps the images it had.
    if (int error = ParseIconImageTable(L, 2, &icon->images, &position)) return error;
    vm_PushNumber(L, position);
    return 1;
}

// The icon and the 1-based image index of RemoveIconImage and SetStandardIconImage.
int IconAndIndex(vmstateinfo *L, iconarrayinfo **icon, int *index) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    *index = ArgInt(L, 2);
    return FindIcon(&id, icon);
}

int RemoveIconImage(vmstateinfo *L) {
    iconarrayinfo *icon = nullptr;
    int index = 0;
    if (int error = IconAndIndex(L, &icon, &index)) return error;
    const int count = CountIconImages(icon->images);
    if (index < 1 || index > count) return ERR_ICONENTRY;
    // The last image cannot be removed, so an icon does not lose all its images this way; FreeIcon
    // is the command for that.
    if (count == 1) return ERR_WRONGUSAGE;
    iconimagenode **link = &icon->images;
    // After index - 1 steps, link is the address of the pointer to the wanted image. For index 1
    // it is the list head itself, so removing the first image needs no extra case.
    for (int i = 1; i < index; i++) link = &(*link)->next;
    iconimagenode *gone = *link;
    *link = gone->next;
    FreeIconImage(gone);
    return 0;
}

int SetStandardIconImage(vmstateinfo *L) {
    iconarrayinfo *icon = nullptr;
    int index = 0;
    if (int error = IconAndIndex(L, &icon, &index)) return error;
    // Index 0 is valid and means that no image is the standard one.
    if (index != 0 && (index < 1 || index > CountIconImages(icon->images))) return ERR_ICONENTRY;
    int n = 1;
    // Every image is written, not just the chosen one, which clears the former mark and keeps at
    // most one standard image. With index 0 no n matches, as n starts at 1, and all marks are
    // cleared.
    for (iconimagenode *i = icon->images; i; i = i->next, n++) i->standard = n == index ? 1 : 0;
    return 0;
}

// ---- SetWBIcon, ChangeApplicationIcon ----

int Unsupported(vmstateinfo *) { return ERR_UNSUPPORTEDFEAT; }

// ---- SetTrayIcon ----

int SetTrayIcon(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    size_t length = 0;
    // The tooltip may be left out even when a type follows, since an argument of none counts as
    // absent.
    const char *tooltip = vm_GetTop(L) >= 2 && !ArgIsNone(L, 2) ? ArgString(L, 2, &length) : nullptr;
    const int type = OptArgInt(L, 3, KS_TYPE_BRUSH);
    // A tooltip may have up to 127 characters; 128 are refused.
    if (tooltip && length >= 128) return ERR_WRONGUSAGE;
    // The two reserved numbers count only without a handle, because an automatic id is told apart
    // by its handle and not by its number.
    if (!id.handle && (id.number == -1 || id.number == -2)) {
        // The application icon or removing the tray icon: nothing to look up.
    } else if (type == KS_TYPE_ICON) {
        iconarrayinfo *icon = nullptr;
        if (int error = FindIcon(&id, &icon)) return error;
    } else if (type == KS_TYPE_BRUSH) {
        brusharrayinfo *brush = nullptr;
        if (int error = FindBrush(L, &id, &brush, FINDBRUSH_HARDWARE)) return error;
    } else {
        return ERR_WRONGUSAGE;
    }
    // A tray icon needs a display adapter that shows one; the desktop's own windows have none.
    if (!HasDisplayAdapter()) return ERR_UNSUPPORTEDFEAT;
    return ERR_DISPLAYADAPTERSUPPORT;
}

const commandinfo kCommands[] = {
    {"CreateIcon", CreateIcon},
    {"FreeIcon", FreeIcon},
    {"LoadIcon", LoadIcon},
    {"SaveIcon", SaveIcon},
    {"AddIconImage", AddIconImage},
    {"RemoveIconImage", RemoveIconImage},
    {"SetStandardIconImage", SetStandardIconImage},
    {"GetIconProperties", GetIconProperties},
    {"SetIconProperties", SetIconProperties},
    {"SetWBIcon", Unsupported},
    {"ChangeApplicationIcon", Unsupported},
    {"SetTrayIcon", SetTrayIcon},
    {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"ICNFMT_KESTRELLE", nullptr, 0},    {"AMIGAICON_NONE", nullptr, 0},
    {"AMIGAICON_DISK", nullptr, 1},      {"AMIGAICON_DRAWER", nullptr, 2},
    {"AMIGAICON_TOOL", nullptr, 3},      {"AMIGAICON_PROJECT", nullptr, 4},
    {"AMIGAICON_GARBAGE", nullptr, 5},   {"AMIGAICON_DEVICE", nullptr, 6},
    {"AMIGAICON_KICKSTART", nullptr, 7}, {"AMIGAICON_NONE", nullptr, 0},
    {"AMIGAICON_SHOW", nullptr, 0},      {"AMIGAICON_HIDE", nullptr, 0},
    {"AMIGAICON_SETTITLE", nullptr, 0},  {"AMIGAICON_SETPOSITION", nullptr, 0},
    {"DEFAULTICON", nullptr, -2},        {"VIEWMODE_NONE", nullptr, 0},
    {"VIEWMODE_ICONS", nullptr, 1},      {"VIEWMODE_NAME", nullptr, 2},
    {"VIEWMODE_DATE", nullptr, 3},       {"VIEWMODE_SIZE", nullptr, 4},
    {"VIEWMODE_TYPE", nullptr, 5},       {nullptr, nullptr, 0},
};

} // namespace

namespace {

// The images of the icon file that the applet declares as its application icon (none: NULL).
int LoadDeclaredAppIcon(const clargsinfo *args, const appletinfo *applet, int quiet, iconimagenode **out) {
    *out = nullptr;
    // Only the first declaration of an application icon is used; the loop returns from inside,
    // whether the load worked or not.
    for (const declarationinfo *d = applet->declarations; d; d = d->next) {
        if (d->kind != DECL_APPICON) continue;
        char chunkname[4096];
        const char *file = d->filename ? d->filename : "";
        // The images of a linked declaration are read from the applet under a chunk name made for
        // them, not from the declared file name. The buffer lives to the end of this loop pass,
        // which covers the load.
        if (d->linked) {
            if (!MakeAppletChunkName(args, d, chunkname, sizeof chunkname)) return ERR_MEM;
            file = chunkname;
        }
        if (!quiet) PrintStatus(CatalogText(kMsgLoadingIcon), file, 1);
        const int error =
            LoadIconImages(file, d->loader[0] ? d->loader : nullptr, d->adapter, out, nullptr, nullptr);
        if (!quiet) error ? PrintStatusFailed() : PrintStatusDone();
        return error;
    }
    return 0;
}

// One row of the application icon: the picture the applet's icon block gives for it (which must
// have the row's size), else the declared icon's 32-bit image of that size. NULL entry: none.
int AppIconRow(const appletinfo *applet, int row, const iconimagenode *declared, int quiet,
               iconlistimageinfo **entry) {
    *entry = nullptr;
    // Rows 0 to 9 are the normal images and rows 10 to 19 the selected ones, both in the order of
    // kAppIconSize. Row 13 is thus index 3, the selected image of 48 x 48.
    const int32_t size = kAppIconSize[row % kAppIconSizes];
    const bool selected = row >= kAppIconSizes;
    const uint32_t flags = selected ? uint32_t{ICONLIST_SELECTED} : 0u;
    // A picture named in the icon block wins over the declared icon. If it fails to load, the
    // error is returned and the declared icon is not tried instead.
    if (const char *name = applet->icons[row].name) {
        if (!quiet) PrintStatus(CatalogText(kMsgLoadingIcon), name, 1);
        pictureloadinfo r{};
        pictureinfo *picture = nullptr;
        int32_t width = 0, height = 0, rowlength = 0, vector = 0;
        int error = LoadPicture(name, &r, &picture, &width, &height, &rowlength, &vector);
        // The sizes must match exactly, as nothing is scaled here. A 30 x 32 picture in row 2
        // fails with "32x32" as the error argument, which names the size wanted and not the one
        // found. Vector pictures are refused as well.
        if (!error && (width != size || height != size || vector)) {
            char dims[32];
            std::snprintf(dims, sizeof dims, "%dx%d", size, size);
            SetErrorString(dims);
            error = ERR_ICONDIMS;
        }
        if (!error) {
            // The standard mark comes from the icon block. A picture loaded without alpha is made
            // opaque, so that its top bytes are not read as transparency.
            const uint32_t standard = applet->icons[row].marked ? uint32_t{ICONLIST_STANDARD} : 0u;
            *entry = NewIconListEntry(GetPicturePixels(picture), size, size, rowlength, flags | standard,
                                      !r.alpha);
            if (!*entry) error = ERR_MEM;
        }
        // The entry holds a packed copy, so the picture is released on success and on failure
        // alike.
        ReleasePicture(picture);
        if (!quiet) error ? PrintStatusFailed() : PrintStatusDone();
        return error;
    }
    for (const iconimagenode *i = declared; i; i = i->next) {
        const iconslotinfo &slot = selected ? i->selected : i->normal;
        // Only raw 32-bit images of exactly this size are used. Pens, vector pictures and empty
        // slots are passed over, and so is an image without a selected state when a selected row
        // is asked for.
        if (i->picturebacked || i->width != size || i->height != size || slot.depth != 32 || !slot.pixels)
            continue;
        *entry = NewIconListEntry(static_cast<const uint32_t *>(slot.pixels), size, size, size,
                                  flags | (i->standard ? uint32_t{ICONLIST_STANDARD} : 0u), 0);
        return *entry ? 0 : ERR_MEM;
    }
    // Having no image for a row is not an error; the entry stays NULL and the application icon
    // does without that size.
    return 0;
}

} // namespace

int LoadApplicationIcon(vmstateinfo *, const clargsinfo *args, const appletinfo *applet) {
    // Status lines are left out when the arguments ask for quiet or when the applet is marked as
    // loaded.
    const int quiet = args->quiet || applet->appletloaded;
    iconimagenode *declared = nullptr;
    if (int error = LoadDeclaredAppIcon(args, applet, quiet, &declared)) return error;
    iconlistimageinfo *list = nullptr, **tail = &list;
    int error = 0;
    // All normal rows come first, then all selected ones, so the finished list is ordered by state
    // and then by size.
    for (int row = 0; row < 2 * kAppIconSizes && !error; row++) {
        error = AppIconRow(applet, row, declared, quiet, tail);
        // tail moves on only if the row made an entry. A row without one leaves tail on the same
        // empty link, and the next entry fills it, so the list has no gaps.
        if (*tail) tail = &(*tail)->next;
    }
    // The entries hold copies, so the declared images can go whether or not an error stopped the
    // loop.
    FreeIconImages(declared);
    if (error) {
        FreeIconImageList(list);
        return error;
    }
    // SetApplicationIconImages takes the list over and frees the one before. When no row gave an
    // image it is not called, and what was set earlier stays.
    if (list) SetApplicationIconImages(list);
    return 0;
}

namespace {

// The plugins' icon services. A tag list item 1 (non-zero) includes the pen images.
iconlistimageinfo *PluginGetIconImagesById(const ksidinfo *id, const plugintaginfo *tags) {
    iconarrayinfo *icon = nullptr;
    if (!id || FindIcon(id, &icon)) return nullptr;
    int palettes = 0;
    // Tag 0 or a NULL list ends the walk; unknown tags are ignored, and if tag 1 occurs more than
    // once the last one counts. Without it the pen images are left out.
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == 1) palettes = t->value != 0;
    return BuildIconImageList(icon, palettes);
}

// One 32-bit image of the icon at the scale *scale (NULL: the screen's backing scale), flags
// ICONSCALE_; freed with FreeIconImageRecord.
iconlistimageinfo *PluginCreateIconImageFromObject(const ksidinfo *id, const double *scale, uint32_t flags) {
    iconarrayinfo *icon = nullptr;
    if (!id || FindIcon(id, &icon)) return nullptr;
    double factor = 1.0;
    if (scale)
        factor = *scale;
    else
        ksos_GetBackingScale(&factor);
    // Written so that a NaN fails too. The test also covers the scale taken from the screen.
    if (!(factor > 0.0 && factor <= 64.0)) return nullptr;
    return GetScaledIconImage(icon, factor, flags);
}

// Fills the icon slots of the plugins' function table (on) or puts the failure stubs back.
void FillIconPluginSlots(bool on) {
    using G = plugingfxbase;
    // The plugins get the matching free functions next to those that make lists and records, so
    // the memory is given back by the same code that laid it out.
    static const pluginslotfill<G> kFills[] = {
        {&G::GetApplicationIconImages, PluginSlot(GetApplicationIconImages)},
        {&G::FreeIconImageList, PluginSlot(FreeIconImageList)},
        {&G::GetIconImagesById, PluginSlot(PluginGetIconImagesById)},
        {&G::CreateIconImageFromObject, PluginSlot(PluginCreateIconImageFromObject)},
        {&G::FreeIconImageRecord, PluginSlot(FreeScaledIconImage)},
    };
    FillPluginSlots(GetPluginGfxBase(), GetPluginApiDefaults()->gfxbase, kFills, on);
}

} // namespace

// The ways in are closed before the icons go: once the attribute rows are unregistered and the
// plugin slots hold their stubs again, neither can look up an icon while the list is being freed.
// FreeAllIcons drops the application icon as well.
void FreeIconLibrary(vmstateinfo *L) {
    RegisterIconAttributeRows(false);
    FillIconPluginSlots(false);
    FreeAllIcons(L);
}

int InitIconLibrary(vmstateinfo *L) {
    // The steps that can fail come before the plugin slots, the attribute rows and the cleanup are
    // set, so an early return leaves none of these three behind.
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "icon")) return error;
    vm_RegisterStaticConstants(L, kConstants);
    // The address of the list head is registered rather than its current value, because the head
    // changes with the first icon created and whenever the first one is freed.
    if (int error = RegisterObjectList(IconListHead())) return error;
    SetAppIconLoaderLink(LoadApplicationIcon);
    // Plugins reach the icons through the graphics part of the function table.
    FillIconPluginSlots(true);
    RegisterIconAttributeRows(true);
    // From here on the cleanup undoes the registrations above and frees the icons.
    SetLibraryCleanup(CLEANUP_ICONS, FreeIconLibrary);
    return 0;
}
