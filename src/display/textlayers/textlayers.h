// Text layers: the layers that TextOut and Print make when the display has layers on. Each keeps a
// copy of its render request, so that the layer engine can render the text anew for the layer's
// transform at the final font size instead of scaling a bitmap.
#pragma once

#include "display/layers/layers.h"
#include "text/formatted/textlayout.h"

// A layer's own copy of a render request: the request with its text and its wrap and tab tables,
// and for a Print layer the text cursor's offset to the left margin where its first line began.
struct textlayertail {
    textlayoutinfo request;
    std::string text;
    int raw;
    int32_t kind = KS_TYPE_TEXTOBJECT; // KS_TYPE_TEXTOUT or KS_TYPE_PRINT for the layers of commands
    int32_t origin = 0;                // Print: cursor x - left margin at the first line
    int32_t frame = 0;                 // the record's shown frame the request was last given
};

// A copy of the request as a text layer keeps it; NULL when out of memory.
textlayertail *CopyTextLayerState(const textlayoutinfo *request, int raw);
void FreeTextLayerState(textlayertail *tail);
// The render state of a text layer's state block, or NULL.
textlayertail *FindTextLayerState(const layerstateinfo *block);

// Installs (or removes) the renderer of text layers (types TEXTOUT and PRINT). A text layer's state
// block holds the layer record of its style keys (textlayerdata), whose render state is a
// textlayertail.
void InstallTextLayers(int install);

// How a new text layer is placed: the transform and attributes it carries (either may be NULL), and
// what the render gave: the image's top-left corner and size, and for Print the new text cursor.
struct textlayerplace {
    const drawtransforminfo *transform = nullptr;
    const drawattrinfo *attrs = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0; // out
    int32_t cursorx = 0, cursory = 0;            // out (Print)
};

// Renders the request as a new text layer of the kind on top of the current BGPic, recording its
// line breaks and tab choices. TEXTOUT: the text origin at (x, y) (position constants resolve
// against the BGPic); PRINT: (x, y) is the text cursor, the request's margins apply. place may be
// NULL. 0 or the error of the render or the layer.
int CreateTextLayer(vmstateinfo *L, textlayoutinfo *request, int32_t kind, int raw, int32_t x, int32_t y,
                    ksLayer **out, textlayerplace *place = nullptr);
