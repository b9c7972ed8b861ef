// The script library "palette": palette objects created, loaded, saved, copied, extracted and
// freed, their colours changed (pens, gradients, standard palettes, image effects, cycling), and the
// library's init with its constants, command table, object list and the palette link of BGPics.
// The commands on the selected palette target are in palettepenslib.cpp, the pens of the draw style
// and the text settings in penstylelib.cpp.
#include "draw/palettes/palettelib.h"

#include "core/args.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicpalette.h"
#include "display/sprites/sprites.h"
#include "draw/palettes/palettepenslib.h"
#include "draw/palettes/palettes.h"
#include "gfx/drawmodes.h"
#include "gfx/effects.h"
#include "gfx/effects/tone.h"
#include "gfx/fills.h"
#include "gfx/picture/loader.h"
#include "image/brush.h"
#include "text/fonts/fontrecords.h"
#include "text/textlib/textlib.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace palettecommands {

namespace {

constexpr uint32_t kMsgLoadingPalette = 890;
// Palette-only loading: transparency and the palette of the file, handed out, no pixels.
constexpr uint32_t kPaletteOnlyFlags =
    LOADF_TRANSPARENCY | LOADF_PALETTE | LOADF_WANTPALETTE | LOADF_PALETTEONLY;
// Longest loader or adapter text taken from the options table; ReadLoaderOptions makes its buffer
// one byte longer for the terminating zero.
constexpr size_t kMaxLoaderText = 255;

// Number of colours at a palette depth: depth 1 gives 2, depth 4 gives 16, depth 8 gives 256.
// Callers keep depth within 1..8, which matches the 256-entry colour arrays used throughout.
uint32_t PenCount(uint32_t depth) { return 1u << depth; }

// The one result of a creating command: the new handle when the script passed Nil.
int NewIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made) {
    // A command returns either the number of values it pushed or an error code, so 0 here means
    // success without a result: the script chose the number and needs no handle back.
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

// A numbered new id frees the palette object of that number first; a missing one is no error.
void FreeForNewId(vmstateinfo *L, const newobjectidinfo &id) {
    if (id.automatic) return;
    const ksidinfo old{id.number, nullptr};
    palettearrayinfo *p = nullptr;
    // The look-up comes first so that freeing is tried only on a palette that exists; an unused
    // number simply falls through.
    if (FindPalette(&old, &p) == 0) FreePaletteById(L, &old);
}

// Resolves argument idx to a palette for the commands that work on an existing object. It returns
// 0 with *out set, or the look-up's error code for the command to pass on.
int FindObject(vmstateinfo *L, int idx, palettearrayinfo **out) {
    const ksidinfo id = CheckObjectId(L, idx);
    return FindPalette(&id, out);
}

// A level or threshold given as a number or a percentage string of 255, clamped to 0..255.
int32_t ReadLevel(vmstateinfo *L, int idx) {
    const double v = GetNumberOrPercent(L, idx, 255.0, 0, nullptr);
    // Written as a negated comparison so that a NaN also ends up as 0 and never reaches the
    // integer conversion. Fractions are cut off: 50 percent of 255 is 127.5 and gives 127.
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : int32_t(v);
}

// ---- The palette file ----

void PutBE32(std::vector<uint8_t> &out, uint32_t v) {
    // Highest byte first, as IFF requires: 0x01020304 is appended as 01 02 03 04 whatever the byte
    // order of the machine.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
// Stores the low 16 bits of v, high byte first; anything above them is dropped by the casts.
void PutBE16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// The tag must have at least four characters; exactly four are copied, so the string's terminating
// zero stays out of the file.
void PutTag(std::vector<uint8_t> &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }

} // namespace

// An IFF ILBM without a body: header, colour map and one CRNG chunk per cycle range.
std::vector<uint8_t> EncodePaletteFile(const palettearrayinfo *p) {
    const uint32_t pens = PenCount(p->depth);
    std::vector<uint8_t> out;
    out.reserve(48 + 3 * pens + 16 * p->cyclecount);
    PutTag(out, "FORM");
    // The FORM size counts everything after itself: 4 for ILBM, 8 + 20 for BMHD, 8 for the CMAP
    // header, three bytes per pen, and 8 + 8 per CRNG chunk. With depth 8 and two ranges that is
    // 40 + 768 + 32 = 840, and the whole file has 848 bytes. Any chunk added below must be added
    // here and in the reserve above.
    PutBE32(out, 40 + 3 * pens + 16 * p->cyclecount);
    PutTag(out, "ILBM");
    PutTag(out, "BMHD");
    // The BMHD fields that follow must add up to these 20 bytes: 8 for size and position, 4 single
    // bytes, 2 for the transparent pen, 2 for the aspect and 4 for the page size.
    PutBE32(out, 20);
    for (int k = 0; k < 4; k++) PutBE16(out, 0); // width, height, x, y
    out.push_back(uint8_t(p->depth));
    // In an ILBM header masking 2 means that one pen is transparent. A palette without such a pen
    // writes masking 0 and pen 0, so a reader has to look at the masking byte before using the
    // pen.
    out.push_back(p->transparentpen >= 0 ? 2 : 0); // masking
    out.push_back(0);                              // compression
    out.push_back(0);                              // pad
    PutBE16(out, p->transparentpen >= 0 ? uint32_t(p->transparentpen) : 0);
    out.push_back(0), out.push_back(0); // aspect
    PutBE16(out, 0), PutBE16(out, 0);   // page size
    PutTag(out, "CMAP");
    // IFF pads chunks of odd length, but with a depth of at least 1 the number of pens is even,
    // and so is three times that number; no pad byte is needed.
    PutBE32(out, 3 * pens);
    for (uint32_t k = 0; k < pens; k++) {
        out.push_back(uint8_t(p->colours[k] >> 16));
        out.push_back(uint8_t(p->colours[k] >> 8));
        out.push_back(uint8_t(p->colours[k]));
    }
    // Each CRNG chunk holds 8 bytes: a zero pad word, rate and flags as words, then the first and
    // last pen of the range as single bytes.
    for (uint32_t k = 0; k < p->cyclecount; k++) {
        const cyclerangeinfo &c = p->cycles[k];
        PutTag(out, "CRNG");
        PutBE32(out, 8);
        PutBE16(out, 0);
        PutBE16(out, c.rate);
        PutBE16(out, c.flags);
        out.push_back(c.low);
        out.push_back(c.high);
    }
    return out;
}

namespace {

// ---- Commands in table order ----

// The options of CreatePalette at index 3: depth, transparent pen and cycle table.
int ReadCreateOptions(vmstateinfo *L, uint32_t *depth, int32_t *transparentpen, cyclerangeinfo **cycles,
                      uint32_t *cyclecount) {
    // A missing or Nil options argument leaves the caller's defaults as they are: depth 8, no
    // transparent pen, no cycle ranges.
    if (vm_GetTop(L) < 3 || vm_GetType(L, 3) == VMT_NIL) return 0;
    if (vm_GetType(L, 3) != VMT_TABLE) return ERR_TABEXPECTED;
    // Depth has to be settled before the other two options, because the transparent pen and the
    // cycle ranges are both checked against 2^depth. A table without a depth field counts as depth
    // 8.
    int d = 8, found = 0;
    GetFieldInt(L, 3, "depth", &d, &found);
    if (found && (d < 1 || d > 8)) return ERR_DEPTHRANGE;
    *depth = uint32_t(d);
    unsigned pen = 0;
    found = 0;
    GetFieldUInt(L, 3, "transparentpen", &pen, &found);
    if (found) {
        // 0xFFFFFFFF is the script's NOPEN and is stored as -1, the mark for no transparent pen
        // inside palette objects. Other values must be below 2^depth: at depth 4, pen 15 is
        // accepted and pen 16 is ERR_PENRANGE.
        if (pen != 0xFFFFFFFFu && pen >= PenCount(*depth)) return ERR_PENRANGE;
        *transparentpen = pen == 0xFFFFFFFFu ? -1 : int32_t(pen);
    }
    // The cycle field is fetched onto the stack because its type decides the outcome: a table is
    // parsed, Nil means no ranges, and anything else is an error naming the field. The value is
    // popped in all three cases.
    vm_PushString(L, "cycle");
    vm_GetTable(L, 3);
    const int type = vm_GetType(L, -1);
    int error = 0;
    if (type == VMT_TABLE) {
        error = ParseCycleTable(L, -1, PenCount(*depth), cycles, cyclecount);
    } else if (type != VMT_NIL) {
        SetErrorString("cycle");
        error = ERR_TABEXPECTED2;
    }
    vm_SetTop(L, -2);
    return error;
}

// The colours of CreatePalette from a table at index 2: items 0 .. pens - 1, Nil leaves 0; an item
// that is no number is the number-expected error of that argument.
int ReadColourTable(vmstateinfo *L, uint32_t pens, uint32_t *colours) {
    // Script tables are read from index 0 here, so item k is pen k. Only the low 24 bits of a
    // number are kept, which leaves the top byte 0. A Nil item is skipped and keeps the 0 the
    // caller put into the array.
    for (uint32_t k = 0; k < pens; k++) {
        vm_RawGetIndex(L, 2, int(k));
        const int type = vm_GetType(L, -1);
        if (type == VMT_NUMBER) colours[k] = uint32_t(vm_NumberToInteger(vm_ToNumber(L, -1))) & 0xFFFFFF;
        // The item is popped before its type is judged, so the error return leaves the stack as
        // balanced as the normal path.
        vm_SetTop(L, -2);
        if (type != VMT_NUMBER && type != VMT_NIL) {
            SetErrorNumber(2);
            return ERR_NUMEXPECTED;
        }
    }
    return 0;
}

// Builds the palette in local variables and hands it to AllocPalette in one go. The colours come
// either from a table at the depth given in the options, or from a standard palette, which brings
// its own depth and overrides that option.
int CreatePalette(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    uint32_t depth = 8, cyclecount = 0;
    int32_t transparentpen = -1;
    cyclerangeinfo *cycles = nullptr;
    if (int error = ReadCreateOptions(L, &depth, &transparentpen, &cycles, &cyclecount)) return error;
    // Freed on every way out; the object keeps its own copy.
    std::unique_ptr<cyclerangeinfo, void (*)(void *)> owned(cycles, ksos_FreeMem);
    // Options are checked before this point, so a wrong option leaves an existing palette of the
    // same number in place.
    FreeForNewId(L, id);
    uint32_t colours[256] = {};
    if (vm_GetTop(L) >= 2 && vm_GetType(L, 2) == VMT_TABLE) {
        if (int error = ReadColourTable(L, PenCount(depth), colours)) return error;
    } else {
        // With no colour table, argument 2 is the number of a standard palette, PALETTE_DEFAULT
        // when absent or Nil. GetStandardPalette also replaces depth.
        const int number = OptArgIntNilDefault(L, 2, PALETTE_DEFAULT);
        if (!GetStandardPalette(number, colours, &depth)) return ERR_UNKNOWNPALETTE;
        // The pens were checked against the depth of the options, which no longer holds.
        // Transparent pen 200 passes at the default depth 8, but with a standard palette of depth
        // 4 only pens 0 to 15 exist, so it must be refused here. A pen of -1 passes because the
        // comparison is signed.
        if (transparentpen >= int32_t(PenCount(depth))) return ERR_PENRANGE;
        for (uint32_t k = 0; k < cyclecount; k++)
            if (cycles[k].low >= PenCount(depth) || cycles[k].high >= PenCount(depth)) return ERR_PENRANGE;
    }
    ksidinfo made{id.number, nullptr};
    if (int error = AllocPalette(&made, colours, depth, transparentpen, cycles, cyclecount, nullptr))
        return error;
    return NewIdResult(L, id, made);
}

int FreePalette(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return FreePaletteById(L, &id);
}

// The loader and adapter lists of LoadPalette's options.
int ReadLoaderOptions(vmstateinfo *L, std::string *loader, std::string *adapter) {
    // Without options both strings stay empty, and LoadPalette then hands the loader null pointers
    // instead of names.
    if (vm_GetTop(L) < 3 || vm_GetType(L, 3) == VMT_NIL) return 0;
    if (vm_GetType(L, 3) != VMT_TABLE) return ERR_TABEXPECTED;
    char buffer[kMaxLoaderText + 1];
    int found = 0;
    if (int error = GetFieldStringBuf(L, 3, "loader", buffer, sizeof(buffer), &found)) return error;
    if (found) *loader = buffer;
    if (int error = GetFieldStringBuf(L, 3, "adapter", buffer, sizeof(buffer), &found)) return error;
    if (found) *adapter = buffer;
    return 0;
}

// What a palette-only load found, brought into the ranges a palette object holds: a depth of
// 1..8, a transparent pen below 2^depth, cycle ranges within the pens.
int AllocLoadedPalette(ksidinfo *made, pictureloadinfo &r) {
    // Out-of-range depths are pulled to the nearest end rather than refused: 0 becomes 1 and 24
    // becomes 8. The transparent pen and the ranges below are tested against this corrected depth,
    // not the one the file reported.
    uint32_t depth = r.depth < 1 ? 1 : r.depth > 8 ? 8 : r.depth;
    const int32_t transparentpen =
        r.transparentout >= 0 && uint32_t(r.transparentout) < PenCount(depth) ? r.transparentout : -1;
    // A range reaching past the last pen is left out and the rest are kept, so one bad range does
    // not make the file unloadable. The list lives only until this function returns, so the
    // palette object cannot keep a pointer into it.
    std::vector<cyclerangeinfo> cycles;
    for (int32_t k = 0; k < r.cyclecount && k < kMaxCycleRanges; k++)
        if (r.cycles[k].low < PenCount(depth) && r.cycles[k].high < PenCount(depth))
            cycles.push_back(r.cycles[k]);
    return AllocPalette(made, r.palette, depth, transparentpen, cycles.data(), uint32_t(cycles.size()),
                        r.loaderused);
}

// Loads through the general picture loader, told by its flags to deliver a palette without pixels,
// then turns the result into a palette object. From the status line on, success and failure share
// one path so that the loader's palette is freed and the status line is completed.
int LoadPalette(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = FindLinkedFile(L, ArgString(L, 2), 0, nullptr);
    std::string loader, adapter;
    if (int error = ReadLoaderOptions(L, &loader, &adapter)) return error;
    FreeForNewId(L, id);
    PrintStatus(CatalogText(kMsgLoadingPalette), file.c_str(), 1);
    // Large (the cycle ranges): kept off the stack.
    auto r = std::make_unique<pictureloadinfo>();
    // The loader information only borrows these texts; both strings must outlive the LoadPicture
    // call.
    r->loader = loader.empty() ? nullptr : loader.c_str();
    r->adapter = adapter.empty() ? nullptr : adapter.c_str();
    r->flags = kPaletteOnlyFlags;
    int error = LoadPicture(file.c_str(), r.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // A load can succeed on a picture that has no palette, for instance an RGB one; that becomes
    // an error of its own, naming the file.
    if (!error && !r->palette) error = ERR_NOPALETTE, SetErrorString(file.c_str());
    ksidinfo made{id.number, nullptr};
    if (!error) error = AllocLoadedPalette(&made, *r);
    // Runs after success and failure alike. The new object has its own colours by now, so the
    // loader's array is no longer needed.
    ksos_FreeMem(r->palette);
    if (error) {
        PrintStatusFailed();
        return error;
    }
    PrintStatusDone();
    return NewIdResult(L, id, made);
}

// Every write and the close are checked: a full device or a failing adapter is ERR_WRITE, never
// success.
int SavePalette(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    palettearrayinfo *p = nullptr;
    if (int error = FindObject(L, 1, &p)) return error;
    const std::string file = ArgString(L, 2);
    // The whole file is built in memory before the stream is opened, so an unknown palette ends
    // the command before any file is touched.
    const std::vector<uint8_t> bytes = EncodePaletteFile(p);
    filestreaminfo *stream = OpenFileStream(file.c_str(), FSMODE_WRITE, nullptr);
    if (!stream) {
        SetErrorString(file.c_str());
        return ERR_WRITEFILE;
    }
    int error = 0;
    if (WriteFileStream(stream, bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
        error = ERR_WRITE;
    // The close is reached after a failed write too, so the stream does not stay open on the error
    // path.
    if (!CloseFileStream(stream)) error = ERR_WRITE;
    return error;
}

// Rotates the colours between two pens by count steps. The order of the arguments gives the
// direction: with colours A B C D, one step from 0 to 3 gives D A B C, and one step from 3 to 0
// gives B C D A.
int CyclePalette(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    palettearrayinfo *p = nullptr;
    if (int error = FindObject(L, 1, &p)) return error;
    const int64_t start = ArgInt64(L, 2), end = ArgInt64(L, 3),
                  count = vm_GetTop(L) >= 4 ? ArgInt64(L, 4) : 1;
    if (start == end) return ERR_WRONGUSAGE;
    const int64_t pens = PenCount(p->depth);
    if (start < 0 || end < 0 || start >= pens || end >= pens) return ERR_PENRANGE;
    // A count of zero or less is accepted and changes nothing, but only after the pens have been
    // checked.
    if (count < 1) return 0;
    // A whole turn of the range gives the colours back, so only the remainder is done.
    const int64_t length = (start < end ? end - start : start - end) + 1;
    // For pens 0 to 3 the length is 4, so a count of 5 runs one step and a count of 8 runs none.
    // This keeps the time short however large the count is.
    uint32_t *c = p->colours;
    for (int64_t step = 0; step < count % length; step++) {
        // The colour at the end pen would be overwritten by the first move of either loop. It is
        // kept aside and put in at the start pen, which the loop has just vacated.
        const uint32_t saved = c[end];
        if (start < end)
            for (int64_t i = end; i > start; i--) c[i] = c[i - 1];
        else
            for (int64_t i = end; i < start; i++) c[i] = c[i + 1];
        c[start] = saved;
    }
    return 0;
}

// An image effect on the palette object of argument 1: its 2^depth colours as an n x 1 picture.
// The effects work on whole 32-bit words, so the colours get their top byte 0 back afterwards.
int OnColours(vmstateinfo *L, int minargs, int maxargs,
              const std::function<int(bitmapinfo *, int32_t)> &effect) {
    CheckArgs(L, minargs, maxargs, 0, 0);
    palettearrayinfo *p = nullptr;
    if (int error = FindObject(L, 1, &p)) return error;
    // The effect writes through p->bitmap while the loop below masks p->colours, so both must
    // remain views of the same words. The masking also runs when the effect reports an error, as
    // it may have changed some colours by then.
    const int error = effect(p->bitmap, int32_t(PenCount(p->depth)));
    for (uint32_t k = 0; k < PenCount(p->depth); k++) p->colours[k] &= 0xFFFFFF;
    return error;
}

int TintPalette(vmstateinfo *L) {
    return OnColours(L, 3, 3, [L](bitmapinfo *b, int32_t n) {
        return TintBitmap(b, 0, 0, n, 1, ArgUInt(L, 2), uint32_t(ReadLevel(L, 3)));
    });
}

int InvertPalette(vmstateinfo *L) {
    return OnColours(L, 1, 1, [](bitmapinfo *b, int32_t n) { return InvertBitmap(b, n, 1); });
}

int PaletteToGray(vmstateinfo *L) {
    return OnColours(L, 1, 1, [](bitmapinfo *b, int32_t n) { return ConvertBitmapToGray(b, n, 1, 0); });
}

// The threshold goes through ReadLevel, so the script may give 0 to 255 or a percentage string.
int SolarizePalette(vmstateinfo *L) {
    return OnColours(L, 2, 2,
                     [L](bitmapinfo *b, int32_t n) { return SolarizeBitmap(b, n, 1, ReadLevel(L, 2)); });
}

int GammaPalette(vmstateinfo *L) {
    return OnColours(L, 4, 4, [L](bitmapinfo *b, int32_t n) {
        return ApplyGammaToBitmap(b, n, 1, ArgNumber(L, 2), ArgNumber(L, 3), ArgNumber(L, 4));
    });
}

// Argument 2 chooses between raising and lowering the contrast, and the optional argument 3 says
// how strongly, 1 by default. Levels below 1 are refused before any colour is touched.
int ContrastPalette(vmstateinfo *L) {
    return OnColours(L, 2, 3, [L](bitmapinfo *b, int32_t n) {
        const bool increase = ArgFlag(L, 2);
        const int level = OptArgInt(L, 3, 1);
        return level < 1 ? int(ERR_WRONGUSAGE) : AdjustBitmapContrast(b, n, 1, increase, level, nullptr);
    });
}

// Negative factors are refused before any colour changes; 0 is let through.
int ModulatePalette(vmstateinfo *L) {
    return OnColours(L, 4, 4, [L](bitmapinfo *b, int32_t n) {
        const double a = ArgNumber(L, 2), c = ArgNumber(L, 3), d = ArgNumber(L, 4);
        return a < 0 || c < 0 || d < 0 ? int(ERR_WRONGUSAGE) : ModulateBitmap(b, n, 1, a, c, d);
    });
}

int GetBestPen(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    palettearrayinfo *p = nullptr;
    if (int error = FindObject(L, 1, &p)) return error;
    vm_PushNumber(L, FindNearestPen(ArgUInt(L, 2), p->colours, p->depth));
    return 1;
}

// Copies colours, depth, transparent pen, cycle ranges and the loader reference into a new object,
// so a copy still reports the loader its source came from.
int CopyPalette(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo sourceid = CheckObjectId(L, 1);
    const newobjectidinfo id = CheckNewObjectId(L, 2);
    palettearrayinfo *source = nullptr;
    if (int error = FindPalette(&sourceid, &source)) return error;
    // Creating the copy frees the palette that holds the new number. If that were the source
    // itself, its colours would be gone before AllocPalette reads them, so a numbered palette
    // cannot be copied onto its own number.
    if (!id.automatic && !sourceid.handle && sourceid.number == id.number) return ERR_WRONGUSAGE;
    FreeForNewId(L, id);
    ksidinfo made{id.number, nullptr};
    if (int error = AllocPalette(&made, source->colours, source->depth, source->transparentpen,
                                 source->cycles, source->cyclecount, source->loader))
        return error;
    return NewIdResult(L, id, made);
}

// What ExtractPalette takes from its source.
struct extracted {
    const uint32_t *colours = nullptr;
    uint32_t depth = 0;
    int32_t transparentpen = -1;
    const cyclerangeinfo *cycles = nullptr;
    uint32_t cyclecount = 0;
};

// Turns the unsigned form used by pictures and brushes, where 0xFFFFFFFF means none, into the
// signed form with -1.
int32_t PenOrNone(uint32_t word) { return word == 0xFFFFFFFFu ? -1 : int32_t(word); }

// Fills *x with the palette of one object, chosen by its type. Sources without pens, or with a
// depth outside 1..8, end in ERR_NEEDPALETTEIMAGE. *owned is set only for kinds reached through a
// look-up, and the caller frees it even when an error is returned.
int ExtractFrom(vmstateinfo *L, int type, const ksidinfo &id, int64_t frame, extracted *x, void **owned) {
    switch (type) {
    case KS_TYPE_BGPIC: {
        bgpicarrayinfo *r = nullptr;
        if (int error = FindBGPic(L, id, &r, 0)) return error;
        if (!r->master.chunky || !r->master.palette || r->depth < 1 || r->depth > 8)
            return ERR_NEEDPALETTEIMAGE;
        *x = {r->master.palette, r->depth, PenOrNone(r->transparentpen), r->cycleranges,
              uint32_t(r->cyclecount > 0 ? r->cyclecount : 0)};
        return 0;
    }
    case KS_TYPE_BRUSH: {
        brusharrayinfo *b = nullptr;
        if (int error = FindBrush(L, &id, &b, 0)) return error;
        if (!b->pens || !b->palette || b->depth < 1 || b->depth > 8) return ERR_NEEDPALETTEIMAGE;
        *x = {b->palette, b->depth, PenOrNone(b->transparent), b->cycles, b->cyclecount};
        return 0;
    }
    case KS_TYPE_SPRITE: {
        spritearrayinfo *s = nullptr;
        if (int error = FindSprite(id, &s, 0)) return error;
        // Scripts count sprite frames from 1 and GetSpriteFrame counts from 0. The test is done in
        // 64 bits, before the number is narrowed to 32.
        if (frame < 1 || frame > s->framecount) return ERR_ANIMFRAME;
        const animframeinfo *f = GetSpriteFrame(s, int32_t(frame - 1));
        if (!f) return ERR_ANIMFRAME;
        if (!f->pens || !f->palette || f->depth < 1 || f->depth > 8) return ERR_NEEDPALETTEIMAGE;
        *x = {f->palette, f->depth, f->transparent, nullptr, 0};
        return 0;
    }
    // Anims and font objects: through the look-up their library installed; without one nothing
    // is found.
    case KS_TYPE_ANIM:
    case KS_TYPE_FONT:
        // The frame is passed on exactly as the script gave it, counted from 1, and its range is
        // left to the look-up.
        if (extractsourcefunc lookup = FindExtractSource(type)) {
            extractsourceinfo from{};
            if (int error = lookup(L, id, frame, &from)) return error;
            *owned = from.owned;
            // *owned is already set at this point, so a block that came with unusable colours is
            // still freed by ExtractPalette.
            if (!from.colours || from.depth < 1 || from.depth > 8) return ERR_NEEDPALETTEIMAGE;
            *x = {from.colours, from.depth, from.transparentpen, from.cycles, from.cyclecount};
            return 0;
        }
        // No look-up is installed for this kind. An object given by handle gets the general error,
        // one given by number gets the error of its kind together with that number.
        if (id.handle) return ERR_FINDARRAY;
        SetErrorNumber(id.number);
        return type == KS_TYPE_ANIM ? ERR_FINDANIM : ERR_FINDFONT;
    default: return ERR_WRONGUSAGE;
    }
}

int ExtractPalette(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int type = ArgInt(L, 2);
    const ksidinfo source = CheckObjectId(L, 3);
    const int64_t frame = vm_GetTop(L) >= 4 ? ArgInt64(L, 4) : 1;
    // Freeing first cannot remove the source, because ExtractFrom accepts no palette objects.
    FreeForNewId(L, id);
    extracted x;
    void *owned = nullptr;
    // Holds the address of owned rather than its value, since the block is only known after
    // ExtractFrom has run. The destructor fires on every return, after AllocPalette has read the
    // borrowed colours.
    struct freer {
        void **p;
        ~freer() { ksos_FreeMem(*p); }
    } freeing{&owned};
    if (int error = ExtractFrom(L, type, source, frame, &x, &owned)) return error;
    // A transparent pen beyond the palette's depth is dropped instead of failing the command: pen
    // 20 in a source of depth 4 becomes -1.
    const int32_t transparentpen =
        x.transparentpen >= 0 && uint32_t(x.transparentpen) < PenCount(x.depth) ? x.transparentpen : -1;
    ksidinfo made{id.number, nullptr};
    if (int error = AllocPalette(&made, x.colours, x.depth, transparentpen, x.cycles, x.cyclecount, nullptr))
        return error;
    return NewIdResult(L, id, made);
}

// Draws the gradient into the palette as if it were a picture 2^depth pixels wide and one high, so
// each pen takes the colour at its position. All colours of the palette are replaced.
int SetGradientPalette(vmstateinfo *L) {
    return OnColours(L, 3, 3, [L](bitmapinfo *b, int32_t n) {
        ksgradientinfo g{};
        InitGradientInfo(&g, 0);
        g.style = 2, g.angle = 90;
        g.startcolor = ArgUInt(L, 2) & 0xFFFFFF, g.endcolor = ArgUInt(L, 3) & 0xFFFFFF;
        DrawGradientRect(b, 0, 0, n, 1, &g);
        return 0;
    });
}

int SetStandardPalette(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    palettearrayinfo *p = nullptr;
    if (int error = FindObject(L, 1, &p)) return error;
    // Read into local variables first, so that an unknown palette number leaves the object
    // unchanged. On success the object also takes over the depth of the standard palette.
    uint32_t colours[256], depth = 0;
    if (!GetStandardPalette(ArgInt(L, 2), colours, &depth)) return ERR_UNKNOWNPALETTE;
    std::memcpy(p->colours, colours, sizeof(colours));
    p->depth = depth;
    return 0;
}

int CopyPens(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    palettearrayinfo *source = nullptr, *dest = nullptr;
    if (int error = FindObject(L, 1, &source)) return error;
    if (int error = FindObject(L, 2, &dest)) return error;
    const int64_t from = ArgInt64(L, 3), count = ArgInt64(L, 4);
    // Without argument 5 the pens keep their numbers in the destination.
    const int64_t to = vm_GetTop(L) >= 5 ? ArgInt64(L, 5) : from;
    if (count < 0) return ERR_WRONGUSAGE;
    // Copying nothing succeeds before the range check, whatever the pens are.
    if (count == 0) return 0;
    // Each range is measured against its own palette, as the depths may differ. The end may equal
    // the number of pens: 4 pens from 12 fit a palette of 16, 5 do not.
    if (from < 0 || to < 0 || from + count > PenCount(source->depth) || to + count > PenCount(dest->depth))
        return ERR_PENRANGE;
    // Through a copy, so that overlapping ranges of one palette move as they were.
    uint32_t before[256];
    // With colours A B C D, copying 3 pens from 0 to 1 inside one palette gives A A B C. All 256
    // entries are read whatever the depth, so a palette's colour array must have that full size.
    std::memcpy(before, source->colours, sizeof(before));
    std::memcpy(dest->colours + to, before + from, size_t(count) * sizeof(uint32_t));
    return 0;
}

// Handlers not defined above come from the headers for the selected palette and the pen styles.
// The row of null pointers ends the table and must stay last.
const commandinfo kCommands[] = {
    {"CreatePalette", CreatePalette},
    {"FreePalette", FreePalette},
    {"LoadPalette", LoadPalette},
    {"SavePalette", SavePalette},
    {"SetPalette", SetPalette},
    {"CyclePalette", CyclePalette},
    {"TintPalette", TintPalette},
    {"InvertPalette", InvertPalette},
    {"PaletteToGray", PaletteToGray},
    {"SolarizePalette", SolarizePalette},
    {"GammaPalette", GammaPalette},
    {"ContrastPalette", ContrastPalette},
    {"ModulatePalette", ModulatePalette},
    {"GetBestPen", GetBestPen},
    {"CopyPalette", CopyPalette},
    {"ExtractPalette", ExtractPalette},
    {"SetPaletteMode", SetPaletteMode},
    {"SetDepth", SetDepth},
    {"SetCycleTable", SetCycleTable},
    {"SetDrawPen", SetDrawPen},
    {"SetPen", SetPen},
    {"GetPen", GetPen},
    {"SelectPalette", SelectPalette},
    {"ReadPen", ReadPen},
    {"WritePen", WritePen},
    {"SetTransparentPen", SetTransparentPen},
    {"SetPalettePen", SetPalettePen},
    {"GetPalettePen", GetPalettePen},
    {"SetPaletteDepth", SetPaletteDepth},
    {"SetPaletteTransparentPen", SetPaletteTransparentPen},
    {"SetGradientPalette", SetGradientPalette},
    {"SetStandardPalette", SetStandardPalette},
    {"SetDitherMode", SetDitherMode},
    {"SetTransparentThreshold", SetTransparentThreshold},
    {"SetShadowPen", SetShadowPen},
    {"SetBorderPen", SetBorderPen},
    {"SetBulletPen", SetBulletPen},
    {"CopyPens", CopyPens},
    {nullptr, nullptr},
};

// NOPEN is 0xFFFFFFFF written as a number, the value ReadCreateOptions recognises as no
// transparent pen. The null row ends the list.
const constantinfo kConstants[] = {
    {"PALETTE_DEFAULT", nullptr, PALETTE_DEFAULT},
    {"PALETTE_CGA", nullptr, PALETTE_CGA},
    {"PALETTE_EGA", nullptr, PALETTE_EGA},
    {"PALETTE_OCS", nullptr, PALETTE_OCS},
    {"PALETTE_AGA", nullptr, PALETTE_AGA},
    {"PALETTE_WORKBENCH", nullptr, PALETTE_WORKBENCH},
    {"PALETTE_MACINTOSH", nullptr, PALETTE_MACINTOSH},
    {"PALETTE_WINDOWS", nullptr, PALETTE_WINDOWS},
    {"PALETTE_GRAY4", nullptr, PALETTE_GRAY4},
    {"PALETTE_GRAY8", nullptr, PALETTE_GRAY8},
    {"PALETTE_GRAY16", nullptr, PALETTE_GRAY16},
    {"PALETTE_GRAY32", nullptr, PALETTE_GRAY32},
    {"PALETTE_GRAY64", nullptr, PALETTE_GRAY64},
    {"PALETTE_GRAY128", nullptr, PALETTE_GRAY128},
    {"PALETTE_GRAY256", nullptr, PALETTE_GRAY256},
    {"PALETTE_MONOCHROME", nullptr, PALETTE_MONOCHROME},
    {"NOPEN", nullptr, 4294967295.0},
    {"PALETTEMODE_PEN", nullptr, PALETTEMODE_PEN},
    {"PALETTEMODE_REMAP", nullptr, PALETTEMODE_REMAP},
    {"DITHERMODE_NONE", nullptr, DITHERMODE_NONE},
    {"DITHERMODE_FLOYDSTEINBERG", nullptr, DITHERMODE_FLOYDSTEINBERG},
    {nullptr, nullptr, 0},
};

// The BGPics' "palette" option: a palette object or a standard palette.
int PaletteForBGPic(vmstateinfo *, ksidinfo palette, uint32_t pen, int keeptransparent,
                    palettesourceinfo *out) {
    // Pens arrive unsigned but GetPaletteSource takes them signed, with -1 for none. Values above
    // 0x7FFFFFFF would turn negative, so they are refused; KS_NOPEN is the one exception and is
    // translated in both directions.
    if (pen > 0x7FFFFFFF || (out->transparentpen != KS_NOPEN && out->transparentpen > 0x7FFFFFFF))
        return ERR_PENRANGE;
    palettesourceresult r{};
    r.transparentpen = out->transparentpen == KS_NOPEN ? -1 : int32_t(out->transparentpen);
    if (int error = GetPaletteSource(&palette, int32_t(pen), keeptransparent, &r)) return error;
    // The colours are copied into the caller's structure, while the cycle ranges are passed on as
    // a pointer only. The transparent pen is both input and output: out holds the requested pen on
    // entry and the resulting one on return.
    std::memcpy(out->colors, r.colours, sizeof(out->colors));
    out->depth = r.depth;
    out->transparentpen = r.transparentpen < 0 ? KS_NOPEN : uint32_t(r.transparentpen);
    out->cycleranges = r.cycles, out->cyclecount = int32_t(r.cyclecount);
    return 0;
}

// Registered by address, so it has static lifetime and stays valid until FreePaletteLibrary takes
// the link away.
const bgpicpalettelinks kBGPicLinks{PaletteForBGPic};

} // namespace

} // namespace palettecommands

namespace {

// A font object's palette: the pens and depth of a colour bitmap font, pen 0 transparent.
int FontObjectPalette(vmstateinfo *, const ksidinfo &id, int64_t, extractsourceinfo *out) {
    fontinfo *font = nullptr;
    if (int error = FindFontObject(id, &font)) return error;
    // Fonts without a colour palette have nothing to extract and are refused. For the others the
    // colours remain the font's own, and the null owner tells the caller that there is no block to
    // free.
    if (!font || font->fontkind != FONTKIND_COLOR || font->depth < 1 || font->depth > 8)
        return ERR_NEEDPALETTEIMAGE;
    *out = extractsourceinfo{font->palette, font->depth, 0, nullptr, 0, nullptr};
    return 0;
}

} // namespace

// The steps that can fail, registering the commands and the object list, come before the cleanup
// and the hooks, so an error return leaves none of those hooks installed. Everything set after the
// cleanup is taken back by FreePaletteLibrary.
int InitPaletteLibrary(vmstateinfo *L) {
    using namespace palettecommands;
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "palette")) return error;
    vm_RegisterStaticConstants(L, kConstants);
    if (int error = RegisterObjectList(PaletteListHead())) return error;
    SetLibraryCleanup(CLEANUP_PALETTES, FreePaletteLibrary);
    SetBGPicPaletteLinks(&kBGPicLinks);
    SetPaletteSource(KS_TYPE_FONT, FontObjectPalette);
    RegisterPaletteAttributeRows(true);
    return 0;
}

// The attribute rows, the BGPic link and the font look-up are removed before the palettes are
// freed, so these hooks no longer lead here while the objects go away.
void FreePaletteLibrary(vmstateinfo *L) {
    RegisterPaletteAttributeRows(false);
    SetBGPicPaletteLinks(nullptr);
    SetPaletteSource(KS_TYPE_FONT, nullptr);
    FreeAllPalettes(L);
}
