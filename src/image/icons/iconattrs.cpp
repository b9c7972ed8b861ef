// GetAttribute's rows of icons: the loader that read the icon, its number of images and its
// standard image, and per image (argument 4, counting from 1) its size, whether it has a selected
// image, and the depth, palette and transparent pen of its normal image or, with argument 5
// non-zero, of its selected image.
#include "image/icons/iconlib.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "gfx/picture/loader.h"
#include "image/icons/icon.h"
#include "vm/vm_errcodes.h"

namespace {

int Push(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

int32_t StandardImageNumber(const iconimagenode *list) {
    int32_t n = 1;
    for (const iconimagenode *i = list; i; i = i->next, n++)
        if (i->standard) return n;
    return 0;
}

// The rows of one image of the icon.
int EntryRow(vmstateinfo *L, const iconarrayinfo *icon, int32_t attribute) {
    const iconimagenode *image = IconImageAt(icon->images, ArgInt(L, 4));
    if (!image) return ERR_ICONENTRY;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, image->width);
    case ATTRHEIGHT: return Push(L, image->height);
    case ATTRNUMFRAMES: return Push(L, image->selected.pixels ? 2 : 1);
    default: break;
    }
    const iconslotinfo &slot = OptArgInt(L, 5, 0) != 0 ? image->selected : image->normal;
    if (!slot.pixels) return ERR_WRONGUSAGE;
    // A vector image is rendered in 32 bits; pens are the images of depths up to 8.
    const int32_t depth = image->picturebacked ? 32 : int32_t(slot.depth);
    const bool pens = depth <= 8;
    switch (attribute) {
    case ATTRDEPTH: return Push(L, depth);
    case ATTRPALETTE: PushAttributePalette(L, pens ? slot.palette : nullptr, depth); return 1;
    default: PushAttributeUnsigned(L, pens ? uint32_t(slot.transparentpen) : 0xFFFFFFFFu); return 1;
    }
}

int IconRows(vmstateinfo *L, int32_t, int32_t attribute) {
    iconarrayinfo *icon = nullptr;
    const ksidinfo id = CheckObjectId(L, 2);
    if (int error = FindIcon(&id, &icon)) return error;
    switch (attribute) {
    case ATTRLOADER: vm_PushString(L, GetLoaderName(icon->plugin)); return 1;
    case ATTRNUMENTRIES: return Push(L, CountIconImages(icon->images));
    case ATTRSTANDARD: return Push(L, StandardImageNumber(icon->images));
    case ATTRWIDTH:
    case ATTRHEIGHT:
    case ATTRNUMFRAMES:
    case ATTRDEPTH:
    case ATTRPALETTE:
    case ATTRTRANSPARENTPEN: return EntryRow(L, icon, attribute);
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

void RegisterIconAttributeRows(bool on) { RegisterAttributeHandler(KS_TYPE_ICON, on ? IconRows : nullptr); }
