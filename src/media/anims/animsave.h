// Anim saving: SaveAnim (a whole anim in one call) and the anim writer streams (BeginAnimStream,
// WriteAnimFrame, FinishAnimStream) over one frame writer that hands each frame to GIF, IFF ANIM,
// Motion JPEG AVI or an anim saver plugin, as pens with a palette or as ARGB pixels.
#pragma once

#include "core/objects.h"
#include "core/plugins/pluginabi.h"
#include "vm/vm.h"

#include <cstdint>

enum : int32_t { ANMFMT_GIF = 0, ANMFMT_MJPEG = 1, ANMFMT_IFF = 2 };

// One open anim writer stream (object type ANIMSTREAM).
struct animwriterinfo {
    objectheaderinfo header;
    animwriterinfo *next;
    int32_t width, height;
    int32_t format;
    uint32_t paletteformat; // 1: frames go as pens and palette
    void *writer;           // the format writer; a plugin's handle from its first frame on
    plugindescinfo *plugin;
    uint32_t formatindex; // in the plugin's format table
    int32_t quality, fps;
    char filename[1024]; // for plugins, opened at the first frame
};

animwriterinfo **AnimWriterListHead();
// Finishes and frees every open writer stream (shutdown): their files end complete.
void FinishAllAnimWriters();

// The commands.
int SaveAnim(vmstateinfo *L);
int BeginAnimStream(vmstateinfo *L);
int WriteAnimFrame(vmstateinfo *L);
int FinishAnimStream(vmstateinfo *L);
