// The process-wide drawing style that every shape, line, path and text effect reads, the function
// that brings a style into range, and the sine and cosine tables and work buffers that the shape
// code shares. The draw library sets the style through its commands and calls InitDrawStyle from
// its init and FreeDrawBuffers at shutdown. Main thread only.
#pragma once

#include "core/applet/declarations.h"
#include "display/layers/layer.h" // the shadow directions, clockwise from north
#include "platform/os/ksos.h"

#include <cstdint>

// Fill styles.
enum : int32_t {
    FILLNONE = 0,
    FILLCOLOR = 1,
    FILLGRADIENT = 2,
    FILLTEXTURE = 3,
};

// Form style bits (the text library shares them).
enum : uint32_t {
    FORMSTYLE_NORMAL = 1,
    FORMSTYLE_ANTIALIAS = 16,
    FORMSTYLE_SHADOW = 32,
    FORMSTYLE_EDGE = 64,
};

struct drawstyleinfo {
    int32_t fillstyle;
    uint32_t formstyle;
    int32_t drawpen;
    ksgradientinfo gradient;
    ksidinfo texture;
    int32_t bordersize; // 1..64
    uint32_t bordercolor;
    int32_t borderpen;
    int32_t shadowsize; // 1..64
    int32_t shadowdir;
    uint32_t shadowcolor; // 0xTTRRGGBB, top byte 0 opaque .. 255 invisible
    int32_t shadowpen;
    int32_t linewidth; // >= 1
    int32_t texturex, texturey;
};

// Entries of the shared tables: entry i holds sin and cos of (360 - i) degrees.
constexpr int kDrawTableEntries = 361;
// The work buffers of the shape outline code.
constexpr int kDrawWorkBuffers = 6;
constexpr uint32_t kDrawWorkBufferBytes = 16016;

// Sets the style to its defaults and makes the tables and work buffers. 0 or ERR_MEM (everything
// made so far is freed again).
int InitDrawStyle(void);
// Frees the tables and the work buffers; harmless when they were never made.
void FreeDrawBuffers(void);

// Line width below 1 becomes 1; shadow and border size are clamped to 1..64; a shadow direction of
// 8 or more becomes SHDWSOUTHEAST; a fill style of 4 or more becomes FILLNONE.
void ValidateDrawStyle(drawstyleinfo *style);
// Zeroes the record and sets the defaults of a fresh style.
void SetDefaultDrawStyle(drawstyleinfo *style);
// The current style.
drawstyleinfo *GetDrawState(void);

// The shared tables (NULL before InitDrawStyle).
const double *GetDrawSineTable(void);
const double *GetDrawCosineTable(void);
// Work buffer 0..5 (NULL before InitDrawStyle or for another index).
uint8_t *GetDrawWorkBuffer(int index);
