// The style keys of text, shape, line and vector path layers: read into the per-type records of
// display/layers/layertypedata.h by SetLayerStyle and reported by GetLayerStyle. The layers
// library installs them at its init and takes them out at its cleanup.
#pragma once

#include "core/objects.h"

#include <cstddef>
#include <cstdint>

void InstallLayerTypeStyles();
void RemoveLayerTypeStyles();

// The item buffer of a vector path (NULL and 0 for an empty path). 0 or the path look-up's error.
int GetLayerPathItems(const ksidinfo *id, const uint8_t **items, size_t *bytes);
