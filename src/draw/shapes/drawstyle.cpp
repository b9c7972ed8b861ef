// The drawing style, its validation and the shared tables of the shape code.
#include "draw/shapes/drawstyle.h"

#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

drawstyleinfo g_drawStyle;                // main thread
double *g_sineTable;                      // main thread
double *g_cosineTable;                    // main thread
uint8_t *g_workBuffers[kDrawWorkBuffers]; // main thread

// sin and cos of a whole number of degrees, exact at the quarter turns (so that a full box corner
// lands on whole pixels and entry 90 holds exactly -1).
void ExactSinCos(int degrees, double *s, double *c) {
    // C++ gives % the sign of the dividend, so 360 is added and the remainder taken again: -90
    // becomes 270 and 360 becomes 0, and the quarter-turn cases match for any whole turn.
    int d = ((degrees % 360) + 360) % 360;
    switch (d) {
    case 0: *s = 0, *c = 1; return;
    case 90: *s = 1, *c = 0; return;
    case 180: *s = 0, *c = -1; return;
    case 270: *s = -1, *c = 0; return;
    default: break;
    }
    double r = d * M_PI / 180.0;
    *s = std::sin(r);
    *c = std::cos(r);
}

} // namespace

void SetDefaultDrawStyle(drawstyleinfo *style) {
    // The texture, its offsets and the rest of the gradient get no value below and rely on this
    // zeroing, so it has to come first.
    std::memset(style, 0, sizeof(*style));
    style->fillstyle = FILLNONE;
    style->formstyle = FORMSTYLE_NORMAL;
    style->drawpen = 1;
    style->gradient.style = 2; // linear, everything else 0
    style->gradient.startcolor = 0x0000FF;
    style->gradient.endcolor = 0x000000;
    style->bordersize = 2;
    style->bordercolor = 0x0093DD;
    style->borderpen = 3;
    style->shadowsize = 4;
    style->shadowdir = SHDWSOUTHEAST;
    style->shadowcolor = 0x80000000u;
    style->shadowpen = 2;
    style->linewidth = 1;
}

int InitDrawStyle(void) {
    SetDefaultDrawStyle(&g_drawStyle);
    // Drops what an earlier call made, so that a second init does not leak; on the first call the
    // pointers are still NULL as static data.
    FreeDrawBuffers();
    g_sineTable = static_cast<double *>(std::malloc(sizeof(double) * kDrawTableEntries));
    g_cosineTable = static_cast<double *>(std::malloc(sizeof(double) * kDrawTableEntries));
    bool ok = g_sineTable && g_cosineTable;
    // Stops at the first failed allocation; buffers not reached stay NULL, so FreeDrawBuffers can
    // undo a half-made set.
    for (int i = 0; i < kDrawWorkBuffers && ok; i++) {
        g_workBuffers[i] = static_cast<uint8_t *>(std::calloc(1, kDrawWorkBufferBytes));
        ok = g_workBuffers[i] != nullptr;
    }
    if (!ok) {
        FreeDrawBuffers();
        return ERR_MEM;
    }
    // Degrees run down as the index runs up: entry 30 holds sin 330 = -0.5, and entries 0 and 360
    // hold the same exact values, so a full turn closes on its start.
    for (int i = 0; i < kDrawTableEntries; i++) ExactSinCos(360 - i, &g_sineTable[i], &g_cosineTable[i]);
    return 0;
}

void FreeDrawBuffers(void) {
    std::free(g_sineTable);
    std::free(g_cosineTable);
    // NULL makes a repeated call harmless and keeps the getters from handing out freed memory.
    g_sineTable = g_cosineTable = nullptr;
    for (auto &buffer : g_workBuffers) {
        std::free(buffer);
        buffer = nullptr;
    }
}

void ValidateDrawStyle(drawstyleinfo *style) {
    if (style->linewidth < 1) style->linewidth = 1;
    auto clamp = [](int32_t &v) { v = v < 1 ? 1 : (v > 64 ? 64 : v); };
    clamp(style->shadowsize);
    clamp(style->bordersize);
    // Unlike the sizes, a direction or fill style out of range is not moved to the nearest limit
    // but replaced by a default.
    if (style->shadowdir >= 8 || style->shadowdir < 0) style->shadowdir = SHDWSOUTHEAST;
    if (style->fillstyle >= 4 || style->fillstyle < 0) style->fillstyle = FILLNONE;
}

drawstyleinfo *GetDrawState(void) { return &g_drawStyle; }

const double *GetDrawSineTable(void) { return g_sineTable; }
const double *GetDrawCosineTable(void) { return g_cosineTable; }

uint8_t *GetDrawWorkBuffer(int index) {
    return index >= 0 && index < kDrawWorkBuffers ? g_workBuffers[index] : nullptr;
}
