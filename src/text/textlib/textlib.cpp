// The "text" library: its settings, cursor, output, measuring and font commands in table order, its
// constants, init and cleanup. Text objects live in textobjects.cpp, InKeyStr in inkeystr.cpp.
#include "text/textlib/textlib.h"

#include "core/args.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "core/textcase.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "display/refresh/refresh.h"
#include "draw/drawoptions.h"
#include "platform/os/ksos.h"
#include "services/system/system.h"
#include "text/charset.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/fonts.h"
#include "text/formatted/textoptions.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Gives scripts their text commands: font and style settings, measuring, the text cursor,
// printing, font objects and encodings. Settings live in one shared state that a font change
// partly resets, while cursor, margins and tab stops belong to the current display. Output
// commands copy the settings into a layout request, add their own options and hand it to
// PlaceText. Font objects are list nodes pointing at cached fonts, so closing one leaves the font
// in the cache. Init must run before the commands, and cleanup drops the objects and the current
// font before it frees the cache.
constexpr uint32_t kMsgOpeningFont = 410;

// Main thread: the encodings as SetDefaultEncoding set them (-1: the charset mode's).
int32_t g_textEncoding = -1, g_stringEncoding = -1;

// A font opened by OpenFont; the font itself belongs to the font cache.
struct fontobjectinfo {
    // Holds the id that FindFontNode compares and the data list that UnlinkFontNode frees with the
    // node.
    objectheaderinfo header;
    fontobjectinfo *next;
    fontinfo *font;
};
// Main thread: the font objects.
fontobjectinfo *g_fontObjects = nullptr;

// Asked on each call and not stored, so a changed charset mode shows at once while no encoding has
// been set.
int32_t ModeEncoding() { return GetCharsetMode() ? ENCODING_UTF8 : ENCODING_ISO8859_1; }

// Stores the default font in the settings when none is chosen yet, so commands that need a font go
// through here. Those that touch just colours or styles use GetTextState directly.
textstateinfo *State() {
    textstateinfo *st = GetTextState();
    if (!st->font) st->font = GetCurrentFont();
    return st;
}

// An encoding argument: 0 or 1, absent means the text encoding.
int ReadEncodingArg(vmstateinfo *L, int idx, int32_t *out) {
    *out = GetTextEncoding();
    if (ArgIsNone(L, idx)) return 0;
    // ENCODING_AMIGA is in the constants table as 2, but it is refused here.
    const int v = ArgInt(L, idx);
    if (v < 0 || v > 1) return ERR_WRONGUSAGE;
    *out = v;
    return 0;
}

// The font-open arguments of SetFont and OpenFont: name at idx, size after it, and an options
// table when it is the last argument. The status line is printed; 0 and the cached font or the
// font layer's error.
int ParseFontOpenArgs(vmstateinfo *L, int idx, fontinfo **out) {
    const std::string name = ArgString(L, idx);
    const int size = ArgInt(L, idx + 1);
    int engine = FONTENGINE_NATIVE, cache = 1, usepoints = 0, charmap = CHARMAP_DEFAULT;
    // The table counts just when it directly follows the size: as argument 3 of SetFont, where idx
    // is 1, and argument 4 of OpenFont, where idx is 2. Fields that are absent keep the defaults
    // above.
    if (vm_GetTop(L) == idx + 2 && vm_GetType(L, idx + 2) == VMT_TABLE) {
        GetFieldInt(L, idx + 2, "engine", &engine, nullptr);
        GetFieldInt(L, idx + 2, "cache", &cache, nullptr);
        GetFieldInt(L, idx + 2, "usepoints", &usepoints, nullptr);
        GetFieldInt(L, idx + 2, "charmap", &charmap, nullptr);
    }
    // Tested while still signed, since the cast to uint32_t below would turn -1 into a huge size.
    // It also comes before the status line, which would otherwise be left without its ending.
    if (size < 1) return ERR_WRONGUSAGE;
    int linked = 0;
    // The file found goes to the font layer together with the linked flag, while the status line
    // shows the name the script gave.
    const std::string file = FindLinkedFile(L, name.c_str(), 1, &linked);
    PrintStatus(CatalogText(kMsgOpeningFont), name.c_str(), 1);
    int err = OpenFontCached(file.c_str(), uint32_t(size), uint32_t(engine), uint32_t(cache != 0),
                             uint32_t(usepoints != 0), uint32_t(charmap), uint32_t(linked), out);
    if (err)
        PrintStatusFailed();
    else
        PrintStatusDone();
    return err;
}

// A new font drops bold, shadow and the other styles, but colours and the shadow and border values
// stay for later use.
void MakeCurrent(fontinfo *font) {
    textstateinfo *st = GetTextState();
    st->font = font;
    st->style = TEXTSTYLE_NORMAL;
}

// ---- Settings ----

int SetFont(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    fontinfo *font = nullptr;
    // Returns before MakeCurrent, so a font that fails to open leaves the old font and style in
    // place.
    if (int err = ParseFontOpenArgs(L, 1, &font)) return err;
    MakeCurrent(font);
    return 0;
}

int SetFontColor(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    textstateinfo *st = GetTextState();
    // The bullets follow the font colour, so a separate bullet colour has to be set after this
    // command.
    st->color = st->bulletcolor = ArgUInt(L, 1);
    return 0;
}

int SetBulletColor(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    GetTextState()->bulletcolor = ArgUInt(L, 1);
    return 0;
}

int SetFontStyle(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    textstateinfo *st = GetTextState();
    const uint32_t style = ArgUInt(L, 1);
    // NORMAL wins over whatever is combined with it: NORMAL with BOLD, 1 + 2 = 3, clears the style
    // instead of making it bold.
    if (style & TEXTSTYLE_NORMAL) {
        st->style = TEXTSTYLE_NORMAL;
        return 0;
    }
    const int top = vm_GetTop(L);
    // The table form can set shadow and edge values in one call, because each group is read when
    // its bit is in the style.
    if (top == 2 && vm_GetType(L, 2) == VMT_TABLE) {
        if (style & TEXTSTYLE_SHADOW) {
            GetFieldUInt(L, 2, "shadowcolor", &st->shadowcolor, nullptr);
            GetFieldInt(L, 2, "shadowsize", &st->shadowsize, nullptr);
            GetFieldInt(L, 2, "shadowdir", &st->shadowdir, nullptr);
        }
        if (style & TEXTSTYLE_EDGE) {
            GetFieldUInt(L, 2, "bordercolor", &st->bordercolor, nullptr);
            GetFieldInt(L, 2, "bordersize", &st->bordersize, nullptr);
        }
    } else if (style == TEXTSTYLE_EDGE) {
        if (top >= 2) st->bordercolor = ArgUInt(L, 2);
        if (top >= 3) st->bordersize = ArgInt(L, 3);
    } else if (style == TEXTSTYLE_SHADOW) {
        if (top >= 2) st->shadowcolor = ArgUInt(L, 2);
        if (top >= 3) st->shadowsize = ArgInt(L, 3);
        if (top >= 4) st->shadowdir = ArgInt(L, 4);
    }
    // Styles add up over calls: BOLD and later ITALIC give both. NORMAL is the way to remove one.
    st->style |= style;
    // The values above are stored as the script gave them, so the clamp has to come after the last
    // of them.
    ClampFontStyle(st);
    return 0;
}

int GetFontColor(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetTextState()->color);
    return 1;
}

int GetBulletColor(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetTextState()->bulletcolor);
    return 1;
}

int GetFontStyle(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const textstateinfo *st = GetTextState();
    // SetFontStyle adds bits without taking the NORMAL bit out, so it is masked here. A plain font
    // reports 0.
    vm_PushNumber(L, st->style & ~uint32_t(TEXTSTYLE_NORMAL));
    // With neither shadow nor edge there is one result, the style. Otherwise a table with their
    // values follows as the second.
    if (!(st->style & (TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE))) return 1;
    vm_NewTable(L);
    if (st->style & TEXTSTYLE_SHADOW) {
        SetFieldUInt(L, "shadowcolor", st->shadowcolor);
        SetFieldInt(L, "shadowsize", st->shadowsize);
        SetFieldInt(L, "shadowdir", st->shadowdir);
    }
    if (st->style & TEXTSTYLE_EDGE) {
        SetFieldInt(L, "bordersize", st->bordersize);
        SetFieldUInt(L, "bordercolor", st->bordercolor);
    }
    return 2;
}

// ---- Measuring ----

int TextHeight(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The height is the font's own and the same for any text, so the argument is counted but not
    // read. With no font at all it is 0.
    vm_PushNumber(L, State()->font ? State()->font->height : 0);
    return 1;
}

// The text at argument 1 measured in the current font and style (an empty text measures nothing).
int MeasureArg(vmstateinfo *L, textextentinfo *e, bool *empty) {
    size_t len = 0;
    const char *text = ArgString(L, 1, &len);
    int32_t encoding = 0;
    // The encoding is checked before the empty case, so a bad one is an error even for an empty
    // text.
    if (int err = ReadEncodingArg(L, 2, &encoding)) return err;
    *e = textextentinfo{};
    *empty = len == 0;
    if (*empty) return 0;
    // Goes through State so that measuring works before a script has chosen a font.
    return MeasureStyledText(text, len, encoding, e, State());
}

int TextWidth(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    textextentinfo e;
    bool empty = false;
    if (int err = MeasureArg(L, &e, &empty)) return err;
    // This is the measured width alone. The additions that TextExtent makes to the box's sides are
    // not in it.
    vm_PushNumber(L, e.width);
    return 1;
}

int TextExtent(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    textextentinfo e;
    bool empty = false;
    if (int err = MeasureArg(L, &e, &empty)) return err;
    vm_NewTable(L);
    // The box takes in what the style adds on each side. An empty text reports a box of zeros.
    SetFieldInt(L, "minx", empty ? 0 : e.left + e.extendleft);
    SetFieldInt(L, "maxx", empty ? 0 : e.right + e.extendright);
    SetFieldInt(L, "miny", empty ? 0 : e.top + e.extendtop);
    SetFieldInt(L, "maxy", empty ? 0 : e.bottom + e.extendbottom);
    SetFieldInt(L, "width", e.width);
    SetFieldInt(L, "height", e.height);
    return 1;
}

int GetKerningPair(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    // Both arguments are joined into one string, as GetFontKerning takes the pair as a whole.
    std::string pair = ArgString(L, 1);
    pair += ArgString(L, 2);
    int32_t encoding = 0;
    if (int err = ReadEncodingArg(L, 3, &encoding)) return err;
    // The limit counts bytes and not characters.
    if (pair.size() > 255) pair.resize(255);
    const textstateinfo *st = State();
    vm_PushNumber(L, pair.empty() ? 0 : GetFontKerning(st->font, pair.c_str(), st->style, encoding));
    return 1;
}

// ---- The text cursor ----

int CurrentTextDisplay(displayarrayinfo **out) {
    *out = CurrentDisplay();
    return *out ? 0 : ERR_FINDDISPLAY;
}

int ResetTabs(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = CurrentTextDisplay(&d)) return err;
    // Just the count is cleared. The old positions stay in the array, where nothing below the
    // count refers to them.
    d->tabcount = 0;
    return 0;
}

int AddTab(vmstateinfo *L) {
    CheckArgs(L, 1, -1, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = CurrentTextDisplay(&d)) return err;
    const int n = vm_GetTop(L);
    for (int i = 1; i <= n; i++) {
        const int32_t pos = ArgInt(L, i);
        // The array has room for 32 stops, and this check keeps the shift below inside it. Stops
        // from earlier arguments of the same call stay when a later one fails.
        if (d->tabcount >= 32) return ERR_INTERNAL;
        if (pos < 0) return ERR_NEGCOORDS;
        // Finds the place that keeps the stops ascending, after equal ones: adding 80 to 40, 80,
        // 120 gives place 2 and the result 40, 80, 80, 120.
        int32_t at = 0;
        while (at < d->tabcount && d->tabstops[at] <= pos) at++;
        // Copies from the end because the ranges overlap. A forward copy would overwrite stops
        // before they had moved.
        std::copy_backward(d->tabstops + at, d->tabstops + d->tabcount, d->tabstops + d->tabcount + 1);
        d->tabstops[at] = pos;
        d->tabcount++;
    }
    return 0;
}

bool IsXConstant(int32_t v) { return v == TEXTALIGN_CENTER || v == TEXTALIGN_LEFT || v == TEXTALIGN_RIGHT; }
// The y constants: CENTER, TOP and BOTTOM.
bool IsYConstant(int32_t v) { return v == -100000 || v == -90000 || v == -80000; }

int Locate(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    // The cursor holds plain pixel positions, so the alignment constants are refused here.
    if (IsXConstant(x) || IsYConstant(y)) return ERR_NOCOORDCST;
    displayarrayinfo *d = nullptr;
    if (int err = CurrentTextDisplay(&d)) return err;
    d->cursory = y;
    // A position outside the margins goes to the left margin and not to the nearer one: with
    // margins 10 and 300, x = 400 becomes 10.
    d->cursorx = x >= d->leftmargin && x <= d->rightmargin ? x : d->leftmargin;
    return 0;
}

int SetMargins(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    int32_t left = ArgInt(L, 1), right = ArgInt(L, 2);
    const bool raw = OptArgInt(L, 3, 0) != 0;
    displayarrayinfo *d = nullptr;
    if (int err = CurrentTextDisplay(&d)) return err;
    // A nonzero third argument takes the margins as given, even beyond the picture.
    if (!raw) {
        const bgpicarrayinfo *target = CurrentDrawTarget();
        // The draw target's width comes first, then the display picture's. With neither the width
        // is 0, which makes the right margin at most -1 and ends in the error below.
        const int32_t width = target ? target->width : d->bgpic ? d->bgpic->width : 0;
        left = std::max(left, 0);
        right = std::min(right, width - 1);
    }
    // Tested after clamping: for a width of 640, margins -5 and 1000 become 0 and 639 and pass,
    // while 700 and 900 become 700 and 639 and fail.
    if (left >= right) return ERR_WRONGUSAGE;
    d->leftmargin = left, d->rightmargin = right;
    // The old cursor may lie outside the new margins, so it starts again at the top left.
    d->cursorx = left, d->cursory = 0;
    return 0;
}

// ---- Output ----

int PrintValues(vmstateinfo *L, bool newline) {
    CheckArgs(L, 1, -1, 0, 0);
    std::string text;
    if (int err = JoinPrintArgs(L, &text)) return err;
    // The line break is part of the text, so the layout handles it and the cursor is not moved
    // here.
    if (newline) text += '\n';
    displayarrayinfo *d = nullptr;
    if (int err = CurrentTextDisplay(&d)) return err;
    textlayoutinfo request{};
    InitTextRequest(&request, GetTextEncoding());
    // The request only points at the characters, so the string has to live until PlaceText
    // returns.
    request.text = text.c_str();
    return PlaceText(L, &request, KS_TYPE_PRINT, nullptr);
}

int Print(vmstateinfo *L) { return PrintValues(L, false); }
int NPrint(vmstateinfo *L) { return PrintValues(L, true); }

// "wraptable": numbers from index 0 until the first Nil.
int ReadWrapTable(vmstateinfo *L, int t, textlayoutinfo *request) {
    if (!PushField(L, t, "wraptable")) return 0;
    // PushField leaves the table on top of the stack. Its absolute index stays valid while entries
    // are pushed above it.
    const int w = vm_GetTop(L);
    if (vm_GetType(L, w) != VMT_TABLE) return ERR_TABEXPECTED3;
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, w, i);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) break;
        if (type != VMT_NUMBER) {
            SetErrorString("wraptable");
            return ERR_NUMTABLEARG;
        }
        request->wraptable.push_back(ArgInt(L, vm_GetTop(L)));
        // Drops the entry just read, so a long table does not fill the VM's stack.
        vm_SetTop(L, w);
    }
    // Takes the table off as well, which leaves the stack as the caller had it.
    vm_SetTop(L, w - 1);
    return 0;
}

// The options table of TextOut (align, wordwrap, encoding, colours, spacing, lists, frames, tabs).
int ReadTextOutTable(vmstateinfo *L, int t, textlayoutinfo *r) {
    int wrap = 0, frame = 0, found = 0;
    GetFieldInt(L, t, "align", &r->align, nullptr);
    // The wrap width travels in the right margin field, as it does for the fifth argument of
    // TextOut.
    if (GetFieldInt(L, t, "wordwrap", &wrap, nullptr)) r->rightmargin = wrap;
    GetFieldInt(L, t, "encoding", &r->encoding, nullptr);
    GetFieldUInt(L, t, "color", &r->style.color, nullptr);
    GetFieldInt(L, t, "pen", &r->style.pen, nullptr);
    GetFieldInt(L, t, "linespacing", &r->linespacing, nullptr);
    GetFieldInt(L, t, "listmode", &r->listmode, nullptr);
    GetFieldInt(L, t, "framemode", &r->framemode, nullptr);
    GetFieldInt(L, t, "simplelist", &r->simplelist, nullptr);
    GetFieldInt(L, t, "frame", &frame, &found);
    // Frames count from 1 for scripts and from 0 in the request, so frame 3 is stored as 2. The
    // found flag is needed because a missing field leaves frame at 0, which would otherwise be
    // refused.
    if (found) {
        if (frame < 1) return ERR_ANIMFRAME;
        r->frame = frame - 1;
    }
    int present = 0;
    if (int err = ParseListOptions(L, t, r, 0, &present)) return err;
    if (int err = ParseTabsOption(L, t, r, &present)) return err;
    return ReadWrapTable(L, t, r);
}

int TextOut(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    textlayoutinfo request{};
    InitTextRequest(&request, GetTextEncoding());
    // Unlike Print, this command starts with no wrap width, the same 0 that a missing fifth
    // argument gives.
    request.rightmargin = 0;
    request.framemode = FRAMEMODE_FULL;
    const int top = vm_GetTop(L);
    // The standard drawing options share the fourth argument's table with the text's own options.
    drawtransforminfo transform;
    drawattrinfo attrs;
    // The current style decides the smoothing default for the drawing options, so InitTextRequest
    // has to run first.
    const int32_t smooth = (request.style.style & TEXTSTYLE_ANTIALIAS) ? 1 : 0;
    if (int err = ParseDrawTags(L, 4, 0, 0, 0, 0, smooth, &transform, &attrs,
                                DRAWTAGS_DEFAULTS | DRAWTAGS_NOSIZE | DRAWTAGS_SMOOTHROTATE))
        return err;
    // The table form needs exactly four arguments. Otherwise the fourth is the alignment and the
    // fifth the wrap width.
    if (top == 4 && vm_GetType(L, 4) == VMT_TABLE) {
        if (int err = ReadTextOutTable(L, 4, &request)) return err;
    } else {
        request.align = OptArgInt(L, 4, TEXTALIGN_LEFT);
        request.rightmargin = OptArgInt(L, 5, 0);
    }
    // Checked after both forms, since the options table can put any number there.
    if (request.encoding < 0 || request.encoding > 1) return ERR_WRONGUSAGE;
    // The alignment constants are let through here, unlike in Locate.
    request.x = ArgInt(L, 1), request.y = ArgInt(L, 2);
    const std::string text = ArgString(L, 3);
    request.text = text.c_str();
    return PlaceText(L, &request, KS_TYPE_TEXTOUT, nullptr, &transform, &attrs);
}

// ---- Font objects ----

fontobjectinfo *FindFontNode(ksidinfo id, fontobjectinfo ***link) {
    // Walks the links and not the nodes, so the caller can unlink what it finds without knowing
    // the node before it, and the list head needs no special case.
    for (fontobjectinfo **p = &g_fontObjects; *p; p = &(*p)->next)
        if (SameObjectId((*p)->header.id, id)) {
            if (link) *link = p;
            return *p;
        }
    return nullptr;
}

int FontNotFound(ksidinfo id) {
    // An automatic id is an address and has no number to report, so it gets an error of its own.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDFONT2;
}

void UnlinkFontNode(vmstateinfo *L, fontobjectinfo **link) {
    fontobjectinfo *n = *link;
    *link = n->next;
    // The data attached to the object goes with it. The font is not released, so text settings
    // that use it keep working.
    FreeObjectDataList(L, n->header.data);
    ksos_FreeMem(n);
}

int OpenFont(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    if (!id.automatic) {
        fontobjectinfo **link = nullptr;
        // An existing object with this number is replaced. It goes before the new font is opened,
        // so after a failed open the number is free.
        if (FindFontNode(ksidinfo{id.number, nullptr}, &link)) UnlinkFontNode(L, link);
    }
    fontinfo *font = nullptr;
    // The id is argument 1 here, so the name is argument 2 and the size argument 3.
    if (int err = ParseFontOpenArgs(L, 2, &font)) return err;
    auto *n = static_cast<fontobjectinfo *>(ksos_AllocMem(sizeof(fontobjectinfo), 1));
    if (!n) return ERR_MEM;
    n->header.type = KS_TYPE_FONT;
    // An automatic object's id is the address of its node, which is also what the script receives.
    // Nodes must therefore stay where they are until they are closed.
    n->header.id = id.automatic ? ksidinfo{0, n} : ksidinfo{id.number, nullptr};
    n->font = font;
    // New nodes go to the end, so the list keeps the order of opening.
    fontobjectinfo **tail = &g_fontObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = n;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, n);
    return 1;
}

int CloseFont(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    fontobjectinfo **link = nullptr;
    if (!FindFontNode(id, &link)) return FontNotFound(id);
    UnlinkFontNode(L, link);
    return 0;
}

int UseFont(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    fontobjectinfo *n = FindFontNode(id, nullptr);
    if (!n) return FontNotFound(id);
    // Like SetFont, this also resets the style to normal.
    MakeCurrent(n->font);
    return 0;
}

// ---- Font list and folders ----

int GetAvailableFonts(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // Dropping the old list first makes the scan find fonts added or removed since the last one.
    FreeFontList();
    ScanFontFolders(1);
    vm_NewTable(L);
    // An absolute index, because the entries pushed below would shift a relative one.
    const int t = vm_GetTop(L);
    int i = 0;
    for (const fontlistinfo *f = GetFontList(); f; f = f->next, i++) {
        vm_NewTable(L);
        // Missing names become empty strings, so scripts find both fields in each entry.
        SetFieldString(L, "name", f->fullname ? f->fullname : "");
        SetFieldString(L, "family", f->family ? f->family : "");
        vm_PushString(L, "bitmap");
        vm_PushBoolean(L, f->bitmap != 0);
        // Key and value lie above the entry's table, which puts it at -3.
        vm_SetTable(L, -3);
        SetFieldInt(L, "weight", f->weight);
        SetFieldInt(L, "slant", f->slant);
        vm_PushString(L, "sizes");
        vm_NewTable(L);
        for (uint32_t s = 0; s < f->sizecount; s++) {
            vm_PushNumber(L, f->sizes[s]);
            // The sizes count from 0, as the entries of the outer list do.
            vm_RawSetIndex(L, -2, int(s));
        }
        vm_SetTable(L, -3);
        vm_RawSetIndex(L, t, i);
    }
    FreeFontList();
    return 1;
}

int FreeGlyphCache(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    // With 0 the glyphs of all cached fonts go, including those loaded by SetFont. Any other value
    // frees the glyphs of the one font object in argument 2.
    if (ArgInt(L, 1) == 0) {
        for (fontcacheinfo *n = GetFontCache(); n; n = n->next) FreeFontGlyphCache(n->font);
        return 0;
    }
    const ksidinfo id = CheckObjectId(L, 2);
    fontobjectinfo *n = FindFontNode(id, nullptr);
    if (!n) return FontNotFound(id);
    FreeFontGlyphCache(n->font);
    return 0;
}

int AddFontPath(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const std::string folder = ArgString(L, 1);
    for (size_t i = 0; i < FontFolderCount(); i++)
        if (CompareNoCase(FontFolder(i), folder.c_str()) == 0) return 0;
    // Opening the folder shows that it exists, is a directory and can be read. Its entries are not
    // needed, so it is closed again.
    DIR *dir = opendir(folder.c_str());
    char full[PATH_MAX];
    // The resolved path is what gets stored, so a later change of the working directory does not
    // matter. Paths above 1023 characters are refused.
    if (!dir || !realpath(folder.c_str(), full) || strlen(full) > 1023) {
        if (dir) closedir(dir);
        SetErrorString(folder.c_str());
        return ERR_LOCK2;
    }
    closedir(dir);
    if (int err = AddFontFolder(full)) return err;
    // The cached list was made without the new folder, so it is dropped.
    FreeFontList();
    return 0;
}

int GetCharMaps(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    const fontinfo *font = State()->font;
    vm_NewTable(L);
    // Reports at most 32 character maps, and without a font the table stays empty.
    const uint32_t n = font ? std::min<uint32_t>(font->charmapcount, 32) : 0;
    for (uint32_t i = 0; i < n; i++) {
        vm_PushNumber(L, font->charmaps[i]);
        vm_RawSetIndex(L, -2, int(i));
    }
    return 1;
}

// ---- Encodings ----

int SetDefaultEncoding(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int text = ArgInt(L, 1);
    if (text < 0 || text > 1) return ERR_WRONGUSAGE;
    g_textEncoding = text;
    if (ArgIsNone(L, 2)) return 0;
    const int string = ArgInt(L, 2);
    // A -1 leaves the string encoding as it was and does not return it to the charset mode's.
    if (string == -1) return 0;
    // The text encoding stays set when the string encoding is refused: scripts rely on it.
    if (string < 0 || string > 1) return ERR_WRONGUSAGE;
    g_stringEncoding = string;
    return 0;
}

int GetDefaultEncoding(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, GetTextEncoding());
    vm_PushNumber(L, GetStringEncoding());
    return 2;
}

// Links script names to their functions. The null row ends the table, so new commands go above it.
const commandinfo kCommands[] = {
    {"SetFont", SetFont},
    {"SetFontColor", SetFontColor},
    {"SetBulletColor", SetBulletColor},
    {"SetFontStyle", SetFontStyle},
    {"GetFontColor", GetFontColor},
    {"GetBulletColor", GetBulletColor},
    {"GetFontStyle", GetFontStyle},
    {"TextHeight", TextHeight},
    {"TextWidth", TextWidth},
    {"TextExtent", TextExtent},
    {"GetKerningPair", GetKerningPair},
    {"ResetTabs", ResetTabs},
    {"AddTab", AddTab},
    {"Locate", Locate},
    {"SetMargins", SetMargins},
    {"Print", Print},
    {"NPrint", NPrint},
    {"TextOut", TextOut},
    {"CreateTextObject", Cmd_CreateTextObject},
    {"DisplayTextObject", Cmd_DisplayTextObject},
    {"FreeTextObject", Cmd_FreeTextObject},
    {"CopyTextObject", Cmd_CopyTextObject},
    {"ScaleTextObject", Cmd_ScaleTextObject},
    {"RotateTextObject", Cmd_RotateTextObject},
    {"OpenFont", OpenFont},
    {"CloseFont", CloseFont},
    {"UseFont", UseFont},
    {"GetAvailableFonts", GetAvailableFonts},
    {"FreeGlyphCache", FreeGlyphCache},
    {"AddFontPath", AddFontPath},
    {"GetCharMaps", GetCharMaps},
    {"SetDefaultEncoding", SetDefaultEncoding},
    {"GetDefaultEncoding", GetDefaultEncoding},
    {"InKeyStr", Cmd_InKeyStr},
    {nullptr, nullptr},
};

// Rows with a text in the middle are string constants, the others numbers. The style values from
// NORMAL to EDGE are single bits that scripts combine, and BORDER and EDGE are two names for one
// bit. The null row ends the table.
const constantinfo kConstants[] = {
    {"NORMAL", nullptr, 1},
    {"BOLD", nullptr, 2},
    {"ITALIC", nullptr, 4},
    {"UNDERLINED", nullptr, 8},
    {"ANTIALIAS", nullptr, 16},
    {"SHADOW", nullptr, 32},
    {"BORDER", nullptr, 64},
    {"EDGE", nullptr, 64},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {"BITMAP_DEFAULT", ":::default_bitmap", 0},
    {"TRUETYPE_DEFAULT", ":::default_truetype", 0},
    {"SANS", ":::default_sans", 0},
    {"SERIF", ":::default_serif", 0},
    {"MONOSPACE", ":::default_mono", 0},
    {"FONTENGINE_NATIVE", nullptr, 0},
    {"FONTENGINE_INBUILT", nullptr, 4},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_RAW", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {"ENCODING_AMIGA", nullptr, 2},
    {"BULLET_NONE", nullptr, 0},
    {"BULLET_DASH", nullptr, 1},
    {"BULLET_CROSS", nullptr, 2},
    {"BULLET_CIRCLE", nullptr, 3},
    {"BULLET_BOX", nullptr, 4},
    {"BULLET_CHECKMARK", nullptr, 5},
    {"BULLET_ARROW", nullptr, 6},
    {"BULLET_DIAMOND", nullptr, 7},
    {"BULLET_NUMERIC", nullptr, 8},
    {"BULLET_NUMERICSINGLE", nullptr, 9},
    {"BULLET_NUMERICDOUBLE", nullptr, 10},
    {"BULLET_LALPHA", nullptr, 11},
    {"BULLET_LALPHASINGLE", nullptr, 12},
    {"BULLET_LALPHADOUBLE", nullptr, 13},
    {"BULLET_UALPHA", nullptr, 14},
    {"BULLET_UALPHASINGLE", nullptr, 15},
    {"BULLET_UALPHADOUBLE", nullptr, 16},
    {"BULLET_LROMAN", nullptr, 17},
    {"BULLET_LROMANSINGLE", nullptr, 18},
    {"BULLET_LROMANDOUBLE", nullptr, 19},
    {"BULLET_UROMAN", nullptr, 20},
    {"BULLET_UROMANSINGLE", nullptr, 21},
    {"BULLET_UROMANDOUBLE", nullptr, 22},
    {"BULLET_HOLLOWCIRCLE", nullptr, 23},
    {"FRAMEMODE_FULL", nullptr, 0},
    {"FRAMEMODE_SINGLE", nullptr, 1},
    {"FONTTYPE_BITMAP", nullptr, 0},
    {"FONTTYPE_COLOR", nullptr, 1},
    {"FONTTYPE_VECTOR", nullptr, 2},
    {"CHARMAP_DEFAULT", nullptr, 0},
    {"CHARMAP_MSSYMBOL", nullptr, 1},
    {"CHARMAP_UNICODE", nullptr, 2},
    {"CHARMAP_SJIS", nullptr, 3},
    {"CHARMAP_BIG5", nullptr, 4},
    {"CHARMAP_WANSUNG", nullptr, 5},
    {"CHARMAP_JOHAB", nullptr, 6},
    {"CHARMAP_ADOBESTANDARD", nullptr, 7},
    {"CHARMAP_ADOBEEXPERT", nullptr, 8},
    {"CHARMAP_ADOBECUSTOM", nullptr, 9},
    {"CHARMAP_ADOBELATIN1", nullptr, 10},
    {"CHARMAP_OLDLATIN2", nullptr, 11},
    {"CHARMAP_APPLEROMAN", nullptr, 12},
    {nullptr, nullptr, 0},
};

} // namespace

// The charset mode decides until SetDefaultEncoding has stored a value of 0 or more.
int32_t GetTextEncoding() { return g_textEncoding >= 0 ? g_textEncoding : ModeEncoding(); }
int32_t GetStringEncoding() { return g_stringEncoding >= 0 ? g_stringEncoding : ModeEncoding(); }

void InitTextRequest(textlayoutinfo *request, int32_t encoding) {
    InitTextOptions(request, encoding);
    // The request gets its own copy of the settings, so options such as a colour given to TextOut
    // do not change them. State makes sure that the default font is filled in.
    request->style = *State();
}

void SetPrintCursor(textlayoutinfo *request, const displayarrayinfo *d) {
    request->cursorx = d->cursorx, request->cursory = d->cursory;
    request->leftmargin = d->leftmargin, request->rightmargin = d->rightmargin;
    // The count is limited to the array's size, so readers of the request stay inside it. The
    // array is copied whole, unused places included.
    request->tabcount = std::clamp(d->tabcount, 0, 32);
    std::copy(d->tabstops, d->tabstops + 32, request->tabs);
}

// On failure out is set to null and the error depends on the kind of id, as in CloseFont and
// UseFont.
int FindFontObject(ksidinfo id, fontinfo **out) {
    const fontobjectinfo *n = FindFontNode(id, nullptr);
    *out = n ? n->font : nullptr;
    return n ? 0 : FontNotFound(id);
}

int InitTextLibrary(vmstateinfo *L) {
    // The settings start from their defaults: white text in the default font, grey-blue edges.
    *GetTextState() =
        textstateinfo{TEXTSTYLE_NORMAL, 0xFFFFFF, 0x000000, 0x0093DD, 0xFFFFFF, 1, 2, 3, 1, 4, 3, 2, nullptr};
    // Starts without stored encodings, so both follow the charset mode.
    g_textEncoding = g_stringEncoding = -1;
    g_fontObjects = nullptr;
    // The two steps that can fail come first, before the layer, attribute and border handlers and
    // the commands are installed.
    if (int err = RegisterObjectList(&g_fontObjects)) return err;
    if (int err = InstallTextObjects()) return err;
    InstallTextLayers(1);
    RegisterTextAttributeRows(true);
    InstallTextBorders(true);
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    RegisterCommandTable(kCommands, "text");
    vm_RegisterStaticConstants(L, kConstants);
    // Set last, so a failed init does not register the cleanup.
    SetLibraryCleanup(CLEANUP_TEXT, FreeTextLibrary);
    return 0;
}

// Objects go first because they point at fonts in the cache, then the handlers that init
// installed, and the cache and font layer last.
void FreeTextLibrary(vmstateinfo *L) {
    FreeTextObjects(L);
    while (g_fontObjects) UnlinkFontNode(L, &g_fontObjects);
    InstallTextLayers(0);
    RegisterTextAttributeRows(false);
    InstallTextBorders(false);
    // The current font belongs to the cache freed next, so the pointer is cleared before it would
    // dangle.
    GetTextState()->font = nullptr;
    FreeFontCache();
    ClearFontFolders();
    ShutdownFontLayer();
    g_textEncoding = g_stringEncoding = -1;
}
