// Palette objects (the list, creation, lookup, freeing), the palette settings, the nearest-pen
// search, palettes taken from objects or standard palettes, and cycle tables read from scripts.
#include "draw/palettes/palettes.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/display.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <vector>

namespace {

// The palette objects in creation order, and the settings. Main thread only.
palettearrayinfo *g_paletteList = nullptr;
palettesettingsinfo g_paletteSettings;

int NotFound(const ksidinfo *id) {
    if (id->handle) return ERR_FINDARRAY;
    SetErrorNumber(id->number);
    return ERR_FINDPALETTE;
}

// The caller must have unlinked the record already. The bitmap goes first because its pixels are
// the record's own colours array.
void FreeRecord(vmstateinfo *L, palettearrayinfo *p) {
    DeleteRGBBitmap(p->bitmap);
    ksos_FreeMem(p->cycles);
    FreeObjectDataList(L, p->header.data);
    ksos_FreeMem(p);
}

// Unlinks the record of that id; NULL when there is none.
palettearrayinfo *Unlink(const ksidinfo *id) {
    for (palettearrayinfo **link = &g_paletteList; *link; link = &(*link)->next)
        if (SameObjectId((*link)->header.id, *id)) {
            palettearrayinfo *p = *link;
            *link = p->next;
            return p;
        }
    return nullptr;
}

} // namespace

palettesettingsinfo &PaletteSettings() { return g_paletteSettings; }

palettearrayinfo **PaletteListHead() { return &g_paletteList; }

int FindPalette(const ksidinfo *id, palettearrayinfo **out) {
    *out = nullptr;
    for (palettearrayinfo *p = g_paletteList; p; p = p->next)
        if (SameObjectId(p->header.id, *id)) {
            *out = p;
            return 0;
        }
    return NotFound(id);
}

int AllocPalette(ksidinfo *id, const uint32_t *colours, uint32_t depth, int32_t transparentpen,
                 const cyclerangeinfo *cycles, uint32_t cyclecount, void *loader) {
    // The list append and the clean-up below count on next, cycles and the object data starting as
    // zero, because nothing here sets them for a palette without cycles.
    auto *p = static_cast<palettearrayinfo *>(ksos_AllocMem(sizeof(palettearrayinfo), 1));
    if (!p) return ERR_MEM;
    // Without colours all 256 entries become black; otherwise the top byte is dropped, so
    // 0xFF102030 is stored as 0x102030.
    for (int k = 0; k < 256; k++) p->colours[k] = colours ? colours[k] & 0xFFFFFF : 0;
    if (cycles && cyclecount) {
        p->cycles = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * cyclecount, 0));
        if (!p->cycles) {
            ksos_FreeMem(p);
            return ERR_MEM;
        }
        std::memcpy(p->cycles, cycles, sizeof(cyclerangeinfo) * cyclecount);
        p->cyclecount = cyclecount;
    }
    // The pixels are the colours themselves; the top byte 0 of every colour is the bitmap's alpha.
    p->bitmap = CreateRGBBitmap(256, 1, RGBBM_FOREIGN, p->colours);
    if (!p->bitmap) {
        ksos_FreeMem(p->cycles);
        ksos_FreeMem(p);
        return ERR_MEM;
    }
    p->header.type = KS_TYPE_PALETTE;
    p->depth = depth, p->transparentpen = transparentpen, p->loader = loader;
    // Every allocation has succeeded by now, so a failure above leaves the list and the id as they
    // were. An object that is replaced is freed only after the copies are made, so colours and
    // cycles may point into that very object. An id that came with a handle replaces nothing.
    if (!id->number && !id->handle) {
        id->handle = p;
    } else if (!id->handle) {
        if (palettearrayinfo *old = Unlink(id)) FreeRecord(nullptr, old);
    }
    p->header.id = *id;
    palettearrayinfo **tail = &g_paletteList;
    while (*tail) tail = &(*tail)->next;
    *tail = p;
    return 0;
}

int FreePaletteById(vmstateinfo *L, const ksidinfo *id) {
    palettearrayinfo *p = Unlink(id);
    if (!p) return NotFound(id);
    FreeRecord(L, p);
    return 0;
}

void FreeAllPalettes(vmstateinfo *L) {
    // Each record leaves the list before it is freed, so the head never points at released memory.
    while (palettearrayinfo *p = g_paletteList) {
        g_paletteList = p->next;
        FreeRecord(L, p);
    }
    // With the objects gone, the selected target returns to its default, the current display.
    g_paletteSettings = palettesettingsinfo{};
}

int32_t FindNearestPen(uint32_t colour, const uint32_t *palette, uint32_t depth) {
    if (depth == 31) return -1;
    // A palette has 256 entries whatever depth the caller names.
    const uint32_t count = depth >= 8 ? 256 : 1u << depth;
    const int32_t r = int32_t((colour >> 16) & 0xFF), g = int32_t((colour >> 8) & 0xFF),
                  b = int32_t(colour & 0xFF);
    // The largest possible distance is 3 * 255 * 255 = 195075, so pen 0 is accepted at once and
    // the loop leaves a valid pen.
    int32_t best = 196000, pen = -1;
    for (uint32_t p = 0; p < count; p++) {
        const int32_t dr = r - int32_t((palette[p] >> 16) & 0xFF), dg = g - int32_t((palette[p] >> 8) & 0xFF),
                      db = b - int32_t(palette[p] & 0xFF);
        const int32_t d = dr * dr + dg * dg + db * db;
        // Strictly smaller, so the lowest pen wins a tie.
        if (d < best) {
            best = d, pen = int32_t(p);
            if (d == 0) break;
        }
    }
    return pen;
}

uint32_t GetDepthForColorCount(int64_t count) {
    // 17 colours give depth 5, since 16 entries are too few and 32 are enough; a count of 0 gives
    // 1.
    for (uint32_t depth = 1; depth <= 8; depth++)
        if (count <= (int64_t{1} << depth)) return depth;
    return 9;
}

bool ComparePalettes(int32_t palettemode, const uint32_t *a, const uint32_t *b, int32_t transparentpen) {
    if (palettemode == 0) return transparentpen == -1;
    // All 256 entries are compared, so palettes that differ only above the pens in use count as
    // different.
    if (palettemode == 1) return std::memcmp(a, b, 256 * sizeof(uint32_t)) == 0;
    return true;
}

const uint32_t *GetBlitPalette(int32_t palettemode, const uint32_t *palette) {
    if (palettemode != 0) return palette;
    // The palette returned here still belongs to the BGPic, so the caller must not free it.
    const displayarrayinfo *d = CurrentDisplay();
    return d && d->bgpic ? d->bgpic->master.palette : nullptr;
}

int GetPaletteSource(const ksidinfo *palette, int32_t pen, int keeptransparent, palettesourceresult *out) {
    // The structure is input and output at once, so the caller's transparent pen is saved across
    // the reset. The reset also zeroes the colours, since for an object only 2^depth entries are
    // copied.
    const int32_t transparentpen = out->transparentpen;
    *out = palettesourceresult{};
    out->transparentpen = transparentpen;
    if (palette->handle || palette->number > 0) {
        palettearrayinfo *p = nullptr;
        if (int error = FindPalette(palette, &p)) return error;
        out->depth = p->depth;
        std::memcpy(out->colours, p->colours, (size_t{1} << p->depth) * sizeof(uint32_t));
        if (!keeptransparent) out->transparentpen = p->transparentpen;
        out->cycles = p->cycles, out->cyclecount = p->cyclecount;
    } else if (!GetStandardPalette(palette->number, out->colours, &out->depth)) {
        return ERR_UNKNOWNPALETTE;
    }
    const int64_t pens = int64_t{1} << out->depth;
    // The pens can be checked only once the depth is known: depth 4 allows 0 to 15. The
    // transparent pen is checked even when it is the caller's own.
    if (pen < 0 || pen >= pens) return ERR_PENRANGE;
    if (out->transparentpen != -1 && (out->transparentpen < 0 || out->transparentpen >= pens))
        return ERR_PENRANGE;
    out->pen = pen;
    return 0;
}

int ParseCycleTable(vmstateinfo *L, int idx, uint32_t pencount, cyclerangeinfo **out, uint32_t *count) {
    *out = nullptr, *count = 0;
    // A relative index would shift when the loop pushes entries, so it is made absolute: with 3
    // values on the stack, -1 becomes 3.
    if (idx < 0) idx = vm_GetTop(L) + idx + 1;
    // Held in a vector so that a field reader that raises frees the partial table too.
    std::vector<cyclerangeinfo> ranges;
    for (int n = 0;; n++) {
        vm_RawGetIndex(L, idx, n);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        if (type != VMT_TABLE) {
            vm_SetTop(L, -2);
            return ERR_TABLEORNIL;
        }
        int active = 1, reverse = 0, rate = 0, low = 0, high = 0;
        GetFieldInt(L, -1, "active", &active, nullptr);
        GetFieldInt(L, -1, "reverse", &reverse, nullptr);
        GetFieldInt(L, -1, "rate", &rate, nullptr);
        GetFieldInt(L, -1, "low", &low, nullptr);
        GetFieldInt(L, -1, "high", &high, nullptr);
        // The entry is popped before the range check, so the error return leaves the stack as it
        // was found.
        vm_SetTop(L, -2);
        // Tested before the values are narrowed to 8 bits, where 256 would turn into 0.
        if (low < 0 || high < 0 || uint32_t(low) >= pencount || uint32_t(high) >= pencount)
            return ERR_PENRANGE;
        // Bit 0 of the flags is active and bit 1 is reverse, so an active reversed range gets 3.
        ranges.push_back(
            {uint16_t(rate), uint16_t((active ? 1 : 0) | (reverse ? 2 : 0)), uint8_t(low), uint8_t(high)});
    }
    if (ranges.empty()) return 0;
    *out = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * ranges.size(), 0));
    if (!*out) return ERR_MEM;
    std::memcpy(*out, ranges.data(), sizeof(cyclerangeinfo) * ranges.size());
    *count = uint32_t(ranges.size());
    return 0;
}

namespace {

extractsourcefunc g_animSource; // main thread: the anim library's look-up for ExtractPalette
extractsourcefunc g_fontSource; // main thread: the font objects' look-up

} // namespace

void SetPaletteSource(int32_t type, extractsourcefunc lookup) {
    if (type == KS_TYPE_ANIM) g_animSource = lookup;
    if (type == KS_TYPE_FONT) g_fontSource = lookup;
}

extractsourcefunc FindExtractSource(int32_t type) {
    return type == KS_TYPE_ANIM ? g_animSource : type == KS_TYPE_FONT ? g_fontSource : nullptr;
}
