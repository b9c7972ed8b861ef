// The "transitionfx" library: commands that show objects, background pictures and parts of them, and
// show, hide or remove layers, through one of the transition effects, and the effects' names as
// constants. Each command turns its arguments into a request and hands it to the driver.
#include "fx/transitionfxlib.h"

#include "core/args.h"
#include "core/objects.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "display/layers/layerstyle.h"
#include "fx/fxdriver.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "text/textlib/textlib.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>

namespace {

// Each row gives a script constant its number. SCROLLWEST, SCROLLEAST, SCROLLNORTH and SCROLLSOUTH
// are second names for 47 to 50, so two names can share a number, and no name stands for 113.
// RANDOMPARAMETER is -1, which lies outside the effect range because it is a parameter and not an
// effect. The row of nulls ends the list and must stay last, since TransitionFxConstantCount
// subtracts exactly one row for it.
const constantinfo kConstants[] = {
    {"HSTRIPES", nullptr, 0},
    {"HSTRIPES2", nullptr, 1},
    {"HSTRIPES4", nullptr, 2},
    {"HSTRIPES8", nullptr, 3},
    {"HSTRIPES16", nullptr, 4},
    {"HSTRIPES32", nullptr, 5},
    {"HSTRIPES64", nullptr, 6},
    {"VSTRIPES", nullptr, 7},
    {"VSTRIPES2", nullptr, 8},
    {"VSTRIPES4", nullptr, 9},
    {"VSTRIPES8", nullptr, 10},
    {"VSTRIPES16", nullptr, 11},
    {"VSTRIPES32", nullptr, 12},
    {"VSTRIPES64", nullptr, 13},
    {"HBLINDS8", nullptr, 14},
    {"HBLINDS16", nullptr, 15},
    {"HBLINDS32", nullptr, 16},
    {"HBLINDS64", nullptr, 17},
    {"HBLINDS128", nullptr, 18},
    {"VBLINDS8", nullptr, 19},
    {"VBLINDS16", nullptr, 20},
    {"VBLINDS32", nullptr, 21},
    {"VBLINDS64", nullptr, 22},
    {"VBLINDS128", nullptr, 23},
    {"VOPENCURTAIN", nullptr, 24},
    {"VCLOSECURTAIN", nullptr, 25},
    {"HOPENCURTAIN", nullptr, 26},
    {"HCLOSECURTAIN", nullptr, 27},
    {"BARS", nullptr, 28},
    {"QUARTERS", nullptr, 29},
    {"REVEALLEFT", nullptr, 30},
    {"REVEALRIGHT", nullptr, 31},
    {"REVEALTOP", nullptr, 32},
    {"REVEALBOTTOM", nullptr, 33},
    {"VLINES2", nullptr, 34},
    {"HLINES2", nullptr, 35},
    {"HLINES", nullptr, 36},
    {"VLINES", nullptr, 37},
    {"RECTCENTER", nullptr, 38},
    {"RECTNORTH", nullptr, 39},
    {"RECTNORTHEAST", nullptr, 40},
    {"RECTEAST", nullptr, 41},
    {"RECTSOUTHEAST", nullptr, 42},
    {"RECTSOUTH", nullptr, 43},
    {"RECTSOUTHWEST", nullptr, 44},
    {"RECTWEST", nullptr, 45},
    {"RECTNORTHWEST", nullptr, 46},
    {"SCROLLLEFT", nullptr, 47},
    {"SCROLLRIGHT", nullptr, 48},
    {"SCROLLTOP", nullptr, 49},
    {"SCROLLBOTTOM", nullptr, 50},
    {"SCROLLNORTHEAST", nullptr, 51},
    {"SCROLLSOUTHEAST", nullptr, 52},
    {"SCROLLSOUTHWEST", nullptr, 53},
    {"SCROLLNORTHWEST", nullptr, 54},
    {"STRETCHLEFT", nullptr, 55},
    {"STRETCHRIGHT", nullptr, 56},
    {"STRETCHTOP", nullptr, 57},
    {"STRETCHBOTTOM", nullptr, 58},
    {"HSTRETCHCENTER", nullptr, 59},
    {"VSTRETCHCENTER", nullptr, 60},
    {"ZOOMCENTER", nullptr, 61},
    {"ZOOMNORTH", nullptr, 62},
    {"ZOOMNORTHEAST", nullptr, 63},
    {"ZOOMEAST", nullptr, 64},
    {"ZOOMSOUTHEAST", nullptr, 65},
    {"ZOOMSOUTH", nullptr, 66},
    {"ZOOMSOUTHWEST", nullptr, 67},
    {"ZOOMWEST", nullptr, 68},
    {"ZOOMNORTHWEST", nullptr, 69},
    {"HFLOWTOP", nullptr, 70},
    {"HFLOWBOTTOM", nullptr, 71},
    {"VFLOWLEFT", nullptr, 72},
    {"VFLOWRIGHT", nullptr, 73},
    {"HOPENGATE", nullptr, 74},
    {"HCLOSEGATE", nullptr, 75},
    {"VOPENGATE", nullptr, 76},
    {"VCLOSEGATE", nullptr, 77},
    {"PUSHLEFT", nullptr, 78},
    {"PUSHRIGHT", nullptr, 79},
    {"PUSHTOP", nullptr, 80},
    {"PUSHBOTTOM", nullptr, 81},
    {"PUZZLE", nullptr, 82},
    {"DIAGONAL", nullptr, 83},
    {"ROLLTOP", nullptr, 84},
    {"ROLLLEFT", nullptr, 85},
    {"WALLPAPERTOP", nullptr, 86},
    {"WALLPAPERLEFT", nullptr, 87},
    {"RECTBACKCENTER", nullptr, 88},
    {"RECTBACKNORTH", nullptr, 89},
    {"RECTBACKNORTHEAST", nullptr, 90},
    {"RECTBACKEAST", nullptr, 91},
    {"RECTBACKSOUTHEAST", nullptr, 92},
    {"RECTBACKSOUTH", nullptr, 93},
    {"RECTBACKSOUTHWEST", nullptr, 94},
    {"RECTBACKWEST", nullptr, 95},
    {"RECTBACKNORTHWEST", nullptr, 96},
    {"CLOCKWIPE", nullptr, 97},
    {"STAR", nullptr, 98},
    {"HSTRANGEPUSH", nullptr, 99},
    {"VSTRANGEPUSH", nullptr, 100},
    {"SLIDELEFT", nullptr, 101},
    {"SLIDERIGHT", nullptr, 102},
    {"SLIDETOP", nullptr, 103},
    {"SLIDEBOTTOM", nullptr, 104},
    {"SPIRAL", nullptr, 105},
    {"SWISS", nullptr, 106},
    {"QUADRECT", nullptr, 107},
    {"HSPLIT", nullptr, 108},
    {"VSPLIT", nullptr, 109},
    {"UPNDOWN", nullptr, 110},
    {"CARDTOP", nullptr, 111},
    {"CARDBOTTOM", nullptr, 112},
    {"SUN", nullptr, 114},
    {"CROSSFADE", nullptr, 115},
    {"FADE", nullptr, 116},
    {"BLEND", nullptr, 117},
    {"ZOOMIN", nullptr, 118},
    {"ZOOMOUT", nullptr, 119},
    {"CRUSHLEFT", nullptr, 120},
    {"CRUSHRIGHT", nullptr, 121},
    {"CRUSHTOP", nullptr, 122},
    {"CRUSHBOTTOM", nullptr, 123},
    {"VFLIPCOIN", nullptr, 124},
    {"VLOWFLIPCOIN", nullptr, 125},
    {"HFLIPCOIN", nullptr, 126},
    {"HLOWFLIPCOIN", nullptr, 127},
    {"TURNDOWNTOP", nullptr, 128},
    {"TURNDOWNBOTTOM", nullptr, 129},
    {"TURNDOWNLEFT", nullptr, 130},
    {"TURNDOWNRIGHT", nullptr, 131},
    {"PIXELZOOM1", nullptr, 132},
    {"PIXELZOOM2", nullptr, 133},
    {"WATER1", nullptr, 134},
    {"WATER2", nullptr, 135},
    {"WATER3", nullptr, 136},
    {"WATER4", nullptr, 137},
    {"STRUDEL", nullptr, 138},
    {"DISSOLVE", nullptr, 139},
    {"SCROLLWEST", nullptr, 47},
    {"SCROLLEAST", nullptr, 48},
    {"SCROLLNORTH", nullptr, 49},
    {"SCROLLSOUTH", nullptr, 50},
    {"RANDOMEFFECT", nullptr, 140},
    {"RANDOMPARAMETER", nullptr, -1},
    {nullptr, nullptr, 0},
};

// Runs the request; a transition abandoned because the display changed its size starts anew.
int Run(transitionfxinfo *request) {
    // The same request goes into each attempt, so its `again` field is cleared beforehand;
    // otherwise a mark left by an abandoned run would still be set in the next one. An error ends
    // the loop at once, even if a restart was asked for as well.
    for (;;) {
        int again = 0;
        request->again = 0;
        if (int result = RunTransitionFx(request, &again)) return result;
        if (!again) return 0;
    }
}

// The effect type as given: a number outside 0..140 (or not a number) is refused before any table
// is read.
int ReadType(double value, int32_t *out) {
    // The test is written as a negated range so that NaN, for which both comparisons are false, is
    // refused too. It runs on the double, before the cast: 140.5 and -0.5 are refused, while 139.7
    // passes and is cut to 139.
    if (!(value >= 0 && value <= double(FX_RANDOMEFFECT))) return ERR_WRONGUSAGE;
    *out = int32_t(value);
    return 0;
}

// The table counts as options only when it is the last argument. With anything after it the
// callers fall back to reading positional arguments.
bool IsOptionsTable(vmstateinfo *L, int idx) {
    return vm_GetTop(L) == idx && vm_GetType(L, idx) == VMT_TABLE;
}

// The option table's fields into the request.
int ReadOptions(vmstateinfo *L, int t, transitionfxinfo *r) {
    // Starting from the effect already in the request lets a table without "type" keep it:
    // RANDOMEFFECT from NewRequest, or the first argument in ClearScreen. The result passes
    // through ReadType either way.
    int type = r->effect;
    GetFieldInt(L, t, "type", &type, nullptr);
    if (int error = ReadType(type, &r->effect)) return error;
    // One variable serves all the fields below, so each is copied to the request only when
    // GetFieldInt reports that it was found. An absent field leaves what the command or NewRequest
    // put there.
    int value = 0;
    if (GetFieldInt(L, t, "speed", &value, nullptr)) r->speed = value;
    if (GetFieldInt(L, t, "parameter", &value, nullptr)) r->parameter = value;
    if (GetFieldInt(L, t, "undolevel", &value, nullptr)) r->undolevel = value;
    // "dx" and "dy" overwrite a position the command has already stored, so callers must set x and
    // y before reading the options, never after.
    if (GetFieldInt(L, t, "dx", &value, nullptr)) r->x = value;
    if (GetFieldInt(L, t, "dy", &value, nullptr)) r->y = value;
    if (GetFieldInt(L, t, "layers", &value, nullptr)) r->layers = value;
    if (GetFieldInt(L, t, "forcerealtimelayers", &value, nullptr)) r->forcerealtimelayers = value != 0;
    if (GetFieldInt(L, t, "async", &value, nullptr)) r->async = value != 0;
    if (GetFieldInt(L, t, "noborderfade", &value, nullptr)) r->noborderfade = value != 0;
    // borderfxgiven records that the caller made a choice, which keeps an explicit 0 apart from a
    // missing field.
    if (GetFieldInt(L, t, "borderfx", &value, nullptr)) r->borderfx = value != 0, r->borderfxgiven = 1;
    return 0;
}

// The positional type, speed and parameter from idx on, or the option table at idx.
int ReadEffectArgs(vmstateinfo *L, int idx, transitionfxinfo *r) {
    if (IsOptionsTable(L, idx)) return ReadOptions(L, idx, r);
    // A missing type gives RANDOMEFFECT, which is 140 and so the top of the range ReadType
    // accepts. Speed and parameter are not range-checked here.
    if (int error = ReadType(OptArgNumber(L, idx, FX_RANDOMEFFECT), &r->effect)) return error;
    r->speed = vm_NumberToInt32(OptArgNumber(L, idx + 1, FXSPEED_NORMAL));
    r->parameter = vm_NumberToInt32(OptArgNumber(L, idx + 2, FX_RANDOMPARAMETER));
    return 0;
}

// Everything not named here starts as zero or null. These defaults hold unless an argument or
// option replaces them, so a command must create its request before it reads any effect arguments.
transitionfxinfo NewRequest(vmstateinfo *L, int32_t kind) {
    transitionfxinfo r{};
    r.state = L;
    r.kind = kind;
    r.effect = FX_RANDOMEFFECT;
    r.speed = FXSPEED_NORMAL;
    r.parameter = FX_RANDOMPARAMETER;
    r.undolevel = 1;
    r.bgx = r.bgy = KS_KEEPPOSITION2;
    return r;
}

// Arguments 1 to 3 are the object and its position; the effect's type, speed and parameter, or one
// option table, start at 4. A brush goes to the driver by id alone, while a text object also has
// its images and size filled in here.
int ShowObject(vmstateinfo *L, int32_t kind) {
    CheckArgs(L, 3, 6, 0, 0);
    transitionfxinfo r = NewRequest(L, kind);
    r.id = CheckObjectId(L, 1);
    r.x = ArgInt(L, 2);
    r.y = ArgInt(L, 3);
    if (int error = ReadEffectArgs(L, 4, &r)) return error;
    if (kind == KS_TYPE_TEXTOBJECT) {
        // The text object's images are the source; the driver keeps it locked while it runs.
        textobjectinfo *text = nullptr;
        if (int error = FindTextObject(L, r.id, &text, 0)) return error;
        // The image pointers are borrowed from the text object, not copied, so it must stay alive
        // for as long as the request is used.
        r.src = text->set.rgb, r.mask = text->set.mask, r.alpha = text->set.alpha;
        r.width = text->width, r.height = text->height;
        // This has to come after ReadEffectArgs, so that a position given as "dx" or "dy" is
        // resolved against the text's size like a positional one. The object's own offset is added
        // last, to the resolved coordinate.
        r.x = ResolveXPosition(r.x, text->width, 0, 0) + text->offsetx;
        r.y = ResolveYPosition(r.y, text->height, 0, 0) + text->offsety;
        r.transpen = -1, r.depth = 24;
        // The request holds the address of the object's own lock field, so what the driver does to
        // it is seen by everyone else who uses that object.
        r.lockref = &text->locked;
    }
    return Run(&r);
}

int DisplayBrushFX(vmstateinfo *L) { return ShowObject(L, KS_TYPE_BRUSH); }
int DisplayTextObjectFX(vmstateinfo *L) { return ShowObject(L, KS_TYPE_TEXTOBJECT); }

// A new position for the picture can be given through the option table only; in the positional
// form bgx and bgy stay at KS_KEEPPOSITION2.
int DisplayTransitionFX(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    transitionfxinfo r = NewRequest(L, KS_TYPE_BGPIC);
    r.id = CheckObjectId(L, 1);
    if (IsOptionsTable(L, 2)) {
        if (int error = ReadOptions(L, 2, &r)) return error;
        // Asynchronous running is refused for this command, before anything is drawn.
        if (r.async) return ERR_WRONGUSAGE;
        displayarrayinfo *d = CurrentDisplay();
        // Without a display or a scale factor, 1.0 leaves the given coordinates unscaled. "x" and
        // "y" are scaled separately, so giving one keeps the default for the other.
        const double factor = d && d->hasscalefactor ? d->scalefactor : 1.0;
        int value = 0;
        if (GetFieldInt(L, 2, "x", &value, nullptr)) r.bgx = ScaleByFactor(value, factor);
        if (GetFieldInt(L, 2, "y", &value, nullptr)) r.bgy = ScaleByFactor(value, factor);
    } else if (int error = ReadEffectArgs(L, 2, &r)) {
        return error;
    }
    return Run(&r);
}

int DisplayBGPicPartFX(vmstateinfo *L) {
    CheckArgs(L, 5, 11, 0, 0);
    transitionfxinfo r = NewRequest(L, KS_TYPE_BGPICPART);
    r.id = CheckObjectId(L, 1);
    // The source corner also becomes the default target, so a part appears where it lies in its
    // picture unless "dx" and "dy", or arguments 9 and 10, move it.
    r.srcx = r.x = ArgInt(L, 2);
    r.srcy = r.y = ArgInt(L, 3);
    r.width = ArgInt(L, 4);
    r.height = ArgInt(L, 5);
    if (IsOptionsTable(L, 6)) {
        if (int error = ReadOptions(L, 6, &r)) return error;
    } else {
        if (int error = ReadEffectArgs(L, 6, &r)) return error;
        r.x = vm_NumberToInt32(OptArgNumber(L, 9, r.srcx));
        r.y = vm_NumberToInt32(OptArgNumber(L, 10, r.srcy));
        r.layers = vm_NumberToInt32(OptArgNumber(L, 11, 0));
    }
    displayarrayinfo *d = CurrentDisplay();
    // Checked after both argument forms, since either can set `layers`. Asking for layers needs a
    // display that has them switched on.
    if (r.layers && (!d || !d->layers)) return ERR_WRONGUSAGE;
    return Run(&r);
}

// The layer argument: a 1-based number or a name of the current background picture.
int ReadLayerArg(vmstateinfo *L, transitionfxinfo *r) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers) return ERR_NOLAYERS;
    // For the layer commands the id's number is a layer index and its handle is null, not the id
    // of a script object.
    r->id = ksidinfo{GetLayerIndexArg(L, 1, d->bgpic), nullptr};
    return 0;
}

int LayerFX(vmstateinfo *L, int32_t kind) {
    CheckArgs(L, 1, 4, 0, 0);
    transitionfxinfo r = NewRequest(L, kind);
    // Hiding and removing take a layer away, so they run with `reverse` set; showing leaves it 0.
    r.reverse = kind != KS_TYPE_LAYER;
    if (int error = ReadLayerArg(L, &r)) return error;
    if (IsOptionsTable(L, 2)) {
        if (int error = ReadOptions(L, 2, &r)) return error;
        int emu = 0;
        // The field is looked up only when a layer is being shown, so hiding and removing ignore
        // "bgpicemu". Once it is set, "bgpic" becomes compulsory.
        if (kind == KS_TYPE_LAYER && GetFieldInt(L, 2, "bgpicemu", &emu, nullptr) && emu) {
            // The layer stands in for the named background picture.
            ksidinfo picture{};
            int found = 0;
            GetFieldObjectId(L, 2, "bgpic", &picture, &found);
            if (!found) return ERR_MISSINGPARAMTR;
            bgpicarrayinfo *pic = nullptr;
            if (int error = FindBGPic(L, picture, &pic, 0)) return error;
            // This changes the picture's own record rather than the request, so it outlasts the
            // command.
            pic->needsrefresh = 0;
            // The record is borrowed by pointer, while its size is copied into the request.
            r.emubgpic = pic, r.bgpicemu = 1;
            r.emuwidth = pic->width, r.emuheight = pic->height;
        }
    } else if (int error = ReadEffectArgs(L, 2, &r)) {
        return error;
    }
    return Run(&r);
}

int ShowLayerFX(vmstateinfo *L) { return LayerFX(L, KS_TYPE_LAYER); }
int HideLayerFX(vmstateinfo *L) { return LayerFX(L, KS_TYPE_HIDELAYER); }
int RemoveLayerFX(vmstateinfo *L) { return LayerFX(L, KS_TYPE_REMOVELAYER); }

// Undo is a layer removal whose layer is searched for: the arguments name an object type and id,
// and the search turns them into a layer index for the driver.
int UndoFX(vmstateinfo *L) {
    CheckArgs(L, 2, 6, 0, 0);
    transitionfxinfo r = NewRequest(L, KS_TYPE_REMOVELAYER);
    r.undotype = ArgInt(L, 1);
    const ksidinfo id = CheckObjectId(L, 2);
    if (IsOptionsTable(L, 3)) {
        if (int error = ReadOptions(L, 3, &r)) return error;
    } else {
        if (int error = ReadEffectArgs(L, 3, &r)) return error;
        r.undolevel = vm_NumberToInt32(OptArgNumber(L, 6, 1));
    }
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers || !d->bgpic) return ERR_NOLAYERS;
    // From the top layer down, the undolevel-th layer made from that object.
    int32_t index = CountLayers(d->bgpic), count = 0;
    // Layer indices are 1-based and the highest is the top one. The count goes up only when type,
    // number and handle all match, because && stops earlier otherwise. With matches at 7, 4 and 2
    // and an undolevel of 2, layer 7 makes the count 1 and layer 4 makes it 2, so the loop stops
    // at 4.
    for (; index >= 1; index--) {
        const ksLayer *layer = GetLayerByIndex(d->bgpic, index);
        if (layer && layer->type == r.undotype && layer->given.number == id.number &&
            layer->given.handle == id.handle && ++count == r.undolevel)
            break;
    }
    // A loop that runs out leaves index at 0. That covers too few matches, no layers, and an
    // undolevel of 0 or less, which the count can never equal.
    if (index < 1) return ERR_FINDARRAY;
    r.id = ksidinfo{index, nullptr};
    r.reverse = 1;
    return Run(&r);
}

// Any nonzero argument is passed on as true. The returned 1 is the number of values pushed for the
// script.
int GetRandomFX(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_PushNumber(L, PickRandomFx(ArgInt(L, 1) != 0));
    return 1;
}

// Clearing is a transition to a temporary one-colour picture of the current background picture's
// size, which is freed afterwards. The arguments are type, colour, speed and parameter, and an
// option table may stand in third place.
int ClearScreen(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    transitionfxinfo r = NewRequest(L, KS_TYPE_BGPIC);
    if (int error = ReadType(ArgNumber(L, 1), &r.effect)) return error;
    if (IsOptionsTable(L, 3)) {
        if (int error = ReadOptions(L, 3, &r)) return error;
    } else {
        r.speed = vm_NumberToInt32(OptArgNumber(L, 3, FXSPEED_NORMAL));
        r.parameter = vm_NumberToInt32(OptArgNumber(L, 4, FX_RANDOMPARAMETER));
    }
    const uint32_t colour = vm_NumberToUInt32(OptArgNumber(L, 2, 0));
    displayarrayinfo *d = CurrentDisplay();
    // With no background picture there is nothing to clear, and the command succeeds quietly,
    // though bad arguments have already been reported by then.
    if (!d || !d->bgpic) return 0;
    newbgpicinfo pic{};
    pic.width = pic.rowlength = d->bgpic->width;
    pic.height = d->bgpic->height;
    pic.rgb = CreateRGBBitmap(uint32_t(pic.width), uint32_t(pic.height), 0, nullptr);
    if (!pic.rgb) return ERR_BITMAP;
    // The OR forces the top byte to FF, so the fill is opaque: 0x00FF0000 becomes 0xFFFF0000. A
    // missing colour gives 0 and therefore black.
    FillRGBRect(pic.rgb, 0, 0, pic.width, pic.height, 0xFF000000u | colour);
    pic.transparentpen = KS_NOPEN;
    pic.depth = 24;
    ksidinfo id{0, reinterpret_cast<void *>(1)};
    bgpicarrayinfo *record = nullptr;
    // The id goes in by address, so the request takes it only after this call. On failure the
    // bitmap still belongs to this function and is deleted here; on success it goes with the
    // record.
    if (int error = NewBGPicRecord(&id, &pic, &record)) {
        DeleteRGBBitmap(pic.rgb);
        return error;
    }
    r.id = id;
    // The result is held back so that the temporary picture is freed whether or not the transition
    // failed.
    const int result = Run(&r);
    FreeBGPicObject(L, id, 0);
    return result;
}

// This table is registered twice, with the VM and with the command table. The null row ends it and
// must stay last.
const commandinfo kCommands[] = {
    {"DisplayBrushFX", DisplayBrushFX},
    {"DisplayTextObjectFX", DisplayTextObjectFX},
    {"DisplayTransitionFX", DisplayTransitionFX},
    {"DisplayBGPicPartFX", DisplayBGPicPartFX},
    {"UndoFX", UndoFX},
    {"ShowLayerFX", ShowLayerFX},
    {"HideLayerFX", HideLayerFX},
    {"RemoveLayerFX", RemoveLayerFX},
    {"GetRandomFX", GetRandomFX},
    {"ClearScreen", ClearScreen},
    {nullptr, nullptr},
};

} // namespace

// An error from RegisterCommandTable returns before the constants are registered, when the VM
// already has the commands.
int InitTransitionFxLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "transitionfx")) return error;
    vm_RegisterStaticConstants(L, kConstants);
    return 0;
}

// This counts names, not distinct effects: the four second names for the scrolls and the two
// RANDOM constants are included, the closing null row is not.
size_t TransitionFxConstantCount() { return sizeof kConstants / sizeof kConstants[0] - 1; }
