// The palette commands of layers, which hand a layer to the palette library's common worker, and the
// video layer commands, which hand a layer's video to the video player.
#include "core/args.h"
#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "draw/palettes/paletteops.h"
#include "vm/vm_errcodes.h"

#include <cmath>

namespace {

// The video player's side of video layers (NULL: none). Main thread only.
const layervideolinks *g_videoLinks = nullptr;

// The layer at argument 1 as the worker's target, read before the drawing-target check.
int LayerTarget(vmstateinfo *L, paletteopinfo &op) {
    op.type = KS_TYPE_LAYER;
    op.id = ksidinfo{GetLayerIndexArg(L, 1, CurrentDrawTarget()), nullptr};
    if (vm_GetType(L, op.optionsindex) != VMT_TABLE) op.optionsindex = 0;
    return CheckLayerTarget();
}

// The worker on the layer at argument 1, after the drawing-target check.
int RunPaletteOp(vmstateinfo *L, paletteopinfo &op, int64_t *out) {
    if (int error = LayerTarget(L, op)) return error;
    return ApplyPaletteOperation(L, &op, out);
}

// The video layer at argument 1 (after the applet-version and target checks).
int VideoLayer(vmstateinfo *L, int args, ksLayer **out) {
    CheckArgs(L, args, args, 6, 0);
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    const int32_t position = GetLayerIndexArg(L, 1, bgpic);
    if (int error = CheckLayerTarget()) return error;
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), position);
    if (!layer) return ERR_LAYERRANGE;
    if (layer->type != KS_TYPE_VIDEO) return ERR_BADLAYERTYPE;
    *out = layer;
    return 0;
}

// The player's operation; without a player the layer's video cannot be reached.
template <typename Op, typename... Args>
int CallPlayer(Op op, vmstateinfo *L, ksLayer *layer, Args... args) {
    if (!g_videoLinks || !(g_videoLinks->*op)) return ERR_UNIMPLCMD;
    return (g_videoLinks->*op)(L, layer, args...);
}

template <typename Op>
int SimpleVideoCommand(vmstateinfo *L, Op op) {
    ksLayer *layer = nullptr;
    if (int error = VideoLayer(L, 1, &layer)) return error;
    return CallPlayer(op, L, layer);
}

} // namespace

void SetLayerVideoLinks(const layervideolinks *links) {
    g_videoLinks = links;
    SetDeletedVideoStop(links ? StopLayerVideo : nullptr);
}

void StopLayerVideo(vmstateinfo *L, ksLayer *layer) {
    if (g_videoLinks && g_videoLinks->stop) g_videoLinks->stop(L, layer);
}

int Cmd_SetLayerPalette(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 2);
    paletteopinfo op{};
    op.optionsindex = 3;
    if (int error = LayerTarget(L, op)) return error;
    // The palette object is looked up once the layers are known to be there.
    palettearrayinfo *palette = nullptr;
    if (int error = FindPalette(&id, &palette)) return error;
    op.op = PALOP_SETPALETTE;
    op.palette = palette->colours;
    op.depth = palette->depth;
    op.transparentpen = palette->transparentpen;
    op.cycles = palette->cycles;
    op.cyclecount = palette->cyclecount;
    return ApplyPaletteOperation(L, &op, nullptr);
}

int Cmd_SetLayerPen(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    paletteopinfo op{};
    op.optionsindex = 4;
    op.op = PALOP_SETPEN;
    op.pen = ArgInt(L, 2);
    op.colour = ArgUInt(L, 3);
    return RunPaletteOp(L, op, nullptr);
}

int Cmd_GetLayerPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    op.optionsindex = 3;
    op.op = PALOP_GETPEN;
    op.pen = ArgInt(L, 2);
    int64_t colour = 0;
    if (int error = RunPaletteOp(L, op, &colour)) return error;
    vm_PushNumber(L, double(colour));
    return 1;
}

int Cmd_SetLayerTransparentPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    op.optionsindex = 3;
    op.op = PALOP_SETTRANSPARENTPEN;
    op.transparentpen = int32_t(ArgUInt(L, 2));
    return RunPaletteOp(L, op, nullptr);
}

int Cmd_SetLayerDepth(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    op.optionsindex = 3;
    op.op = PALOP_SETDEPTH;
    op.depth = uint32_t(ArgInt(L, 2));
    return RunPaletteOp(L, op, nullptr);
}

int Cmd_PlayLayer(vmstateinfo *L) { return SimpleVideoCommand(L, &layervideolinks::play); }
int Cmd_StopLayer(vmstateinfo *L) { return SimpleVideoCommand(L, &layervideolinks::stop); }
int Cmd_PauseLayer(vmstateinfo *L) { return SimpleVideoCommand(L, &layervideolinks::pause); }
int Cmd_ResumeLayer(vmstateinfo *L) { return SimpleVideoCommand(L, &layervideolinks::resume); }

int Cmd_SeekLayer(vmstateinfo *L) {
    ksLayer *layer = nullptr;
    if (int error = VideoLayer(L, 2, &layer)) return error;
    return CallPlayer(&layervideolinks::seek, L, layer, ArgInt(L, 2));
}

int Cmd_SetLayerVolume(vmstateinfo *L) {
    ksLayer *layer = nullptr;
    if (int error = VideoLayer(L, 2, &layer)) return error;
    int ispercent = 0;
    const double volume = GetNumberOrPercent(L, 2, 64, 0, &ispercent);
    return CallPlayer(&layervideolinks::volume, L, layer,
                      int32_t(std::isfinite(volume) ? std::trunc(volume) : 0));
}
