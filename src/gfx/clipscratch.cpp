// The clip-mask scratch plane.
#include "gfx/clipscratch.h"

#include "vm/vm_errcodes.h"

#include <cstdlib>

namespace {

// Main thread only, like every blit: the bytes, and the plane handle lent over them.
struct scratchinfo {
    // NULL exactly when size is 0, a pairing that ReserveClipScratch and FreeClipScratch both
    // keep.
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    rasterinfo raster{};
    bitmapinfo handle{};
} g_scratch;

} // namespace

int ReserveClipScratch(uint32_t bytes) {
    if (g_scratch.bytes && g_scratch.size >= bytes) return 0;
    if (bytes < kClipScratchStartBytes) bytes = kClipScratchStartBytes;
    // Freed before allocating, not resized: old contents are lost, and planes lent earlier become
    // invalid.
    std::free(g_scratch.bytes);
    g_scratch.bytes = static_cast<uint8_t *>(std::malloc(bytes));
    g_scratch.size = g_scratch.bytes ? bytes : 0;
    return g_scratch.bytes ? 0 : ERR_MEM;
}

bitmapinfo *ClipScratchPlane(uint32_t kind, uint32_t width, uint32_t height, uint32_t bytesperrow) {
    // Multiplied in 64 bits so that the limit check sees the true product before it is narrowed.
    const uint64_t bytes = uint64_t{bytesperrow} * height;
    if (bytes > kMaxBitmapBytes || ReserveClipScratch(static_cast<uint32_t>(bytes))) return nullptr;
    g_scratch.raster = {kind, width, height, g_scratch.bytes, bytesperrow, 1};
    // The handle points at the shared raster, so the next call changes both under an earlier
    // borrower.
    g_scratch.handle = {kind, &g_scratch.raster, width, height, 0, 0, 0};
    return &g_scratch.handle;
}

void FreeClipScratch(void) {
    std::free(g_scratch.bytes);
    g_scratch = scratchinfo{};
}
