// The vector path look-up of the path layers' style keys, apart from the other keys because the
// path records come with the drawing library's own names.
#include "display/layers/layertypeslib.h"
#include "draw/vector/pathrecords.h"

int GetLayerPathItems(const ksidinfo *id, const uint8_t **items, size_t *bytes) {
    patharrayinfo *path = nullptr;
    if (int error = FindPath(id, &path)) return error;
    *items = path->items;
    *bytes = path->items ? PathUsedBytes(path) : 0;
    return 0;
}
