// Reading display option tables into a display record.
#include "display/displayoptions.h"

#include "display/displaymonitors.h"
#include "display/menus/menuadapter.h"
#include "display/menus/menutree.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "gfx/kernels/gradient.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct namedvalue {
    const char *name;
    int32_t value;
};

// Read both ways: ValueOf turns an option string into the number stored in the mode record, NameOf
// turns it back. The numbers must therefore agree with the DISPMODE_ constants that the opening
// code switches on.
constexpr namedvalue kModes[] = {
    {"windowed", 1},        {"fullscreen", 2},       {"fullscreenscale", 7}, {"ask", 3},
    {"fakefullscreen", 6},  {"moderequester", 4},    {"systemscale", 8},     {"__modeswitch", 9},
    {"autofullscreen", 10}, {"layerfullscreen", 11},
};
constexpr namedvalue kBackfills[] = {{"color", 1}, {"gradient", 2}, {"texture", 3}, {"picture", 4}};

template <size_t N>
const char *NameOf(const namedvalue (&table)[N], int32_t value) {
    // An unknown value gives a fixed text instead of null, so the result can be used as a string
    // without a test.
    for (const namedvalue &e : table)
        if (e.value == value) return e.name;
    return "(not found)";
}

// Ignores case. *value is written only on a match, so the caller's earlier value survives an
// unknown name.
template <size_t N>
bool ValueOf(const namedvalue (&table)[N], const char *name, int32_t *value) {
    for (const namedvalue &e : table) {
        if (strcasecmp(e.name, name) == 0) {
            *value = e.value;
            return true;
        }
    }
    return false;
}

struct flagoption {
    const char *name;
    uint32_t bit;
};

// Names of boolean fields and the bit of d->style each controls; the bits must match the DSTYLE_
// constants. "smoothscale" and "keepproportions" are handled apart in ReadFlags because they also
// record that they were given.
constexpr flagoption kStyleFlags[] = {
    {"borderless", 0x1},
    {"sizeable", 0x2},
    {"fixed", 0x4},
    {"nohide", 0x20},
    {"nomodeswitch", 0x8},
    {"active", 0x400},
    {"hidepointer", 0x10},
    {"usequartz", 0x2000},
    {"noclose", 0x4000},
    {"fitscale", 0x10000},
    {"keepscreenon", 0x40000},
    {"hidefromtaskbar", 0x80000},
    {"hideoptionsmenu", 0x100000},
    {"nohardwarescale", 0x200000},
    {"disableblanker", 0x1000000},
    {"rememberposition", 0x8000000},
    {"maximized", 0x10000000},
    {"traprmb", 0x20000000},
    {"noscaleengine", 0x40000000},
    {"nativeunits", 0x80000000},
    {"noliveresize", 0x20000},
    {"alwaysontop", 0x400000},
    {"singlemenu", 0x800000},
};
// These bits go into d->options, a different word from the style, so equal bit values in the two
// tables do not clash.
constexpr flagoption kOptionFlags[] = {{"nocyclermenu", 0x1}, {"softwarerenderer", 0x20}, {"vsync", 0x40}};

// A boolean field: 1 and *value when present.
int GetFieldBool(vmstateinfo *L, int t, const char *field, int *value) {
    // The push moves the top of the stack, so t has to be an absolute index; a negative one would
    // now name another slot.
    vm_PushString(L, field);
    vm_GetTable(L, t);
    // A field set to false is present and clears its bit; only a missing field leaves the bit
    // alone.
    const bool present = vm_GetType(L, -1) != VMT_NIL;
    if (present) *value = vm_ToBoolean(L, -1);
    // Pops the one value read, leaving the stack as it was found.
    vm_SetTop(L, -2);
    return present ? 1 : 0;
}

void SetBit(uint32_t *word, uint32_t bit, int on) { *word = on ? (*word | bit) : (*word & ~bit); }

// Touches only the bits whose fields are in the table, so the same code serves a new display and a
// change to an existing one.
void ReadFlags(vmstateinfo *L, int t, displayarrayinfo *d) {
    int on;
    for (const flagoption &f : kStyleFlags)
        if (GetFieldBool(L, t, f.name, &on)) SetBit(&d->style, f.bit, on);
    for (const flagoption &f : kOptionFlags)
        if (GetFieldBool(L, t, f.name, &on)) SetBit(&d->options, f.bit, on);
    // The GIVEN bit is set even when the value is false, which keeps an explicit "off" apart from
    // silence. The comma joins both assignments into the one statement that the if controls.
    if (GetFieldBool(L, t, "smoothscale", &on))
        SetBit(&d->style, DSTYLE_SMOOTHSCALE, on), d->options |= DOPT_SMOOTHSCALEGIVEN;
    if (GetFieldBool(L, t, "keepproportions", &on))
        SetBit(&d->style, DSTYLE_KEEPPROPORTIONS, on), d->options |= DOPT_KEEPPROPORTIONSGIVEN;
    // With scaleswitch = false, GIVEN is set and the switch bit cleared, and IsScaleSwitchEnabled
    // returns 0; without the field it returns 1.
    if (GetFieldBool(L, t, "scaleswitch", &on))
        SetBit(&d->options, DOPT_SCALESWITCH, on), d->options |= DOPT_SCALESWITCHGIVEN;
}

// "scalewidth" / "scaleheight": a number, or "N%" stored as -N. 0 when absent.
int ReadScaleSize(vmstateinfo *L, int t, const char *field, int32_t *out, int *given) {
    vm_PushString(L, field);
    vm_GetTable(L, t);
    int err = 0;
    if (vm_GetType(L, -1) == VMT_STRING) {
        const char *text = vm_ToString(L, -1);
        char *end = nullptr;
        const long n = std::strtol(text, &end, 10);
        // Digits must be followed by exactly one percent sign: "50%" is stored as -50, while "50",
        // "50.5%" and "+50%" are refused. The upper limit makes the negated value fit in 32 bits.
        if (end == text || *text == '-' || *text == '+' || std::strcmp(end, "%") != 0 || n > INT32_MAX) {
            // The text belongs to the value on the stack, so the error takes it before that value
            // is popped.
            SetErrorString(text);
            err = ERR_PERCENTFORMATSTR;
        } else {
            *out = -static_cast<int32_t>(n);
            *given = 1;
        }
    } else if (vm_GetType(L, -1) != VMT_NIL) {
        *out = vm_NumberToInt32(vm_CheckNumber(L, -1));
        *given = 1;
    }
    vm_SetTop(L, -2);
    if (!err && *given && *out == 0) err = ERR_WRONGUSAGE;
    return err;
}

int ReadRegion(vmstateinfo *L, int entry, ksreginfo *r) {
    int type = 14, x = 0, y = 0, w = 0, h = 0, fx = 0, fy = 0, fw = 0, fh = 0;
    // The initial 14 stands when the field is missing; another type is refused.
    GetFieldInt(L, entry, "type", &type, nullptr);
    if (type != 14) return ERR_WRONGUSAGE;
    GetFieldInt(L, entry, "x", &x, &fx);
    GetFieldInt(L, entry, "y", &y, &fy);
    GetFieldInt(L, entry, "width", &w, &fw);
    GetFieldInt(L, entry, "height", &h, &fh);
    // All four fields are required, and a missing one is reported apart from one out of range. *r
    // is written only after every check, so a bad entry does not leave a half-filled region.
    if (!fx || !fy || !fw || !fh) return ERR_MISSINGPARAMTR;
    if (x < 0 || y < 0 || w < 1 || h < 1) return ERR_WRONGUSAGE;
    *r = {14, x, y, w, h};
    return 0;
}

int ReadUnitInterval(vmstateinfo *L, int t, const char *field, double *out) {
    double v;
    int found = 0;
    GetFieldNumber(L, t, field, &v, &found);
    // v has no value until the field is found, so this test must come before the range check. A
    // missing field keeps *out.
    if (!found) return 0;
    // Written as a negated "inside the range" so that NaN, which fails every comparison, is
    // refused too.
    if (!(v >= 0 && v <= 1)) return ERR_WRONGUSAGE;
    *out = v;
    return 0;
}

// The gradient fields of a fill: style, colours, angle, and centre, balance and border for the
// radial and conical styles.
int ReadGradientOptions(vmstateinfo *L, int t, ksgradientinfo *g) {
    // Starts from the present style, so a table without the field keeps it and the fields below
    // are read for that style.
    int style = g->style;
    GetFieldInt(L, t, "gradientstyle", &style, nullptr);
    if (style < GRADIENT_LINEAR || style > GRADIENT_CONICAL) return ERR_WRONGUSAGE;
    g->style = style;
    int found = 0;
    GetFieldUInt(L, t, "gradientstartcolor", &g->startcolor, &found);
    GetFieldUInt(L, t, "gradientendcolor", &g->endcolor, &found);
    // A plain colour from the table replaces a gradient built from several stops, so the stops are
    // dropped.
    if (found) g->numstops = 0;
    GetFieldNumber(L, t, "gradientangle", &g->angle, nullptr);
    // A linear gradient ends here: centre, balance and border fields in its table are not read or
    // checked.
    if (style == GRADIENT_LINEAR) return 0;
    // Pairs each field with the address it fills, so one range check serves all four. On a bad
    // value the loop stops with the earlier ones already stored.
    for (auto [field, value] :
         {std::pair{"gradientcenterx", &g->centerx}, std::pair{"gradientcentery", &g->centery},
          std::pair{"gradientbalance", &g->balance}, std::pair{"gradientborder", &g->border}})
        if (int err = ReadUnitInterval(L, t, field, value)) return err;
    return 0;
}

int ReadFill(vmstateinfo *L, int t, displayarrayinfo *d, int creating) {
    // A new display starts from a plain colour; an existing one keeps its style unless the table
    // names another, and the table's fields are then read for that kept style.
    if (creating) d->fill.style = FILL_COLOR;
    int style = d->fill.style, found = 0;
    GetFieldInt(L, t, "fillstyle", &style, &found);
    switch (style) {
    case FILL_COLOR: GetFieldUInt(L, t, "color", &d->fill.color, nullptr); break;
    case FILL_GRADIENT:
        if (int err = ReadGradientOptions(L, t, &d->fill.gradient)) return err;
        break;
    case FILL_TEXTURE:
        // Only the id is stored; the brush is not looked up here, so a missing brush does not fail
        // at this point.
        GetFieldObjectId(L, t, "texturebrush", &d->fill.texture, nullptr);
        GetFieldInt(L, t, "texturex", &d->fill.texturex, nullptr);
        GetFieldInt(L, t, "texturey", &d->fill.texturey, nullptr);
        break;
    default:
        // An unlisted style is an error only when the table asked for it. One already held by the
        // record passes through unchanged.
        if (found) return ERR_WRONGUSAGE;
    }
    // Stored last, so that a gradient refused above does not switch the style of the fill.
    d->fill.style = style;
    return 0;
}

int ReadScaleMode(vmstateinfo *L, int t, displayarrayinfo *d) {
    int mode = 0, found = 0;
    GetFieldInt(L, t, "scalemode", &mode, &found);
    if (!found) return 0;
    if (mode < 0 || mode > 2) return ERR_WRONGUSAGE;
    // Both bits are cleared first, which keeps the two kinds of scaling from being on together.
    d->style &= ~(DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE);
    if (mode == 1) d->style |= DSTYLE_AUTOSCALE;
    if (mode == 2) d->style |= DSTYLE_LAYERSCALE;
    // Turning scaling off also discards the scaled size and the letterbox. ParseDisplayTags reads
    // "scalewidth" and "scaleheight" before this, so sizes in the same table are dropped as well.
    if (mode == 0) {
        for (int32_t &b : d->letterbox) b = 0;
        d->scalewidth = d->scaleheight = 0;
    }
    return 0;
}

// A NATIVE size becomes the monitor's, a percentage (negative) a share of the base size.
int ResolveScaleSize(int32_t *v, int32_t base, int32_t native) {
    // The marker is tested first so that it is not taken for a size or a percentage. Otherwise -50
    // with base 640 gives 50 * 640 / 100 = 320, and -33 gives 211, rounded down; the product is
    // 64-bit to avoid overflow. Zero and positive sizes stay.
    if (*v == KS_NATIVE)
        *v = native;
    else if (*v < 0)
        *v = static_cast<int32_t>(int64_t(-*v) * base / 100);
    return 0;
}

int ReadPosition(vmstateinfo *L, int t, displayarrayinfo *d, int creating, int fullscreenscale,
                 displaytagresult *r) {
    int found = 0;
    GetFieldInt(L, t, "x", &d->x, &found);
    if (found) r->xgiven = 1;
    // Cleared between the reads, so that a given x cannot pass for a given y.
    found = 0;
    GetFieldInt(L, t, "y", &d->y, &found);
    if (found) r->ygiven = 1;
    // On an existing display with a scale factor, new coordinates are in unscaled units and are
    // converted here. Only those the table gave are converted: the stored ones would otherwise be
    // scaled again on each call.
    if (!creating && !fullscreenscale && d->hasscalefactor) {
        if (r->xgiven) d->x = ScaleByFactor(d->x, d->scalefactor);
        if (r->ygiven) d->y = ScaleByFactor(d->y, d->scalefactor);
    }
    return 0;
}

// "menu": the menu strip the display shows; -1 shows none.
int ReadMenu(vmstateinfo *L, int t, displayarrayinfo *d) {
    ksidinfo menu{};
    int found = 0;
    GetFieldObjectId(L, t, "menu", &menu, &found);
    if (!found) return 0;
    // Asked only when the field is present, so tables without a menu do not depend on the
    // adapter's answer.
    if (int err = CheckAdapterMenus()) return err;
    // The handle is tested as well, because an id that carries a handle is not identified by its
    // number.
    if (!menu.handle && menu.number == -1) {
        d->menu = nullptr;
        return 0;
    }
    menuarrayinfo *m = nullptr;
    // Looked up into a local first: an unknown menu leaves the display with the one it had.
    if (int err = FindMenu(menu, &m)) return err;
    d->menu = m;
    return 0;
}

int ReadMonitor(vmstateinfo *L, int t, displayarrayinfo *d, int creating, const displaytagresult *r) {
    int monitor = 0, found = 0;
    GetFieldInt(L, t, "monitor", &monitor, &found);
    if (!found) return 0;
    // Scripts count monitors from 1 and the record from 0, so 2 is stored as 1. The upper limit is
    // checked at the end of ParseDisplayTags.
    if (monitor < 1) return ERR_MONITORRANGE;
    d->monitor = monitor - 1;
    // A new display that names a monitor but no position is centred there. This relies on
    // ReadPosition having filled r, so that call must come first.
    if (creating && !r->xgiven) d->x = KS_CENTER, d->xrelative = 1;
    if (creating && !r->ygiven) d->y = KS_CENTER, d->yrelative = 1;
    return 0;
}

int ResolveNativeSize(displayarrayinfo *d) {
    // The monitor is queried only when a size asks for it, so fixed sizes work without a monitor
    // list. d->monitor must be final by now, or the size of another screen would be used.
    if (d->width != KS_NATIVE && d->height != KS_NATIVE) return 0;
    int32_t w, h;
    if (int err = GetMonitorSize(d->monitor, &w, &h)) return err;
    if (d->width == KS_NATIVE) d->width = w;
    if (d->height == KS_NATIVE) d->height = h;
    return 0;
}

} // namespace

const char *GetDisplayModeName(int32_t mode) { return NameOf(kModes, mode); }
const char *GetBackfillTypeName(int32_t type) { return NameOf(kBackfills, type); }

// Reads a list of regions counted from index 0 and ending at the first nil. Without the key
// nothing changes; an empty table sets the count and the given flag to 0, which removes earlier
// regions. On an error *count keeps its old value, though entries before the bad one have already
// been overwritten.
int ParseRegionTable(vmstateinfo *L, int t, const char *key, ksreginfo *regions, int32_t *count,
                     uint32_t *given) {
    vm_PushString(L, key);
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    vm_CheckTable(L, -1);
    const int list = vm_GetTop(L);
    *given = 0;
    int32_t n = 0;
    int err = 0;
    for (;; n++) {
        vm_RawGetIndex(L, list, n);
        const bool end = vm_GetType(L, -1) == VMT_NIL;
        // Tested before the entry is stored, so the array is not overrun. Exactly
        // KS_MAX_DISPLAY_REGIONS entries are accepted, since the next read then finds nil.
        if (!end && n == KS_MAX_DISPLAY_REGIONS) err = ERR_WRONGUSAGE; // no room for more regions
        if (!end && !err) {
            vm_CheckTable(L, -1);
            err = ReadRegion(L, vm_GetTop(L), &regions[n]);
        }
        // Runs on each pass, the failing and the last one included, so that entries do not pile up
        // on the stack.
        vm_SetTop(L, -2);
        if (end || err) break;
        *given = 1;
    }
    // Drops the region table and anything above it, which brings the stack back to its height on
    // entry.
    vm_SetTop(L, list - 1);
    if (!err) *count = n;
    return err;
}

// Fills the record field by field, so an error leaves the earlier fields changed, while *result is
// written only on success. The order matters: position before monitor, monitor before native
// sizes, and the final width and height before the percentages based on them.
int ParseDisplayTags(vmstateinfo *L, int t, displayarrayinfo *d, displayarrayinfo *reference, int creating,
                     int fullscreenscale, displaytagresult *result) {
    (void)reference;
    displaytagresult r{};
    if (int err = ParseRegionTable(L, t, "dragregion", d->dragregions, &d->dragcount, &d->draggiven))
        return err;
    if (int err = ParseRegionTable(L, t, "sizeregion", d->sizeregions, &d->sizecount, &d->sizegiven))
        return err;
    std::memcpy(d->dragunscaled, d->dragregions, sizeof d->dragregions);
    std::memcpy(d->sizeunscaled, d->sizeregions, sizeof d->sizeregions);
    ReadFlags(L, t, d);
    ReadPosition(L, t, d, creating, fullscreenscale, &r);
    if (int err = ReadScaleSize(L, t, "scalewidth", &d->scalewidth, &r.scalesizegiven)) return err;
    if (int err = ReadScaleSize(L, t, "scaleheight", &d->scaleheight, &r.scalesizegiven)) return err;
    if (int err = ReadScaleMode(L, t, d)) return err;
    int found = 0;
    GetFieldInt(L, t, "orientation", &d->orientation, &found);
    r.orientationgiven = found;
    GetFieldInt(L, t, "immersivemode", &d->immersive, nullptr);
    if (int err = ReadMenu(L, t, d)) return err;
    if (int err = ReadMonitor(L, t, d, creating, &r)) return err;
    GetFieldInt(L, t, "width", &d->width, nullptr);
    GetFieldInt(L, t, "height", &d->height, nullptr);
    if (int err = ReadFill(L, t, d, creating)) return err;
    if (int err = ResolveNativeSize(d)) return err;
    // Checked once native sizes have been replaced by real ones, so the marker itself is not
    // judged as a size.
    if (d->width < 1 || d->height < 1) return ERR_WRONGUSAGE;
    GetFieldStringBuf(L, t, "title", d->title, sizeof d->title, nullptr);
    int32_t nw = 0, nh = 0;
    // The monitor is measured only when a scaled size is native; otherwise nw and nh stay 0 and
    // are not used.
    if ((d->scalewidth == KS_NATIVE || d->scaleheight == KS_NATIVE) && GetMonitorSize(d->monitor, &nw, &nh))
        return ERR_GETMONITORINFO;
    // Percentages refer to the final size: a width of 640 and "50%" give a scaled width of 320.
    ResolveScaleSize(&d->scalewidth, d->width, nw);
    ResolveScaleSize(&d->scaleheight, d->height, nh);
    // Taken from the finished style word, so the three fields also follow bits that were set
    // before this call.
    d->autoscale = (d->style & DSTYLE_AUTOSCALE) != 0;
    d->layerscale = (d->style & DSTYLE_LAYERSCALE) != 0;
    d->smoothscale = (d->style & DSTYLE_SMOOTHSCALE) != 0;
    // The first monitor passes without a count, so a display on it is accepted even when no
    // monitor list can be had. With one monitor, a stored index of 1 fails because 1 <= 1.
    if (d->monitor != 0 && CountMonitors() <= d->monitor) return ERR_MONITORRANGE;
    if (result) *result = r;
    return 0;
}

// Without a "backfill" field the style in mode stays as the caller left it; with one it is reset
// to the defaults before the fields are read.
int ParseBackfillTable(vmstateinfo *L, int t, dispmodeinfo *mode) {
    vm_PushString(L, "backfill");
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return 0;
    }
    vm_CheckTable(L, -1);
    const int b = vm_GetTop(L);
    ksos_backfillstyle &f = mode->backfill;
    InitBackfillStyle(&f);
    int err = 0;
    char type[32] = "";
    int found = 0;
    GetFieldStringBuf(L, b, "type", type, sizeof type, &found);
    if (found && !ValueOf(kBackfills, type, &f.type)) err = ERR_WRONGUSAGE;
    if (!err) {
        GetFieldUInt(L, b, "color", &f.startcolor, nullptr);
        // "startcolor" fills the same field as "color" and is read second, so it wins when both
        // are given.
        GetFieldUInt(L, b, "startcolor", &f.startcolor, nullptr);
        GetFieldUInt(L, b, "endcolor", &f.endcolor, nullptr);
        GetFieldInt(L, b, "x", &f.x, nullptr);
        GetFieldInt(L, b, "y", &f.y, nullptr);
        GetFieldInt(L, b, "brush", &f.brush, nullptr);
        GetFieldInt(L, b, "scalepicture", &f.scalepicture, nullptr);
        GetFieldInt(L, b, "hidetitlebar", &f.hidetitlebar, nullptr);
        GetFieldInt(L, b, "smoothscale", &f.smoothscale, nullptr);
        // A file name that does not fit is refused rather than cut to another name.
        vm_PushString(L, "brushfile");
        vm_GetTable(L, b);
        // A length equal to the buffer size is already too long, since the terminating zero needs
        // a byte of its own.
        const bool toolong =
            vm_GetType(L, -1) == VMT_STRING && vm_GetStringLength(L, -1) >= sizeof f.brushfile;
        vm_SetTop(L, -2);
        if (toolong)
            err = ERR_WRONGUSAGE;
        else
            GetFieldStringBuf(L, b, "brushfile", f.brushfile, sizeof f.brushfile, nullptr);
    }
    // Reached on errors too, so the backfill table is taken off the stack either way.
    vm_SetTop(L, b - 1);
    return err;
}

int ParseDisplayModeTags(vmstateinfo *L, int t, displayarrayinfo *d) {
    char name[32] = "";
    int found = 0;
    GetFieldStringBuf(L, t, "mode", name, sizeof name, &found);
    // A missing name keeps the present mode; an unknown one is refused without changing it.
    if (found && !ValueOf(kModes, name, &d->mode.mode)) return ERR_WRONGUSAGE;
    GetFieldInt(L, t, "scrwidth", &d->mode.scrwidth, nullptr);
    GetFieldInt(L, t, "scrheight", &d->mode.scrheight, nullptr);
    GetFieldInt(L, t, "scrdepth", &d->mode.scrdepth, nullptr);
    GetFieldInt(L, t, "desktop", &d->mode.desktop, nullptr);
    // Native screen sizes come from d->monitor, so the tags that choose the monitor have to be
    // read before this function is called.
    if (d->mode.scrwidth == KS_NATIVE || d->mode.scrheight == KS_NATIVE) {
        int32_t w, h;
        if (int err = GetMonitorSize(d->monitor, &w, &h)) return err;
        if (d->mode.scrwidth == KS_NATIVE) d->mode.scrwidth = w;
        if (d->mode.scrheight == KS_NATIVE) d->mode.scrheight = h;
    }
    // Set even when the table has no backfill, so that one from an earlier call does not carry
    // over.
    InitBackfillStyle(&d->mode.backfill);
    return ParseBackfillTable(L, t, &d->mode);
}
