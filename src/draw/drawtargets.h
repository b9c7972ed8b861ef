// Drawing targets: selecting a brush, a BGPic's mask or alpha channel, an anim frame or a layer as
// the target of the drawing commands (SelectRenderTarget), and preparing the selected mask or alpha
// plane before each drawing command (PrepareMaskAlphaTarget).
#pragma once

#include "image/brush.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;

// Makes the object the current drawing target. type: BGPIC, BRUSH, ANIM or LAYER; kind: 3 (the
// image), MASK or ALPHACHANNEL; frame 1-based, 0 for none. A palette image is selected as its pens
// (kind ALPHACHANNEL) and only as the image. 0 or an error code; selecting what is selected already
// changes nothing.
int SelectRenderTarget(vmstateinfo *L, int32_t type, const ksidinfo *id, int32_t kind, uint32_t frame,
                       int32_t selmode, uint32_t combo);
// Called by every drawing command before it draws: a selected alpha channel gets an opaque alpha
// plane (and loses its mask), a selected mask a visible mask (and loses its alpha plane); pens drawn
// in pen mode must lie within the target's depth. 0 or an error code.
int PrepareMaskAlphaTarget(vmstateinfo *L);

// What the brush store asks of the drawing targets (brush.h), for the brush library to install.
extern const brushlinksinfo kDrawTargetBrushLinks;

// What the drawing targets ask of the anim library for a selected anim frame (SelectAnim).
struct animtargetlinks {
    // The planes of frame (1-based) of anim id to draw into; modify: looked up for a change (a locked
    // anim fails, layers that show it keep a copy). 0 or an error code.
    int (*resolve)(vmstateinfo *L, const ksidinfo *id, uint32_t frame, int modify, bitmapset *set,
                   int32_t *width, int32_t *height, uint32_t *depth, void **object);
    // The frame's mask and alpha plane replaced (the old ones are freed by the caller).
    void (*replace)(void *object, uint32_t frame, bitmapinfo *mask, bitmapinfo *alpha, uint32_t depth);
    // The planes of frame (1-based) of the anim an anim layer shows, made the layer's own first.
    int (*resolvelayer)(vmstateinfo *L, ksLayer *layer, uint32_t frame, bitmapset *set, int32_t *width,
                        int32_t *height, uint32_t *depth);
};
void SetAnimTargetLinks(const animtargetlinks *links); // NULL removes them
