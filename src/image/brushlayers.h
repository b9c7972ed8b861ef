// Brushes as what layers show: the layer engine finds the image of a brush layer here.
#pragma once

// Registers (or with 0 removes) the image look-up of brush and brush-part layers.
void RegisterBrushLayers(int install);
