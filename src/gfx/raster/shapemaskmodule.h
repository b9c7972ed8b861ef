// The C interface of the shape-mask module: the small shared library that holds the calls into
// OpenCV's drawing functions. The player loads it on the first shape that is drawn (shapemask.cpp),
// so that a run that draws no shape never loads OpenCV and the dozen libraries it needs. Only plain
// C types cross this boundary: the module and the player may each carry their own C++ run-time
// library, and no exception leaves the module.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The file name of the module, looked for in the folder of the executable.
#define KS_SHAPEMASK_MODULE_NAME "libkestrelle_shapemask.so"
// The name of the one symbol the module exports, and the version of the table it fills.
#define KS_SHAPEMASK_MODULE_SYMBOL  "ks_ShapeMaskModuleTable"
#define KS_SHAPEMASK_MODULE_VERSION 1

// An 8-bit single-channel picture owned by the caller: rows of stride bytes.
typedef struct shapemaskplane {
    uint8_t *pixels;
    int32_t width, height, stride;
} shapemaskplane;

// What the module offers. Every drawing call returns 0, or 1 when OpenCV refused the arguments or
// ran out of memory part way (the plane keeps what was drawn until then).
typedef struct shapemaskmoduletable {
    int32_t version; // KS_SHAPEMASK_MODULE_VERSION
    // One closed contour of count points (x, y pairs with `shift` fractional bits), filled.
    int (*fillpoly)(const shapemaskplane *plane, const int32_t *points, int32_t count, int32_t linetype,
                    int32_t shift);
    // The same contour as a closed outline of the thickness (1..255).
    int (*polylines)(const shapemaskplane *plane, const int32_t *points, int32_t count, int32_t linetype,
                     int32_t thickness, int32_t shift);
    // One line segment of the thickness (1..255), round caps at both ends when thick.
    int (*line)(const shapemaskplane *plane, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t linetype,
                int32_t thickness, int32_t shift);
} shapemaskmoduletable;

#ifdef __cplusplus
}
#endif
