// Anim layers from the layer side: the entries through which InsertLayer, CreateLayer, the move
// lists and the anim layer commands (layeranimslib.h) make and change anim layers. The anims
// themselves belong to the anim library, which installs its side through SetLayerAnimLinks; without
// it these answer ERR_UNIMPLCMD.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;

// What the layer side asks of the anim library. Each returns 0 or an error code.
struct layeranimlinks {
    // A layer of frame (0-based) of anim id at x, y (position constants resolved against the anim's
    // size) inserted at position p (-1: on top) with LAYERF_ flags; nothing is drawn.
    int (*insert)(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame, int32_t p, uint32_t flags,
                  ksLayer **out);
    // The frame count of anim id (free-pending anims are not found).
    int (*count)(vmstateinfo *L, ksidinfo id, int32_t *count);
    // A new anim of frames solid frames (width x height, the colour, a mask or an alpha channel that
    // is clear or opaque) shown by a new layer on top at x, y; the anim goes with the layer.
    int (*create)(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frames,
                  uint32_t colour, int mask, int alpha, int clear, ksLayer **out);
    // Changes the frame list of the anim the layer shows (a private copy is made first unless the
    // layer owns it alone): n frames added (n > 0) or removed (n < 0) at position (0 = the end). The
    // frame shown before is looked for in the new list: *shown receives its index, or -1 when it is
    // gone.
    int (*modify)(vmstateinfo *L, ksLayer *layer, int32_t n, int32_t position, int32_t *shown);
};
void SetLayerAnimLinks(const layeranimlinks *links); // NULL removes them

// InsertLayer's anim case: frame 1 of the anim at position p with LAYERF_ flags. Nothing is drawn.
int InsertAnimLayerAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t p, uint32_t flags,
                      ksLayer **out);
// A move list's NEXTFRAME entry for an anim no layer shows: the frame value (-1 the last, 1..count
// that frame, 0 the second or the only one) as a new layer on top. Nothing is drawn.
int ShowAnimFrameAsLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t frame, ksLayer **out);
// CreateLayer with "frames" above 0: the anim layer is made and drawn.
int CreateAnimFramesLayer(vmstateinfo *L, int32_t x, int32_t y, int32_t width, int32_t height, int32_t frames,
                          uint32_t colour, int mask, int alpha, int clear);
// The anim library's side of ModifyLayerFrames: *shown as the link's modify gives it.
int ModifyAnimLayerFrames(vmstateinfo *L, ksLayer *layer, int32_t n, int32_t position, int32_t *shown);
