// Pointer images: made from a standard kind, a brush or a sprite frame, shown per display. A pointer
// that a display shows when the script frees it keeps living (marked freed, identifier released)
// until no display shows it any more.
#include "draw/graphics/pointers.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/displaybridge.h"
#include "draw/objectdisplay.h"
#include "gfx/geometry.h"
#include "gfx/picture/argb.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <map>

namespace {

pointerarrayinfo *g_first = nullptr;

// What each display shows: its pointer image (NULL: the platform's arrow) and whether it is hidden.
struct displaypointer {
    pointerarrayinfo *image = nullptr;
    uint32_t hidden = 0;
};
std::map<const displayarrayinfo *, displaypointer> g_shown;

// The kind the display bridge takes for an image: 0 the arrow, 1 busy, 2 an image of its own.
int BridgeKind(const pointerarrayinfo *image) { return image->kind == STDPTR_CUSTOM ? 2 : int(image->kind); }

bool DisplayExists(const displayarrayinfo *d) {
    for (displayarrayinfo *p = FirstDisplay(); p; p = p->next)
        if (p == d) return true;
    return false;
}

bool IsShown(const pointerarrayinfo *image) {
    for (const auto &[display, state] : g_shown)
        if (state.image == image && DisplayExists(display)) return true;
    return false;
}

void Delete(pointerarrayinfo *image, vmstateinfo *L) {
    for (pointerarrayinfo **p = &g_first; *p; p = &(*p)->next) {
        if (*p == image) {
            *p = image->next;
            break;
        }
    }
    for (auto &[display, state] : g_shown)
        if (state.image == image) state.image = nullptr;
    FreeDisplayPointer(image->cursor);
    FreeObjectDataList(L, image->header.data);
    ksos_FreeMem(image);
}

// Marks the image freed when a display shows it (its identifier released at once), else deletes it.
void Release(vmstateinfo *L, pointerarrayinfo *image) {
    if (!IsShown(image)) return Delete(image, L);
    image->freed = 1;
    image->header.id = {0, image};
}

// Deletes freed images that no display shows any longer, and forgets displays that are gone.
void Collect(vmstateinfo *L) {
    for (auto it = g_shown.begin(); it != g_shown.end();)
        it = DisplayExists(it->first) ? std::next(it) : g_shown.erase(it);
    for (pointerarrayinfo *p = g_first, *next; p; p = next) {
        next = p->next;
        if (p->freed && !IsShown(p)) Delete(p, L);
    }
}

int Current(displayarrayinfo **out) {
    *out = CurrentDisplay();
    if (*out) return 0;
    SetErrorNumber(1);
    return ERR_FINDDISPLAY;
}

// The record for the kind and source of CreatePointer's arguments 2 onwards.
int MakeImage(vmstateinfo *L, pointerarrayinfo *image) {
    const int32_t type = ArgInt(L, 2);
    if (type == KS_TYPE_POINTER) {
        const int32_t kind = ArgInt(L, 3);
        if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY) return ERR_WRONGUSAGE;
        image->kind = uint32_t(kind);
        image->width = uint32_t(ksos_GetDisplayAttr(nullptr, 7));
        image->height = uint32_t(ksos_GetDisplayAttr(nullptr, 8));
        return 0;
    }
    if (type != KS_TYPE_BRUSH && type != KS_TYPE_SPRITE) return ERR_WRONGUSAGE;
    const ksidinfo source = CheckObjectId(L, 3);
    int32_t frame = 0, hotarg = 4;
    if (type == KS_TYPE_SPRITE) {
        const int32_t given = OptArgInt(L, 4, 1); // counted from 1
        frame = given == INT32_MIN ? INT32_MIN : given - 1;
        hotarg = 5;
    }
    // Every argument is read (and may raise) before the look-up hands out any bitmap.
    const int32_t hotx = OptArgInt(L, hotarg, -1), hoty = OptArgInt(L, hotarg + 1, -1);
    drawsourcefunc lookup = FindDrawSource(type);
    if (!lookup) {
        SetErrorNumber(source.number);
        return source.handle ? ERR_FINDARRAY : type == KS_TYPE_BRUSH ? ERR_FINDBRUSH : ERR_FINDSPRITE;
    }
    drawsourceinfo src{};
    src.transparentpen = 0xFFFFFFFFu;
    if (int err = lookup(L, source, frame, 0, &src)) return err;
    image->kind = STDPTR_CUSTOM;
    image->width = uint32_t(src.width), image->height = uint32_t(src.height);
    const int32_t hx = ClampHotSpot(hotx, image->width), hy = ClampHotSpot(hoty, image->height);
    const bitmapset &b = src.bitmaps;
    const int32_t pen = src.transparentpen == 0xFFFFFFFFu ? -1 : int32_t(src.transparentpen);
    uint32_t *argb = ConvertBitmapToARGB(b.rgb, 0, 0, src.width, src.height, b.mask, b.alpha, b.chunky,
                                         b.palette, pen, -1);
    if (src.temporary) DeleteBitmapSet(&src.bitmaps);
    if (!argb) return ERR_MEM;
    int32_t width = src.width, height = src.height;
    const int err = CreateDisplayPointer(argb, nullptr, hx, hy, &image->cursor, &width, &height);
    ksos_FreeMem(argb);
    if (err) return err;
    // The adapter may answer with the size it really made.
    image->width = uint32_t(std::max(1, width)), image->height = uint32_t(std::max(1, height));
    return 0;
}

} // namespace

int32_t ClampHotSpot(int32_t value, uint32_t size) {
    if (value < 0) return int32_t(size / 2);
    if (uint32_t(value) >= size) return int32_t(size) - 1;
    return value;
}

int FindPointerImage(ksidinfo id, pointerarrayinfo **out) {
    for (pointerarrayinfo *p = g_first; p; p = p->next) {
        if (!p->freed && SameObjectId(p->header.id, id)) {
            *out = p;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDPOINTER;
}

pointerarrayinfo *DisplayPointerImage(const displayarrayinfo *display) {
    auto it = g_shown.find(display);
    return it == g_shown.end() ? nullptr : it->second.image;
}

int ScriptPointerOfDisplay(const displayarrayinfo *display, void **handle, int *kind) {
    auto it = g_shown.find(display);
    if (it == g_shown.end()) return 0;
    if (it->second.hidden) return 1;
    if (const pointerarrayinfo *image = it->second.image) *handle = image->cursor, *kind = BridgeKind(image);
    return 0;
}

void **PointerListHead() { return reinterpret_cast<void **>(&g_first); }

void FreeAllPointerImages(vmstateinfo *L) {
    while (g_first) Delete(g_first, L);
    g_shown.clear();
}

int CmdMovePointer(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    displayarrayinfo *d = nullptr;
    if (int err = Current(&d)) return err;
    const pointerarrayinfo *image = DisplayPointerImage(d);
    const int32_t w = image ? int32_t(image->width) : ksos_GetDisplayAttr(nullptr, 7);
    const int32_t h = image ? int32_t(image->height) : ksos_GetDisplayAttr(nullptr, 8);
    const int32_t areaw = d->bgpic ? d->bgpic->width : d->width,
                  areah = d->bgpic ? d->bgpic->height : d->height;
    x = ResolveXPosition(x, w, areaw, 0), y = ResolveYPosition(y, h, areah, 0);
    // Display scaling: script coordinates are in the display's own pixels.
    const double sx = d->scalewidth > 0 && d->width > 0 ? double(d->scalewidth) / d->width : 1.0;
    const double sy = d->scaleheight > 0 && d->height > 0 ? double(d->scaleheight) / d->height : 1.0;
    MoveDisplayPointer(d, vm_NumberToInt32(x * sx), vm_NumberToInt32(y * sy));
    return 0;
}

int CmdHidePointer(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = Current(&d)) return err;
    g_shown[d].hidden = 1;
    ShowHideDisplayPointer(d, 0);
    return 0;
}

int CmdShowPointer(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = Current(&d)) return err;
    g_shown[d].hidden = 0;
    ShowHideDisplayPointer(d, 1);
    return 0;
}

int CmdSetPointer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    pointerarrayinfo *image = nullptr;
    if (int err = FindPointerImage(CheckObjectId(L, 1), &image)) return err;
    displayarrayinfo *d = nullptr;
    if (int err = Current(&d)) return err;
    displaypointer &state = g_shown[d];
    state.image = image, state.hidden = 0;
    SetDisplayPointer(d, image->cursor, BridgeKind(image));
    Collect(L);
    return 0;
}

int CmdCreatePointer(vmstateinfo *L) {
    CheckArgs(L, 3, 6, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    if (!id.automatic) {
        pointerarrayinfo *old = nullptr;
        if (FindPointerImage(ksidinfo{id.number, nullptr}, &old) == 0) Release(L, old);
    }
    // The arguments are read (and may raise) before anything is allocated.
    pointerarrayinfo made{};
    if (int err = MakeImage(L, &made)) return err;
    auto *image = static_cast<pointerarrayinfo *>(ksos_AllocMem(sizeof(pointerarrayinfo), 1));
    if (!image) {
        FreeDisplayPointer(made.cursor);
        return ERR_MEM;
    }
    *image = made;
    image->header.type = KS_TYPE_POINTER;
    image->header.id = id.automatic ? ksidinfo{0, image} : ksidinfo{id.number, nullptr};
    pointerarrayinfo **tail = &g_first;
    while (*tail) tail = &(*tail)->next;
    *tail = image;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, image);
    return 1;
}

int CmdFreePointer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    pointerarrayinfo *image = nullptr;
    if (int err = FindPointerImage(CheckObjectId(L, 1), &image)) return err;
    Release(L, image);
    return 0;
}
