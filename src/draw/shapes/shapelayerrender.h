// The layer engine's renderers of shape and line layers: each renders the layer again from the
// description it keeps, under the layer's transform. Main thread only.
#pragma once

// Registers the renderers of box, circle, ellipse, arc, polygon and line layers (on) or removes
// them (off).
void RegisterShapeLayerRenderers(bool on);
