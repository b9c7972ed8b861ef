// Shape masks: our own 8-bit planes with 4-byte aligned rows, drawn by the shape-mask module, which
// is loaded on first use.
#include "gfx/raster/shapemask.h"

#include "core/services.h"
#include "gfx/kernels/rowsimd.h"
#include "gfx/raster/shapemaskmodule.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <iterator>
#include <string>
#include <utility>

namespace {

// The loaded module's table, or NULL; g_shapeMaskTried says a load was attempted. Main thread.
const shapemaskmoduletable *g_shapeMaskModule = nullptr;
bool g_shapeMaskTried = false;
// The folder set by SetShapeMaskModuleFolder; empty means the executable's. Main thread.
std::string g_shapeMaskFolder;

// The mask freed last, kept for the next one: shapes are drawn one after another into masks of about
// the same size, and a fresh block would cost an allocation and the allocator's clear of every byte.
// Only masks up to kSpareLimit bytes are kept, so that one huge shape does not pin its memory.
shapemaskinfo *g_spareMask = nullptr;
constexpr size_t kSpareLimit = size_t{4} << 20;

constexpr int32_t kLineEight = 8;        // 8-connected lines
constexpr int32_t kLineAntialiased = 16; // blended edges
constexpr int32_t kFixedShift = 16;

std::string ModulePath() {
    std::string folder = g_shapeMaskFolder;
    if (folder.empty()) {
        char exe[4096];
        exe[0] = 0;
        ksos_GetExecutablePath(exe, sizeof exe, 1);
        folder = exe;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    return folder + "/" + KS_SHAPEMASK_MODULE_NAME;
}

const shapemaskmoduletable *Module() {
    if (g_shapeMaskTried) return g_shapeMaskModule;
    g_shapeMaskTried = true;
    std::string path = ModulePath();
    const char *why = nullptr;
    if (!ksos_IsSafeToLoad(path.c_str(), &why)) return nullptr;
    oslibraryinfo *lib = ksos_OpenLibrary(path.c_str(), &why);
    if (!lib) return nullptr;
    auto *table =
        static_cast<const shapemaskmoduletable *>(ksos_GetLibrarySymbol(lib, KS_SHAPEMASK_MODULE_SYMBOL));
    if (!table || table->version != KS_SHAPEMASK_MODULE_VERSION) {
        ksos_CloseLibrary(lib);
        return nullptr;
    }
    // The module stays loaded until the process ends.
    g_shapeMaskModule = table;
    return table;
}

shapemaskplane Plane(const shapemaskinfo *mask) {
    return {mask->pixels, mask->width, mask->height, mask->stride};
}

} // namespace

void CreateShapeMask(int32_t width, int32_t height, shapemaskinfo **mask, uint8_t **firstrow,
                     int32_t *stride) {
    *mask = nullptr;
    if (width < 1 || height < 1) return;
    int64_t rowbytes = (static_cast<int64_t>(width) + 3) & ~int64_t{3};
    if (rowbytes > INT32_MAX) return;
    const size_t bytes = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
    shapemaskinfo *m = nullptr;
    if (g_spareMask && g_spareMask->capacity >= bytes) {
        // Rows are whole words (the stride is a multiple of 4) and the spare holds at most
        // kSpareLimit bytes, so the clear is one word fill.
        m = g_spareMask;
        g_spareMask = nullptr;
        gfxrow::FillRow32(reinterpret_cast<uint32_t *>(m->pixels), static_cast<int32_t>(bytes / 4), 0);
    } else {
        m = static_cast<shapemaskinfo *>(ksos_AllocMem(sizeof(shapemaskinfo), 1));
        if (!m) return;
        m->pixels = static_cast<uint8_t *>(ksos_AllocMem(bytes, 1));
        if (!m->pixels) {
            ksos_FreeMem(m);
            return;
        }
        m->capacity = bytes;
    }
    m->width = width;
    m->height = height;
    m->stride = static_cast<int32_t>(rowbytes);
    *mask = m;
    if (firstrow) *firstrow = m->pixels;
    if (stride) *stride = height > 1 ? m->stride : 0;
}

void FreeShapeMask(shapemaskinfo *mask) {
    if (!mask) return;
    if (mask->capacity <= kSpareLimit) {
        std::swap(mask, g_spareMask);
        if (!mask) return;
    }
    ksos_FreeMem(mask->pixels);
    ksos_FreeMem(mask);
}

bool ShapeVertexToFixed(double value, int32_t *out) {
    int64_t v = 0;
    if (!DoubleToInteger(value, INT32_MIN, INT32_MAX, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

int RasterizeShape(shapemaskinfo *mask, const double *vertices, int32_t count, int32_t antialias,
                   int32_t thickness) {
    if (!mask || count < 1) return 0;
    bool outline = thickness == -1 || (thickness >= 1 && thickness <= 255);
    if (thickness != 0 && !outline) return 0;
    size_t values = static_cast<size_t>(count) * 2;
    // The vertices of a usual shape fit on the stack; a long outline takes a block.
    int32_t few[512];
    int32_t *points = few;
    struct freer {
        int32_t *block = nullptr;
        ~freer() { ksos_FreeMem(block); }
    } owned;
    if (values > std::size(few)) {
        owned.block = static_cast<int32_t *>(ksos_AllocMem(values * sizeof(int32_t), 0));
        if (!(points = owned.block)) return ERR_MEM;
    }
    for (size_t i = 0; i < values; i++)
        if (!ShapeVertexToFixed(vertices[i], &points[i])) return ERR_WRONGUSAGE;
    const shapemaskmoduletable *module = Module();
    if (!module) return ERR_OPENLIB;
    shapemaskplane plane = Plane(mask);
    int32_t type = antialias ? kLineAntialiased : kLineEight;
    // A failure inside the rasteriser ends the drawing and keeps what it drew.
    if (thickness == 0)
        module->fillpoly(&plane, points, count, type, kFixedShift);
    else
        module->polylines(&plane, points, count, type, thickness < 1 ? 1 : thickness, kFixedShift);
    return 0;
}

int RasterizeShapeSimple(shapemaskinfo *mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t antialias, int32_t thickness) {
    if (!mask || thickness < 0 || thickness > 255) return 0;
    const shapemaskmoduletable *module = Module();
    if (!module) return ERR_OPENLIB;
    shapemaskplane plane = Plane(mask);
    module->line(&plane, x1, y1, x2, y2, antialias ? kLineAntialiased : kLineEight,
                 thickness < 1 ? 1 : thickness, 0);
    return 0;
}

void SetShapeMaskModuleFolder(const char *folder) {
    g_shapeMaskFolder = folder ? folder : "";
    if (!g_shapeMaskModule) g_shapeMaskTried = false;
}
