// The anim layer commands of the "layers" library: NextFrame steps an anim (or TEXTOUT) layer
// through its frames and moves it; ModifyLayerFrames changes the frame list of the anim a layer
// shows without touching the anim the script owns.
#include "display/layers/layeranimslib.h"

#include "core/args.h"
#include "display/layers/layeranims.h"
#include "display/layers/layers.h"
#include "display/layers/layerstyle.h"
#include "vm/vm_errcodes.h"

namespace {

// After the layer argument was read: the target check, then the position checked (the order the
// layer commands keep).
int ResolveAnimLayer(int32_t position, ksLayer **out) {
    if (int error = CheckLayerTarget()) return error;
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), position);
    if (!layer) return ERR_LAYERRANGE;
    *out = layer;
    return 0;
}

} // namespace

int Cmd_NextFrame(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    const int32_t position = GetLayerIndexArg(L, 1, CurrentDrawTarget());
    const int32_t x = OptArgInt(L, 2, KS_USELAYERPOSITION), y = OptArgInt(L, 3, KS_USELAYERPOSITION);
    const int32_t frame = OptArgInt(L, 4, 0);
    ksLayer *layer = nullptr;
    if (int error = ResolveAnimLayer(position, &layer)) return error;
    if (layer->type != KS_TYPE_ANIM && layer->type != KS_TYPE_TEXTOUT) return ERR_NOANMLAYER;
    vm_SetTop(L, 0);
    return SetLayerPosFrame(L, layer, x, y, frame, 0);
}

int Cmd_ModifyLayerFrames(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const int32_t position = GetLayerIndexArg(L, 1, CurrentDrawTarget());
    const int32_t n = ArgInt(L, 2), at = OptArgInt(L, 3, 0);
    ksLayer *layer = nullptr;
    if (int error = ResolveAnimLayer(position, &layer)) return error;
    // Only an anim layer has a frame list; another layer's source number may name an unrelated anim.
    if (layer->type != KS_TYPE_ANIM) return ERR_NOANMLAYER;
    int32_t shown = -1;
    if (int error = ModifyAnimLayerFrames(L, layer, n, at, &shown)) return error;
    if (shown >= 0) {
        ForEachDistinctBlock(layer, [&](layerstateinfo *b) { b->frame = shown; });
        return 0;
    }
    // The frame shown before is gone: the layer shows the first one.
    ForEachDistinctBlock(layer, [&](layerstateinfo *b) { b->frame = 0; });
    vm_SetTop(L, 0);
    return SetLayerPosFrame(L, layer, KS_USELAYERPOSITION, KS_USELAYERPOSITION, 1, 0);
}
