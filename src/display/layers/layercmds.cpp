// The layer commands that switch layers on and off, take layers away (one, the most recent made from
// an object, or all), and the appearance and geometry commands: shorthands that build a style table
// for the style engine, and the few that go to the layer engine directly.
#include "core/args.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "gfx/asyncdraw.h"
#include "gfx/drivers.h"
#include "vm/vm_errcodes.h"

namespace {

// Layer argument 1 resolved in the current drawing target (read before the target check; an empty
// list or a missing position gives ERR_LAYERRANGE).
int LayerArg(vmstateinfo *L, int idx, ksLayer **out) {
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    return ResolveLayerArg(L, idx, bgpic, out);
}

// The stack becomes (layer, table) with the table the shorthand filled from its own arguments; the
// style engine applies it.
int RunStyle(vmstateinfo *L) {
    vm_Insert(L, 2);
    vm_SetTop(L, 2);
    return ApplyLayerStyleArgs(L, 2, 0);
}

// Copies argument idx into the table at the top of the stack under key.
void CopyField(vmstateinfo *L, const char *key, int idx) {
    vm_PushString(L, key);
    vm_PushValue(L, idx);
    vm_SetTable(L, -3);
}

// Switches the display's layers off when the display allows it.
int DisableDisplayLayers(displayarrayinfo *d) {
    if (!d->layers) return 0;
    if (HasAsyncDrawOnDisplay(d)) return ERR_LAYERSWITCH;
    if (d->targetkind != KS_TYPE_DISPLAY) return ERR_LAYERSON;
    if (d->layerscale) return ERR_NODISLAYERS;
    d->layers = 0;
    return 0;
}

bool AnyAsyncDrawTarget(bgpicarrayinfo *bgpic) {
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ)
        if (IsAsyncDrawTarget(LayerOfNode(n))) return true;
    return false;
}

// The whole picture of the display recomposed without sprites into the back buffer and copied into
// the display's own picture (what drawing with layers off writes into), in colours or in pens.
void BakeDisplayPicture(vmstateinfo *L, displayarrayinfo *d, int32_t width, int32_t height) {
    RedrawDisplayRect(L, d, d->bgpic, nullptr, 0, 0, width, height, REDRAWF_NOSPRITES);
    if (d->backrgb && d->bgcopyrgb)
        CopyBitmapRect(d->backrgb, 0, 0, d->bgcopyrgb, 0, 0, width, height);
    else if (!d->backrgb && d->backchunky && d->bgcopychunky)
        CopyBitmapOrPlaneRect(nullptr, d->backchunky, 0, 0, nullptr, d->bgcopychunky, 0, 0, width, height);
}

int FreeLayersWith(vmstateinfo *L, bool keep) {
    if (int error = CheckLayerTarget()) return error;
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (AnyAsyncDrawTarget(bgpic)) return ERR_REMADLAYER;
    if (keep && d->targetkind == KS_TYPE_BGPIC && bgpic != d->bgpic) return ERR_WRONGUSAGE;
    bgpic->needsrefresh = 1;
    const int32_t width = bgpic->width, height = bgpic->height;
    if (keep) {
        // The window already shows this picture: it stays as it is.
        BakeDisplayPicture(L, d, width, height);
        FreeAllLayers(L, bgpic, 1, 1);
        return 0;
    }
    FreeAllLayers(L, bgpic, 1, 1);
    if (d->targetkind == KS_TYPE_DISPLAY) {
        BakeDisplayPicture(L, d, width, height);
        ShowDisplayRect(d, 0, 0, width, height);
    } else if (bgpic == d->bgpic) {
        QueueLayerArea(L, ksrect{0, 0, width, height}, nullptr);
    }
    return 0;
}

// The area of a shadow or border change: old bounds, and the new ones when it is switched on.
void RefreshEffectChange(vmstateinfo *L, ksLayer *layer, const ksrect &old, bool on) {
    ksrect area = old;
    if (on) UnionRect(&area, GetLayerBounds(layer, layer->drawn));
    const displayarrayinfo *d = CurrentDisplay();
    if (d->targetkind == KS_TYPE_BGPIC || d->targetkind == KS_TYPE_DISPLAY) QueueLayerArea(L, area, nullptr);
}

void DropShadowPlanes(ksLayer *layer, bool border) {
    ForEachDistinctBlock(layer, [border](layerstateinfo *b) {
        DeleteAlphaBitmap(b->shadowalpha);
        DeleteChunkyBitmap(b->shadowpens);
        b->shadowalpha = b->shadowpens = nullptr;
        if (!border) return;
        DeleteAlphaBitmap(b->borderalpha);
        DeleteChunkyBitmap(b->borderpens);
        ksos_FreeMem(b->borderpalette);
        b->borderalpha = b->borderpens = nullptr;
        b->borderpalette = nullptr;
    });
}

// The layer argument of a command that takes positions: below 1 or past the end is out of range.
int TargetLayer(vmstateinfo *L, int idx, ksLayer **out) {
    if (int error = CheckLayerTarget()) return error;
    return LayerArg(L, idx, out);
}

} // namespace

// ---- Switching, removal and undo ----

int Cmd_EnableLayers(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    return EnableDisplayLayers(d);
}

int Cmd_DisableLayers(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_NOLAYERS;
    if (d->layers && d->bgpic && d->targetkind == KS_TYPE_DISPLAY && !HasAsyncDrawOnDisplay(d) &&
        !d->layerscale) {
        // Videos shown as layers stop playing while their layers are off.
        for (ksos_Node *n = d->bgpic->layers.head; IsLayerNode(n); n = n->succ)
            if (LayerOfNode(n)->type == KS_TYPE_VIDEO) StopLayerVideo(L, LayerOfNode(n));
    }
    return DisableDisplayLayers(d);
}

int Cmd_Undo(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const int32_t type = ArgInt(L, 1);
    ksidinfo id{};
    if (vm_GetTop(L) >= 2) id = CheckObjectId(L, 2);
    const int32_t level = OptArgInt(L, 3, 1);
    const int noerase = OptArgInt(L, 4, 0) != 0;
    if (int error = CheckLayerTarget()) return error;
    CurrentDrawTarget()->needsrefresh = 1;
    return FindUndoLayer(L, type, id, level, noerase, nullptr);
}

int Cmd_RemoveLayer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    if (int error = CheckLayerTarget()) return error;
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const bool selected = d->targetkind == KS_TYPE_BGPIC;
    rectctrlinfo *list = LayerRectList();
    if (!selected) list->count = 0;
    ksLayer *layer = nullptr;
    if (int error = LayerArg(L, 1, &layer)) return error;
    if (IsAsyncDrawTarget(layer)) return ERR_REMADLAYER;
    DeleteLayer(L, layer, 0, nullptr, selected ? nullptr : list, 1);
    if (!selected) FlushLayerRects(L);
    bgpic->needsrefresh = 1;
    return 0;
}

int Cmd_FreeLayers(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    return FreeLayersWith(L, OptArgInt(L, 1, 1) != 0);
}

int Cmd_RemoveLayers(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return FreeLayersWith(L, false);
}

// ---- Appearance ----

int Cmd_ShowLayer(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int32_t x = OptArgInt(L, 2, KS_USELAYERPOSITION), y = OptArgInt(L, 3, KS_USELAYERPOSITION);
    ksLayer *layer = nullptr;
    if (int error = TargetLayer(L, 1, &layer)) return error;
    return ShowHideLayer(L, layer, x, y, 0);
}

int Cmd_HideLayer(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    ksLayer *layer = nullptr;
    if (int error = TargetLayer(L, 1, &layer)) return error;
    return ShowHideLayer(L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, 1);
}

int Cmd_SetLayerTransparency(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_NewTable(L);
    CopyField(L, "transparency", 2);
    return RunStyle(L);
}

int Cmd_SetLayerTint(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    vm_NewTable(L);
    CopyField(L, "tintcolor", 2);
    CopyField(L, "tint", 3);
    return RunStyle(L);
}

int Cmd_SetLayerFilter(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const bool table = vm_GetType(L, 2) == VMT_TABLE;
    if (!table && ArgNumber(L, 2) != 0) return ERR_WRONGUSAGE;
    vm_NewTable(L);
    if (table) {
        CopyField(L, "filters", 2);
    } else {
        vm_PushString(L, "clearfilters");
        vm_PushNumber(L, 1);
        vm_SetTable(L, -3);
    }
    return RunStyle(L);
}

int Cmd_SetLayerShadow(vmstateinfo *L) {
    CheckArgs(L, 2, 7, 0, 0);
    const int on = ArgInt(L, 2) != 0;
    const uint32_t colour = OptArgUInt(L, 3, 0x80000000u);
    const double radius = OptArgNumber(L, 4, 5);
    const int32_t size = OptArgInt(L, 5, 4);
    const int32_t direction = OptArgInt(L, 6, SHDWSOUTHEAST);
    const double sigma = OptArgNumber(L, 7, radius / 3);
    if (!(radius >= 1) || size < 0 || !(sigma > 0)) return ERR_WRONGUSAGE;
    ksLayer *layer = nullptr;
    if (int error = TargetLayer(L, 1, &layer)) return error;
    if (!layer->shadow.enabled && !on) return 0;
    CurrentDrawTarget()->needsrefresh = 1;
    const ksrect old = GetLayerBounds(layer, layer->drawn);
    DropShadowPlanes(layer, false);
    if (on) {
        layer->shadow.enabled = 1;
        layer->shadow.color = colour;
        layer->shadow.size = size;
        layer->shadow.direction = direction;
        layer->shadow.radius = radius;
        layer->shadow.sigma = sigma;
    } else {
        layer->shadow.enabled = 0;
    }
    RefreshEffectChange(L, layer, old, on);
    return 0;
}

int Cmd_SetLayerBorder(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const int on = ArgInt(L, 2) != 0;
    const uint32_t colour = OptArgUInt(L, 3, 0);
    const int32_t size = OptArgInt(L, 4, 2);
    if (size < 1) return ERR_WRONGUSAGE;
    ksLayer *layer = nullptr;
    if (int error = TargetLayer(L, 1, &layer)) return error;
    if (!layer->border.enabled && !on) return 0;
    CurrentDrawTarget()->needsrefresh = 1;
    const ksrect old = GetLayerBounds(layer, layer->drawn);
    DropShadowPlanes(layer, true);
    if (on) {
        layer->border.enabled = 1;
        layer->border.color = colour;
        layer->border.size = size;
    } else {
        layer->border.enabled = 0;
    }
    RefreshEffectChange(L, layer, old, on);
    return 0;
}

// ---- Geometry ----

int Cmd_ScaleLayer(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const bool smooth = vm_GetTop(L) >= 4;
    vm_NewTable(L);
    CopyField(L, "width", 2);
    CopyField(L, "height", 3);
    if (smooth) CopyField(L, "smoothscale", 4);
    return RunStyle(L);
}

int Cmd_RotateLayer(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool smooth = vm_GetTop(L) >= 3;
    vm_NewTable(L);
    CopyField(L, "rotate", 2);
    if (smooth) CopyField(L, "smoothscale", 3);
    return RunStyle(L);
}

int Cmd_TransformLayer(vmstateinfo *L) {
    CheckArgs(L, 5, 6, 0, 0);
    const bool smooth = vm_GetTop(L) >= 6;
    vm_NewTable(L);
    vm_PushString(L, "transform");
    vm_NewTable(L);
    for (int i = 0; i < 4; i++) {
        vm_PushValue(L, 2 + i);
        vm_RawSetIndex(L, -2, i);
    }
    vm_SetTable(L, -3);
    if (smooth) CopyField(L, "smoothscale", 6);
    return RunStyle(L);
}

int Cmd_SetLayerAnchor(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    vm_NewTable(L);
    CopyField(L, "anchorx", 2);
    CopyField(L, "anchory", 3);
    return RunStyle(L);
}

int Cmd_TranslateLayer(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const int32_t dx = ArgInt(L, 2), dy = ArgInt(L, 3);
    ksLayer *layer = nullptr;
    if (int error = TargetLayer(L, 1, &layer)) return error;
    PlaceLayer(L, layer, nullptr, dx, dy, PLACEF_XOFFSET | PLACEF_YOFFSET, nullptr);
    return 0;
}
