// The layer engine's renderer of vector-path layers: it renders the layer's kept path again under
// the layer's transform. Main thread only.
#pragma once

// Registers the renderer (and the path layers' tails) with the layer engine (on) or removes it (off).
void RegisterPathLayerRenderer(bool on);
