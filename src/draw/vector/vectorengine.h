/* The vector engine interface: the request records that pass between the runtime and a vector
 * engine (the built-in one or a plugin with the vector capability), byte for byte, and the table of
 * the eight engine operations. Plain C so that engine plugins written in C use the same records. */
#pragma once

#include "core/plugins/pluginabi.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Line joins, caps and fill rules of the path style. */
#define JOINMITER       0
#define JOINROUND       1
#define JOINBEVEL       2
#define CAPBUTT         0
#define CAPROUND        1
#define CAPSQUARE       2
#define FILLRULEWINDING 0
#define FILLRULEEVENODD 1

typedef struct vectorstyleinfo {
    int32_t join;
    int32_t cap;
    int32_t fillrule;
    uint32_t antialias; /* 1: 256-level coverage; 0: two levels */
    double dashoffset;
    double *dashes;
    int32_t dashcount; /* 0: solid */
    uint32_t unused36;
    double miterlimit;
} vectorstyleinfo;
KS_ABI_ASSERT(sizeof(vectorstyleinfo) == 48);
KS_ABI_ASSERT(offsetof(vectorstyleinfo, join) == 0 && offsetof(vectorstyleinfo, cap) == 4 &&
              offsetof(vectorstyleinfo, fillrule) == 8 && offsetof(vectorstyleinfo, antialias) == 12 &&
              offsetof(vectorstyleinfo, dashoffset) == 16 && offsetof(vectorstyleinfo, dashes) == 24 &&
              offsetof(vectorstyleinfo, dashcount) == 32 && offsetof(vectorstyleinfo, miterlimit) == 40);

typedef struct vectorextentsinfo {
    const uint8_t *items;
    vectorstyleinfo *style;
    uint32_t fill; /* 1: the filled path; 0: stroked with the line width */
    uint32_t linewidth;
    double originx, originy; /* added to every absolute coordinate */
    double x1, y1, x2, y2;   /* out */
    const double *matrix;    /* m00, m01, m10, m11, 0, 0 */
} vectorextentsinfo;
KS_ABI_ASSERT(sizeof(vectorextentsinfo) == 80);
KS_ABI_ASSERT(offsetof(vectorextentsinfo, style) == 8 && offsetof(vectorextentsinfo, fill) == 16 &&
              offsetof(vectorextentsinfo, linewidth) == 20 && offsetof(vectorextentsinfo, originx) == 24 &&
              offsetof(vectorextentsinfo, originy) == 32 && offsetof(vectorextentsinfo, x1) == 40 &&
              offsetof(vectorextentsinfo, y1) == 48 && offsetof(vectorextentsinfo, x2) == 56 &&
              offsetof(vectorextentsinfo, y2) == 64 && offsetof(vectorextentsinfo, matrix) == 72);

typedef struct vectordrawinfo {
    const uint8_t *items;
    vectorstyleinfo *style;
    uint32_t fill;
    uint32_t linewidth;
    uint64_t zero24;
    uint8_t *plane; /* 8-bit coverage, one byte per pixel */
    int32_t bytesperrow;
    uint32_t width, height;
    uint32_t zero52;
    double firstx, firsty;   /* 0 for engines that take one offset pair */
    double secondx, secondy; /* the only offset of such engines */
    const double *matrix;
} vectordrawinfo;
KS_ABI_ASSERT(sizeof(vectordrawinfo) == 96);
KS_ABI_ASSERT(offsetof(vectordrawinfo, style) == 8 && offsetof(vectordrawinfo, fill) == 16 &&
              offsetof(vectordrawinfo, linewidth) == 20 && offsetof(vectordrawinfo, zero24) == 24 &&
              offsetof(vectordrawinfo, plane) == 32 && offsetof(vectordrawinfo, bytesperrow) == 40 &&
              offsetof(vectordrawinfo, width) == 44 && offsetof(vectordrawinfo, height) == 48 &&
              offsetof(vectordrawinfo, zero52) == 52 && offsetof(vectordrawinfo, firstx) == 56 &&
              offsetof(vectordrawinfo, firsty) == 64 && offsetof(vectordrawinfo, secondx) == 72 &&
              offsetof(vectordrawinfo, secondy) == 80 && offsetof(vectordrawinfo, matrix) == 88);

typedef struct vectortranslateinfo {
    uint8_t *items;
    uint64_t unused8;
    double dx, dy;
} vectortranslateinfo;
KS_ABI_ASSERT(sizeof(vectortranslateinfo) == 32);
KS_ABI_ASSERT(offsetof(vectortranslateinfo, unused8) == 8 && offsetof(vectortranslateinfo, dx) == 16 &&
              offsetof(vectortranslateinfo, dy) == 24);

/* The eight operations of a vector engine, in slot order. */
typedef void (*vectorgetextentsfunc)(vectorextentsinfo *request);
typedef int (*vectordrawfunc)(vectordrawinfo *request);
typedef void (*vectortranslatefunc)(vectortranslateinfo *request);
typedef void (*vectorcurrentpointfunc)(const uint8_t *items, vectorstyleinfo *style, double *x, double *y);
typedef void *(*vectorcreatefontfunc)(void *face);
typedef void (*vectorfreefontfunc)(void *font);
typedef void *(*vectoropenfontfunc)(const void *data, size_t size);
typedef void (*vectorclosefontfunc)(void *face);

typedef struct vectordriverinfo {
    vectorgetextentsfunc GetPathExtents;
    vectordrawfunc DrawPath;
    vectortranslatefunc TranslatePath;
    vectorcurrentpointfunc GetCurrentPoint;
    vectorcreatefontfunc CreateVectorFont;
    vectorfreefontfunc FreeVectorFont;
    vectoropenfontfunc OpenFont;
    vectorclosefontfunc CloseFont;
    uint32_t callkind; /* PLUGIN_CALLKIND_FOREIGN: the operations cannot be called here */
    uint32_t flags;    /* bit 0: the drawing offset is one pair (second pair) */
    const char *name;
} vectordriverinfo;
KS_ABI_ASSERT(offsetof(vectordriverinfo, DrawPath) == 8 && offsetof(vectordriverinfo, CloseFont) == 56 &&
              offsetof(vectordriverinfo, callkind) == 64 && offsetof(vectordriverinfo, flags) == 68);

/* The flag bit of an engine that takes the drawing offset as one pair. */
#define VECTORFLAG_ONEOFFSET 1u

#ifdef __cplusplus
}

// The engine the drawing code uses: the built-in one until a vector plugin is made current.
const vectordriverinfo *GetVectorEngine(void);
// The built-in engine's table.
const vectordriverinfo *GetInbuiltVectorEngine(void);
// Fills an engine table from a plugin descriptor with the vector capability (its eight slots, call
// kind and the capability's flag word); false when the descriptor lacks the capability or a slot.
bool FillVectorEngineFromPlugin(const plugindescinfo *plugin, vectordriverinfo *out);
// Makes the engine current (NULL: the built-in one again). The table must outlive its use.
void SetVectorEngine(const vectordriverinfo *engine);
// Whether the engine's operations can be called on this platform (foreign engines cannot).
bool IsVectorEngineCallable(const vectordriverinfo *engine);
#endif
