// The file form of declarations: the record header, the payload of each kind (by the applet's
// compiler version), display settings, gradients, backfills, menu trees, icon image lists, name
// trees and palettes.
#include "core/applet/appletdecl.h"
#include "core/applet/declarations.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Menus and directory trees nest; deeper nesting than this is no real applet's.
constexpr int kMaxNesting = 100;

// A failed allocation is put into the reader, so callers only have to pass the failure on and
// r.error() tells the reason.
template <typename T>
T *NewRecord(AppletReader &r) {
    auto *p = static_cast<T *>(ksos_AllocMem(sizeof(T), 1));
    if (!p) r.Fail(ERR_MEM);
    return p;
}

bool CopyText(AppletReader &r, const std::string &text, char **out) {
    *out = static_cast<char *>(ksos_AllocMem(text.size() + 1, 0));
    if (!*out) return r.Fail(ERR_MEM);
    memcpy(*out, text.c_str(), text.size() + 1);
    return true;
}

// A u16 length and text; an empty text gives NULL.
bool ReadOptionalText(AppletReader &r, char **out) {
    std::string text;
    if (!r.Text16(&text, 0xFFFF)) return false;
    if (text.empty()) {
        *out = nullptr;
        return true;
    }
    return CopyText(r, text, out);
}

// The centre, balance, border and stop positions are stored as signed millionths: 250000 becomes
// 0.25. startcolor, endcolor and angle are not touched, so callers can set them before this call.
bool ReadGradient(AppletReader &r, ksgradientinfo *g) {
    uint32_t style = 0, count = 0;
    int32_t cx = 0, cy = 0, balance = 0, border = 0;
    if (!r.U8(&style) || !r.I32(&cx) || !r.I32(&cy) || !r.I32(&balance) || !r.I32(&border) || !r.U8(&count))
        return false;
    // The record holds at most 64 stops.
    if (count > uint32_t(KS_MAX_GRADIENT_STOPS)) return r.Fail(ERR_READ);
    g->style = int32_t(style);
    g->centerx = cx / 1000000.0;
    g->centery = cy / 1000000.0;
    g->balance = balance / 1000000.0;
    g->border = border / 1000000.0;
    g->numstops = int32_t(count);
    for (uint32_t i = 0; i < count; i++) {
        int32_t position = 0;
        if (!r.U32(&g->stops[i].color) || !r.I32(&position)) return false;
        g->stops[i].position = position / 1000000.0;
    }
    return true;
}

bool ReadRegions(AppletReader &r, ksreginfo *regions, int32_t *count) {
    uint32_t n = 0;
    if (!r.U32(&n)) return false;
    // The record holds at most 64 regions of each kind.
    if (n > uint32_t(KS_MAX_DISPLAY_REGIONS)) return r.Fail(ERR_READ);
    for (uint32_t i = 0; i < n; i++) {
        ksreginfo &g = regions[i];
        if (!r.I32(&g.type) || !r.I32(&g.x) || !r.I32(&g.y) || !r.I32(&g.width) || !r.I32(&g.height))
            return false;
    }
    *count = int32_t(n);
    return true;
}

// Keeping 0 bytes still consumes the length and the whole text, which keeps the following fields
// aligned.
bool SkipText16(AppletReader &r) {
    std::string unused;
    return r.Text16(&unused, 0);
}

displaysettingsinfo *ReadDisplaySettings(AppletReader &r, const appletinfo *a) {
    auto *d = NewRecord<displaysettingsinfo>(r);
    if (!d) return nullptr;
    // Set before any field is read, so that what an older applet does not store keeps the value
    // given here.
    InitDisplaySettings(d, nullptr);
    uint32_t ignored = 0, u8 = 0;
    std::string title;
    bool ok = r.I32(&d->bgpic) && r.I32(&d->x) && r.I32(&d->y) && r.I32(&d->width) && r.I32(&d->height) &&
              r.U32(&d->color) && r.U32(&d->styleflags) && r.U32(&ignored) && r.I32(&d->scalewidth) &&
              r.I32(&d->scaleheight) && ReadRegions(r, d->dragregions, &d->dragcount) &&
              ReadRegions(r, d->sizeregions, &d->sizecount) && r.Text16(&title, 255);
    // Applets before 4.7 store no gradient colours, and the later blocks add an end colour but no
    // separate start colour, so the plain colour serves as the start in both cases.
    d->gradient.startcolor = d->color;
    if (ok && !title.empty()) CopyCut(d->title, sizeof d->title, title);
    if (ok && AppletVersionAtLeast(a, 4, 7)) {
        uint32_t angle = 0;
        ok = r.U8(&u8) && r.U32(&d->gradient.endcolor) && r.U16(&angle) && r.I32(&d->texturebrush) &&
             r.I32(&d->texturex) && r.I32(&d->texturey);
        d->fillstyle = int32_t(u8);
        d->gradient.angle = angle;
    }
    if (ok && AppletVersionAtLeast(a, 5, 0)) ok = ReadGradient(r, &d->gradient);
    if (ok && AppletVersionAtLeast(a, 5, 2)) ok = SkipText16(r);
    if (ok && AppletVersionAtLeast(a, 5, 3)) {
        ok = r.U8(&u8);
        d->orientation = int32_t(u8);
    }
    if (ok && AppletVersionAtLeast(a, 6, 0)) {
        uint32_t monitor = 0, menupresent = 0, mode = 0, desktop = 0, depth = 0, hidetitle = 0;
        int32_t menu = 0, scrwidth = 0, scrheight = 0;
        ksos_backfillstyle backfill;
        ok = r.U8(&monitor) && r.U8(&menupresent) && r.I32(&menu) && r.U8(&mode) && r.U8(&desktop) &&
             r.I16(&scrwidth) && r.I16(&scrheight) && r.U8(&depth) && r.U8(&hidetitle) &&
             ReadBackfill(r, a, &backfill) && SkipText16(r) && SkipText16(r) && SkipText16(r);
        if (ok) {
            d->monitor = int32_t(monitor);
            // The menu number is stored even when the byte before it says there is none; -1 then
            // marks the absence.
            d->menu = menupresent ? menu : -1;
            // The title bar flag stands before the backfill in the file but is set only now,
            // because ReadBackfill first calls InitBackfillStyle on the style, which could
            // overwrite it.
            backfill.hidetitlebar = int32_t(hidetitle);
            d->mode.mode = int32_t(mode);
            d->mode.desktop = int32_t(desktop);
            d->mode.scrwidth = scrwidth;
            d->mode.scrheight = scrheight;
            d->mode.scrdepth = int32_t(depth);
            d->mode.backfill = backfill;
        }
    }
    if (ok && AppletVersionAtLeast(a, 8, 0)) {
        uint32_t factor = 0;
        ok = SkipText16(r) && r.U32(&factor) && r.U32(&d->moreflags);
        // 16.16 fixed point: 65536 is a factor of 1.0 and 98304 is 1.5.
        d->scalefactor = factor / 65536.0;
    }
    if (ok && AppletVersionAtLeast(a, 9, 0)) {
        ok = r.U8(&u8) && r.I32(&d->palette) && r.I32(&d->fillpen);
        d->immersivemode = int32_t(u8);
    }
    if (!ok) {
        ksos_FreeMem(d);
        return nullptr;
    }
    return d;
}

// Applets before 4.7 store nothing for this kind, but a record is still returned, because
// ReadPayload takes NULL for a failure.
void *ReadBgpicOptions(AppletReader &r, const appletinfo *a) {
    auto *o = NewRecord<bgpicoptionsinfo>(r);
    if (!o) return nullptr;
    InitGradientInfo(&o->gradient, 0);
    bool ok = true;
    if (AppletVersionAtLeast(a, 4, 7)) {
        uint32_t style = 0, angle = 0;
        ok = r.U8(&style) && r.U32(&o->color) && r.U32(&o->gradient.endcolor) && r.U16(&angle) &&
             r.I32(&o->texturebrush) && r.I32(&o->texturex) && r.I32(&o->texturey);
        o->fillstyle = int32_t(style);
        o->gradient.startcolor = o->color;
        o->gradient.angle = angle;
    }
    if (ok && AppletVersionAtLeast(a, 5, 0)) ok = ReadGradient(r, &o->gradient);
    if (ok && AppletVersionAtLeast(a, 5, 3))
        ok = r.I32(&o->scalewidth) && r.I32(&o->scaleheight) && r.I32(&o->smoothscale);
    if (ok && AppletVersionAtLeast(a, 9, 0)) ok = r.I32(&o->fillpen);
    if (!ok) {
        ksos_FreeMem(o);
        return nullptr;
    }
    return o;
}

// The five 16-bit fields are in every version; 5.0, 5.3 and 6.0 add to them. An applet of 5.0 thus
// stores 11 bytes here, and one of 6.0 stores 27.
void *ReadBrushOptions(AppletReader &r, const appletinfo *a) {
    auto *o = NewRecord<brushoptionsinfo>(r);
    if (!o) return nullptr;
    bool ok = r.I16(&o->width) && r.I16(&o->height) && r.I16(&o->x) && r.I16(&o->y) && r.I16(&o->globalalpha);
    if (ok && AppletVersionAtLeast(a, 5, 0)) {
        uint32_t hardware = 0;
        ok = r.U8(&hardware);
        o->hardware = int32_t(hardware);
    }
    if (ok && AppletVersionAtLeast(a, 5, 3))
        ok = r.I32(&o->scalewidth) && r.I32(&o->scaleheight) && r.I32(&o->smoothscale);
    if (ok && AppletVersionAtLeast(a, 6, 0)) ok = r.I32(&o->display);
    if (!ok) {
        ksos_FreeMem(o);
        return nullptr;
    }
    return o;
}

// Before 3.0 nothing is stored, from 3.0 one byte, from 4.1 thirteen and from 5.3 fifteen.
void *ReadAnimOptions(AppletReader &r, const appletinfo *a) {
    auto *o = NewRecord<animoptionsinfo>(r);
    if (!o) return nullptr;
    bool ok = true;
    uint32_t u = 0;
    if (AppletVersionAtLeast(a, 3, 0)) {
        ok = r.U8(&u);
        o->fromdisk = int32_t(u);
    }
    if (ok && AppletVersionAtLeast(a, 4, 1))
        ok = r.I16(&o->width) && r.I16(&o->height) && r.I16(&o->frames) && r.I16(&o->fpr) && r.I16(&o->x) &&
             r.I16(&o->y);
    if (ok && AppletVersionAtLeast(a, 5, 3)) {
        uint32_t skip = 0, deinterlace = 0;
        ok = r.U8(&skip) && r.U8(&deinterlace);
        o->skiploopframes = int32_t(skip);
        o->deinterlace = int32_t(deinterlace);
    }
    if (!ok) {
        ksos_FreeMem(o);
        return nullptr;
    }
    return o;
}

void *ReadSpriteOptions(AppletReader &r) {
    auto *o = NewRecord<spriteoptionsinfo>(r);
    if (!o) return nullptr;
    if (!(r.I16(&o->width) && r.I16(&o->height) && r.I16(&o->frames) && r.I16(&o->fpr) && r.I16(&o->x) &&
          r.I16(&o->y))) {
        ksos_FreeMem(o);
        return nullptr;
    }
    return o;
}

void *ReadButtonRect(AppletReader &r) {
    auto *o = NewRecord<buttonrectinfo>(r);
    if (!o) return nullptr;
    if (!(r.I16(&o->x1) && r.I16(&o->y1) && r.I16(&o->x2) && r.I16(&o->y2))) {
        ksos_FreeMem(o);
        return nullptr;
    }
    return o;
}

// The tags of a required plugin; an empty list gives NULL.
bool ReadRequireTags(AppletReader &r, const appletinfo *a, requiretaginfo **out) {
    *out = nullptr;
    // Older applets have no count field here at all, so reading one would take bytes of whatever
    // follows.
    if (!AppletVersionAtLeast(a, 6, 0)) return true;
    uint32_t n = 0;
    if (!r.U32(&n)) return false;
    requiretaginfo **tail = out;
    // The count needs no limit of its own: a tag takes at least 7 bytes (size, an empty name, the
    // kind and an empty text), so a short file ends the loop.
    for (uint32_t i = 0; i < n; i++) {
        auto *t = NewRecord<requiretaginfo>(r);
        if (!t) return false;
        *tail = t;
        // The tag is in the list before its fields are read, so after a failure the caller still
        // reaches the unfinished tag through out.
        tail = &t->next;
        std::string name, text;
        uint32_t kind = 0;
        if (!r.U32(&t->size) || !r.String(&name, 1023) || !CopyText(r, name, &t->name) || !r.U8(&kind))
            return false;
        t->isstring = kind ? 1 : 0;
        if (kind) {
            if (!r.String(&text, 0xFFFF) || !CopyText(r, text, &t->text)) return false;
        } else if (!r.Double(&t->number)) {
            return false;
        }
    }
    return true;
}

// An item ends with a link byte: 0 closes the level, 2 puts a submenu next, and other values put a
// further item next. File with the submenu Open, followed by Edit, is stored as File 2, Open 0, 1,
// Edit 0. There is no form for an empty level; at least one item is read.
bool ReadMenuLevel(AppletReader &r, int depth, menuiteminfo **out) {
    *out = nullptr;
    if (depth > kMaxNesting) return r.Fail(ERR_READ);
    menuiteminfo **tail = out;
    for (;;) {
        auto *item = NewRecord<menuiteminfo>(r);
        if (!item) return false;
        *tail = item;
        tail = &item->next;
        uint32_t link = 0;
        if (!ReadOptionalText(r, &item->label) || !ReadOptionalText(r, &item->id) ||
            !ReadOptionalText(r, &item->hotkey) || !r.U32(&item->flags) || !r.U8(&link))
            return false;
        if (link == 2) {
            // After the submenu comes a second link byte for the item itself. Only 0 matters in
            // it: a 2 here does not open another submenu.
            if (!ReadMenuLevel(r, depth + 1, &item->submenu) || !r.U8(&link)) return false;
        }
        if (link == 0) return true;
    }
}

// The icon data is only checked to lie inside the applet and is not read. The name is fetched by
// ReadName, which puts the reading position back behind the two texts, so the next entry follows
// directly.
bool ReadIconFile(AppletReader &r, iconfileinfo *f) {
    std::string loader, adapter;
    if (!r.U32(&f->nameoffset) || !r.U32(&f->namelength) || !r.U32(&f->dataoffset) ||
        !r.U32(&f->datalength) || !r.Text16(&loader, 255) || !r.Text16(&adapter, 255))
        return false;
    CopyCut(f->loader, sizeof f->loader, loader);
    CopyCut(f->adapter, sizeof f->adapter, adapter);
    if (f->datalength && !r.InRange(f->dataoffset, f->datalength)) return r.Fail(ERR_READ);
    return f->namelength == 0 || r.ReadName(f->nameoffset, f->namelength, &f->name);
}

// A zero type ends the list, so an empty one is a single byte and gives NULL with success. Types
// other than 3 and 44 have just the flags behind them.
bool ReadIconImages(AppletReader &r, iconimageinfo **out) {
    *out = nullptr;
    iconimageinfo **tail = out;
    for (;;) {
        uint32_t type = 0;
        if (!r.U8(&type)) return false;
        if (type == 0) return true;
        auto *e = NewRecord<iconimageinfo>(r);
        if (!e) return false;
        *tail = e;
        tail = &e->next;
        e->type = type;
        if (!r.U32(&e->flags)) return false;
        // Bit 0 says that a second image for the selected state follows the first. An entry of
        // type 3 then takes 13 bytes instead of 9.
        bool selected = e->flags & 1;
        if (type == 3) {
            if (!r.I32(&e->brush) || (selected && !r.I32(&e->selbrush))) return false;
        } else if (type == 44) {
            if (!ReadIconFile(r, &e->image) || (selected && !ReadIconFile(r, &e->selimage))) return false;
        }
    }
}

// Kind 1 is an entry with a data range; other nonzero kinds are followed by their children and a
// zero that closes them. A folder with one file is stored as kind 2, name, kind 1, name, offset,
// size, 0, and another 0 ends the outer level. An empty level is allowed, unlike in menus.
bool ReadNameTree(AppletReader &r, int depth, nametreeinfo **out) {
    *out = nullptr;
    if (depth > kMaxNesting) return r.Fail(ERR_READ);
    nametreeinfo **tail = out;
    for (;;) {
        uint32_t kind = 0;
        if (!r.U8(&kind)) return false;
        if (kind == 0) return true;
        auto *e = NewRecord<nametreeinfo>(r);
        if (!e) return false;
        *tail = e;
        tail = &e->next;
        e->kind = kind;
        std::string name;
        if (!r.Text16(&name, 0xFFFF) || !CopyText(r, name, &e->name)) return false;
        if (kind == 1) {
            if (!r.U32(&e->offset) || !r.U32(&e->size)) return false;
            if (!r.InRange(e->offset, e->size)) return r.Fail(ERR_READ);
        } else if (!ReadNameTree(r, depth + 1, &e->children)) {
            return false;
        }
    }
}

void *ReadPalette(AppletReader &r) {
    uint32_t type = 0, pen = 0, depth = 0;
    if (!r.U32(&type) || !r.U32(&pen) || !r.U8(&depth)) return nullptr;
    uint64_t count = 0;
    // Only this type with a depth other than 31 has a colour table behind it; otherwise count
    // stays 0 and colors points just past the record.
    if (static_cast<int32_t>(type) == -984 && depth != 31) {
        // 2^depth colours of 4 bytes each must lie inside the applet.
        if (depth >= 40 || (uint64_t(4) << depth) > r.left()) {
            r.Fail(ERR_READ);
            return nullptr;
        }
        count = uint64_t(1) << depth;
    }
    // One block holds the record and its colours, so a single ksos_FreeMem releases both.
    auto *p = static_cast<paletteinfo *>(ksos_AllocMem(sizeof(paletteinfo) + size_t(count) * 4, 1));
    if (!p) {
        r.Fail(ERR_MEM);
        return nullptr;
    }
    p->type = type;
    p->transparentpen = pen;
    p->depth = depth;
    p->numcolors = uint32_t(count);
    p->colors = reinterpret_cast<uint32_t *>(p + 1);
    for (uint64_t i = 0; i < count; i++) {
        if (!r.U32(&p->colors[i])) {
            ksos_FreeMem(p);
            return nullptr;
        }
    }
    return p;
}

// The payload of one kind; false (with the reader's error) when it cannot be read.
bool ReadPayload(AppletReader &r, const appletinfo *a, declarationinfo *d) {
    // Two result styles: kinds with one fixed record report failure as NULL, while lists and trees
    // return ok separately, because an empty list is NULL as well.
    switch (d->kind) {
    case DECL_BGPIC: return (d->payload = ReadBgpicOptions(r, a)) != nullptr;
    case DECL_BRUSH: return (d->payload = ReadBrushOptions(r, a)) != nullptr;
    case DECL_ANIM: return (d->payload = ReadAnimOptions(r, a)) != nullptr;
    case DECL_BUTTON: return (d->payload = ReadButtonRect(r)) != nullptr;
    case DECL_SPRITE: return (d->payload = ReadSpriteOptions(r)) != nullptr;
    case DECL_DISPLAY: return (d->payload = ReadDisplaySettings(r, a)) != nullptr;
    case DECL_REQUIRE: {
        requiretaginfo *tags = nullptr;
        bool ok = ReadRequireTags(r, a, &tags);
        // Stored even after a failure, so the part that was read stays attached to the declaration
        // instead of being lost.
        d->payload = tags;
        return ok;
    }
    case DECL_MENU: {
        menuiteminfo *menu = nullptr;
        bool ok = ReadMenuLevel(r, 0, &menu);
        d->payload = menu;
        return ok;
    }
    case DECL_ICONIMAGES: {
        iconimageinfo *images = nullptr;
        bool ok = ReadIconImages(r, &images);
        d->payload = images;
        return ok;
    }
    case DECL_DIRECTORY:
    case DECL_CATALOG: {
        // An unlinked directory or catalog has no tree in the file, so no byte may be read for it.
        if (!d->linked) return true;
        nametreeinfo *tree = nullptr;
        bool ok = ReadNameTree(r, 0, &tree);
        d->payload = tree;
        return ok;
    }
    case DECL_PALETTE: return (d->payload = ReadPalette(r)) != nullptr;
    default: return true; // no payload
    }
}

} // namespace

// The type byte decides how many bytes follow: type 1 has 4, type 2 has 8, type 3 has 4, and type
// 4 has 20 plus the flags of newer versions. Types without a case have nothing behind them.
bool ReadBackfill(AppletReader &r, const appletinfo *a, ksos_backfillstyle *b) {
    InitBackfillStyle(b);
    uint32_t type = 0;
    if (!r.U8(&type)) return false;
    b->type = int32_t(type);
    switch (type) {
    case 1: return r.U32(&b->startcolor);
    case 2: return r.U32(&b->startcolor) && r.U32(&b->endcolor);
    case 3: return r.I32(&b->brush);
    case 4: {
        if (!r.I32(&b->brush) || !r.I32(&b->x) || !r.I32(&b->y) || !r.U32(&b->startcolor) ||
            !r.U32(&b->endcolor))
            return false;
        uint32_t flag = 0;
        // Each flag is stored only from its version on; before that the field keeps its value from
        // InitBackfillStyle.
        if (AppletVersionAtLeast(a, 3, 2)) {
            if (!r.U8(&flag)) return false;
            b->scalepicture = int32_t(flag);
        }
        if (AppletVersionAtLeast(a, 6, 0)) {
            if (!r.U8(&flag)) return false;
            b->smoothscale = int32_t(flag);
        }
        return true;
    }
    default: return true;
    }
}

int ReadDeclarationSection(AppletReader &r, appletinfo *applet, const char *container) {
    uint32_t count = 0;
    if (!r.U32(&count)) return r.error();
    // The count is not trusted: every record takes at least 33 bytes, so a short file ends the loop.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t kind = 0;
        if (!r.U8(&kind)) return r.error();
        if (kind > uint32_t(DECL_LASTKIND)) return ERR_UNKNOWNSEC;
        // Appended before it is filled, so whatever a failing read has already attached to it
        // stays reachable from the applet.
        declarationinfo *d = AppendDeclaration(applet);
        if (!d) return ERR_MEM;
        d->kind = int32_t(kind);
        if (!r.I32(&d->id) || !r.U32(&d->nameoffset) || !r.U32(&d->namelength) || !r.U32(&d->dataoffset) ||
            !r.U32(&d->datalength) || !r.I32(&d->value) || !r.U32(&d->flags) || !r.I32(&d->line))
            return r.error();
        if (AppletVersionAtLeast(applet, 6, 0)) {
            std::string loader, adapter;
            if (!r.Text16(&loader, 255) || !r.Text16(&adapter, 255)) return r.error();
            CopyCut(d->loader, sizeof d->loader, loader);
            CopyCut(d->adapter, sizeof d->adapter, adapter);
        }
        // Must be set before ReadPayload, which looks for a name tree only in linked directories
        // and catalogs. Those count as linked by an empty name alone, even when they have no data.
        d->linked = d->datalength != 0 ||
                    ((d->kind == DECL_DIRECTORY || d->kind == DECL_CATALOG) && d->namelength == 0);
        // The fallback keeps a failure from being returned as 0, which would count as success.
        if (!ReadPayload(r, applet, d)) return r.error() ? r.error() : ERR_READ;
        if (d->datalength && !r.InRange(d->dataoffset, d->datalength)) return ERR_READ;
        snprintf(d->container, sizeof d->container, "%s", container);
        // ReadName returns to the current position, so the next record is read from right behind
        // this payload.
        if (d->namelength && !r.ReadName(d->nameoffset, d->namelength, &d->filename)) return r.error();
    }
    return 0;
}
