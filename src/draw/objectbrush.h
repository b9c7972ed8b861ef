// Brushes made from other objects: the rasters of a background picture, another brush, an anim
// frame, a text object, a layer, a sprite frame, an icon image or a list of vector paths become a
// new brush. Anims and text objects are reached through the draw sources their libraries register
// with the object display; paths make vector brushes (draw/vectorbrush.h). Main thread only.
#pragma once

#include "core/args.h"
#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct objectbrushinfo {
    int32_t type;       // KS_TYPE_ of the source
    ksidinfo source;    // the object; for KS_TYPE_LAYER the layer's position in the current BGPic
    int32_t frame;      // from 1: anim, anim-layer, sprite and icon frames; for paths see pathsindex
    int32_t pathsindex; // KS_TYPE_VECTORPATH: the argument holding the path table (or one path id)
    int selected;       // icons: the image's selected state instead of its normal one
};

// Makes the brush id from the object. A numbered id replaces the brush of that number, which must be
// neither locked (ERR_LOCKEDOBJ) nor the current drawing target (ERR_MODIFYABR): those fail before
// anything is made, and every failure keeps the old brush. Returns 0, or 1 with the new handle
// pushed when the id is automatic, or an error code (see the failure table of the brush library).
int ConvertObjectToBrush(vmstateinfo *L, const objectbrushinfo &request, const newobjectidinfo &id);
