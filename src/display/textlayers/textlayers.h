// Text layers: the layers that TextOut and Print make when the display has layers on. Each keeps a
// copy of its render request, so that the layer engine can render the text anew for the layer's
// transform at the final font size instead of scaling a bitmap.
#pragma once

#include "display/layers/layers.h"
#include "text/formatted/textlayout.h"

// A layer's own copy of a render request: the request with its text and its wrap and tab tables.
struct textlayertail {
    textlayoutinfo request;
    std::string text;
    int raw;
};

// A copy of the request as a text layer keeps it; NULL when out of memory.
textlayertail *CopyTextLayerState(const textlayoutinfo *request, int raw);
void FreeTextLayerState(textlayertail *tail);

// Installs (or removes) the renderer of text layers (types TEXTOUT and PRINT).
void InstallTextLayers(int install);

// Renders the request as a new text layer of the kind on top of the current BGPic, its text origin
// at (x, y), recording its line breaks and tab choices. 0 or the error of the render or the layer.
int CreateTextLayer(vmstateinfo *L, textlayoutinfo *request, int32_t kind, int raw, int32_t x, int32_t y,
                    ksLayer **out);
