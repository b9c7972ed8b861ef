// Formatted text on the current drawing target: the road of TextOut and Print from the text engine
// to the display. With layers on the text becomes a text layer that carries the transform and the
// drawing attributes (shadow and border of the text style become the layer's own). With layers off
// plain text is drawn straight into the target; anything else is rendered into bitmaps, run through
// the drawing attributes and the transform, and drawn like every other object. The drawn area is
// then shown: added to the refresh list of a double-buffered display, or flushed to the window.
// Main thread only.
#pragma once

#include "display/layers/layers.h"
#include "gfx/drawrecords.h"
#include "text/formatted/textlayout.h"
#include "vm/vm.h"

#include <cstdint>

// One placement of a text.
struct textdrawinfo {
    // in
    int32_t kind = KS_TYPE_TEXTOUT;               // KS_TYPE_TEXTOUT or KS_TYPE_PRINT
    int raw = 0;                                  // tags are ordinary characters
    const drawtransforminfo *transform = nullptr; // NULL: none
    drawattrinfo *attrs = nullptr;                // NULL: none; with layers on it takes shadow and border
    int nodirect = 0;                             // always the general path (tests compare both)
    // out
    int32_t x = 0, y = 0, width = 0, height = 0; // the area drawn, or the new layer's image
    ksLayer *layer = nullptr;                    // the layer made with layers on
    int direct = 0;                              // the direct path drew the text
};

// Draws the request's text on the current display's drawing target. TEXTOUT places it at the
// request's x, y (position constants included, resolved with the transform's anchors); PRINT starts
// at the display's text cursor with the display's margins (copied into the request; the caller sets
// the tab stops) and writes the new cursor back to the display. 0 or an error code: ERR_FINDDISPLAY,
// the engine's errors, ERR_PENRANGE for a shadow or border pen beyond a palette display's depth, and
// the errors of the layer, the attributes and the transform. Nothing is drawn on failure.
int DrawFormattedText(vmstateinfo *L, textlayoutinfo *request, textdrawinfo *info);

// Applies to the text's finished bitmaps what the engine left of the transform (mirroring and
// rotation after a scalable font was rendered at its final size, or the whole transform): the
// bitmaps are replaced by transformed ones and their offsets become those of the transformed
// image's top-left corner relative to the text origin, the anchor point (the bitmaps' size times
// the anchors) staying where it was. Nothing to do leaves them alone. 0 or an error code.
int DrawTextBitmapTransformed(textbitmapsinfo *bitmaps, const drawtransforminfo *transform,
                              const fontinfo *font);
