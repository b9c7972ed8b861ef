// The applet's declarations at start-up. Each declared object is created by the script command of
// its kind, looked up by its lower-cased name among the globals and called with arguments built
// from the declaration. A command whose library is not part of the player (its global is missing)
// ends start-up with ERR_UNIMPLCMD, naming the declaration's line and the command.
#include "core/applet/preprocessor.h"

#include "core/prefslinks.h"

#include "core/applet/applet.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/errors/scriptpos.h"
#include "core/plugins/pluginmgr.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {
// Set to 1 only while RunPreprocessorCommands loads plugins. It is back to 0 before the first
// declared object is created, so IsPreprocessorRunning returns 0 inside the script commands run
// for declarations.
int g_running;
// Optional hook, null until SetPictureCacheRelease sets it. RunPreprocessorCommands calls it once,
// after both passes have succeeded.
void (*g_releasePictureCache)(void);
appiconloaderfunc g_appIconLoader; // main thread: set by the icon library's init

// Passed to OpenFile as its third argument, after the id and the file name.
constexpr int kModeRead = 1005;
// A palette declaration of its own colours carries this type; depth 31 leaves the depth unset.
constexpr int32_t kDeclaredColours = -984;
constexpr uint32_t kDepthUnset = 31;

struct declcommand {
    int32_t kind;
    const char *name;
};

// Kinds that are missing here have no command in the first pass: RunDeclaration skips them and
// returns 0. Displays and warnings are handled by CreateDeclaredDisplays, required plugins by
// RunPreprocessorCommands. A new object kind needs an entry here and a case in PushArguments.
const declcommand kCommands[] = {
    {DECL_BGPIC, "LoadBGPic"},         {DECL_BRUSH, "LoadBrush"},       {DECL_ANIM, "LoadAnim"},
    {DECL_MUSIC, "OpenMusic"},         {DECL_SAMPLE, "LoadSample"},     {DECL_BUTTON, "CreateButton"},
    {DECL_KEY, "CreateKeyDown"},       {DECL_SPRITE, "LoadSprite"},     {DECL_FILE, "OpenFile"},
    {DECL_FONT, "OpenFont"},           {DECL_VIDEO, "OpenVideo"},       {DECL_MENU, "CreateMenu"},
    {DECL_ICONFILE, "LoadIcon"},       {DECL_ICONIMAGES, "CreateIcon"}, {DECL_DIRECTORY, "OpenDirectory"},
    {DECL_PALETTEFILE, "LoadPalette"}, {DECL_CATALOG, "OpenCatalog"},   {DECL_PALETTE, "CreatePalette"},
};

const char *CommandOf(int32_t kind) {
    for (const declcommand &c : kCommands)
        if (c.kind == kind) return c.name;
    // Null is not an error for the caller. It means that the kind creates no object in the first
    // pass.
    return nullptr;
}

// Marks of pictures that are decoded once and shared between declarations.
struct sharemarks {
    bool cache = false;      // the first of the group: decodes and keeps the picture
    bool cachealpha = false; // ... with its alpha channel, which a later one needs
    bool cachedload = false; // a later one: takes the kept picture
};

// ---- Required plugins ----

// Plugins are loaded by name (a listed one on first need) with their version, revision and tags, and
// the display flags they ask for are collected.
int LoadRequiredPlugin(const char *name, int32_t version, uint32_t revision, requiretaginfo *tags,
                       uint32_t *flags) {
    return RequirePluginProtected(vm_GetCurrentState(), name, version, static_cast<int>(revision), tags,
                                  flags);
}

// The names lie one behind the other, each ended by a zero byte, and an empty name ends the list:
// "a\0b\0\0" loads a, then b. Loading stops at the first error.
int LoadOptionPlugins(const clargsinfo *args, uint32_t *flags) {
    if (!args->requireplugins) return 0;
    for (const char *name = args->requireplugins; *name; name += strlen(name) + 1) {
        requiretaginfo *tags = nullptr;
        // Without a tag text the plugin is loaded with a null tag list. When the text cannot be
        // parsed, FindRequireTags has already freed its tags and set the pointer to null, so the
        // early return has nothing to release.
        if (args->requiretags)
            if (int err = FindRequireTags(args->requiretags, name, &tags)) return err;
        int err = LoadRequiredPlugin(name, 0, 0, tags, flags);
        // The tags belong to this loop and are freed before the error is looked at, so that both
        // outcomes release them.
        FreeRequireTags(tags);
        if (err) return err;
    }
    return 0;
}

// ---- REQUIRETAGS ----

struct tagparser {
    const char *p;
    void SkipBlanks() {
        while (*p == ' ' || *p == '\t') p++;
    }
};

// Builds one tag and hands it to the caller, or returns null when memory runs out. The value's
// type comes from its spelling: true and false become 1 and 0, a text that ParseNumber consumes
// whole becomes a number, and the rest stays text. So 5 is a number, while 5x is text because only
// one of its two characters is used. Quotes force text, so 'true' stays a string.
requiretaginfo *NewTag(const std::string &name, const std::string &value, bool quoted) {
    auto *t = static_cast<requiretaginfo *>(ksos_AllocMem(sizeof(requiretaginfo), 1));
    if (!t) return nullptr;
    t->name = static_cast<char *>(ksos_AllocMem(name.size() + 1, 0));
    if (!t->name) {
        ksos_FreeMem(t);
        return nullptr;
    }
    memcpy(t->name, name.c_str(), name.size() + 1);
    int used = 0, error = 0;
    double number = 0;
    if (!quoted && CompareNoCase(value.c_str(), "true") == 0) {
        t->number = 1;
    } else if (!quoted && CompareNoCase(value.c_str(), "false") == 0) {
        t->number = 0;
    } else if (!quoted && !value.empty() && (number = ParseNumber(value.c_str(), &used, &error), !error) &&
               size_t(used) == value.size()) {
        t->number = number;
    } else {
        t->isstring = 1;
        t->text = static_cast<char *>(ksos_AllocMem(value.size() + 1, 0));
        if (!t->text) {
            // The name is already attached at this point, so the whole tag is released and not
            // just its structure.
            FreeRequireTags(t);
            return nullptr;
        }
        memcpy(t->text, value.c_str(), value.size() + 1);
    }
    return t;
}

// One bracketed tag list; the parser stands after '['. Tags are built only when keep is set.
int ParseTagList(tagparser &ps, bool keep, requiretaginfo **out) {
    // Points at the link that takes the next tag, which keeps the tags in the order of the text.
    // On an error the tags built so far stay reachable through out, and the caller has to free
    // them.
    requiretaginfo **tail = out;
    ps.SkipBlanks();
    // An empty list is allowed only right after the opening bracket. After a comma another tag
    // must follow, so [a=1,] ends in ERR_REQUIRETAGFMT at the letter check below.
    if (*ps.p == ']') {
        ps.p++;
        return 0;
    }
    for (;;) {
        ps.SkipBlanks();
        if (!isalpha(static_cast<unsigned char>(*ps.p))) return ERR_REQUIRETAGFMT;
        const char *name = ps.p;
        while (*ps.p && *ps.p != '=' && *ps.p != ',' && *ps.p != ']') ps.p++;
        // Each tag needs a value: a name that runs into a comma, the closing bracket or the end of
        // the text is a format error.
        if (*ps.p != '=') return ERR_REQUIRETAGFMT;
        // The name was scanned up to the equals sign and may carry blanks at its end. They are cut
        // off here, so "size = 5" yields the name "size".
        std::string tagname(name, size_t(ps.p - name));
        while (!tagname.empty() && (tagname.back() == ' ' || tagname.back() == '\t')) tagname.pop_back();
        ps.p++;
        ps.SkipBlanks();
        std::string value;
        bool quoted = *ps.p == '\'';
        if (quoted) {
            // A quoted value runs to the next quote and may hold blanks, commas and brackets.
            // There is no escape, so it cannot contain a quote itself.
            const char *end = strchr(ps.p + 1, '\'');
            if (!end) return ERR_REQUIRETAGFMT;
            value.assign(ps.p + 1, size_t(end - ps.p - 1));
            ps.p = end + 1;
        } else {
            // An unquoted value ends at a blank, a comma or the closing bracket. It may be empty,
            // as in [a=], and NewTag then stores an empty text.
            const char *start = ps.p;
            while (*ps.p && *ps.p != ' ' && *ps.p != '\t' && *ps.p != ',' && *ps.p != ']') ps.p++;
            value.assign(start, size_t(ps.p - start));
        }
        // Without keep the list is still parsed to its end. That checks its syntax and leaves the
        // parser behind the closing bracket for the next group.
        if (keep) {
            requiretaginfo *t = NewTag(tagname, value, quoted);
            if (!t) return ERR_MEM;
            *tail = t;
            tail = &t->next;
        }
        ps.SkipBlanks();
        if (*ps.p == ',') {
            ps.p++;
            continue;
        }
        if (*ps.p == ']') {
            ps.p++;
            return 0;
        }
        // Only a comma or the closing bracket may follow a value. Two tags separated by a blank
        // alone, or a text that ends inside the brackets, arrive here.
        return ERR_REQUIRETAGFMT;
    }
}

// ---- Display declarations ----

bool HasDisplayOne(const appletinfo *applet) {
    for (const declarationinfo *d = applet->declarations; d; d = d->next)
        if (d->kind == DECL_DISPLAY && d->id == 1) return true;
    return false;
}

// Command-line settings go to display 1 alone unless alldisplays is set. Declarations without a
// payload have no settings to merge into and are passed over.
void MergeDisplays(const clargsinfo *args, appletinfo *applet) {
    for (declarationinfo *d = applet->declarations; d; d = d->next)
        if (d->kind == DECL_DISPLAY && d->payload && (d->id == 1 || args->alldisplays))
            MergeCommandLineDisplay(&applet->cldisplay, static_cast<displaysettingsinfo *>(d->payload));
}

// ---- Shared pictures ----

bool IsPicture(const declarationinfo *d) {
    // The payload check comes first because ScaleOf and the frame tests read through it. Anims and
    // sprites with zero frames are not shared, and background pictures are not candidates at all.
    if (d->kind == DECL_BRUSH) return d->payload != nullptr;
    if (d->kind == DECL_ANIM)
        return d->payload && static_cast<const animoptionsinfo *>(d->payload)->frames != 0;
    if (d->kind == DECL_SPRITE)
        return d->payload && static_cast<const spriteoptionsinfo *>(d->payload)->frames != 0;
    return false;
}

struct scaleinfo {
    int32_t width = 0, height = 0, smooth = 0;
};
// Only brushes carry a scaling here; other kinds report zeros. An unscaled brush with smoothscale
// 0 can therefore share its picture with an anim of the same file. The brush payload must not be
// null, which callers ensure by asking IsPicture first.
scaleinfo ScaleOf(const declarationinfo *d) {
    scaleinfo s;
    if (d->kind == DECL_BRUSH) {
        const auto *o = static_cast<const brushoptionsinfo *>(d->payload);
        s = {o->scalewidth, o->scaleheight, o->smoothscale};
    }
    return s;
}

// Returns one mark per declaration, at the same index as in the list. Take a brush of "a.png"
// without alpha, then a sprite of "A.PNG" with alpha and the same load flags, then a brush of
// "a.png" scaled to 64 by 64. Entry 0 gets cache and cachealpha, entry 1 gets cachedload, and
// entry 2 stays unmarked because its scaling differs.
std::vector<sharemarks> MarkSharedPictures(const std::vector<declarationinfo *> &list) {
    std::vector<sharemarks> marks(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        const declarationinfo *a = list[i];
        // A picture that already takes a kept one cannot start a group. Later matches were found
        // from the group's first entry, since the tests compare for equality, and skipping it
        // keeps an entry from being marked both cache and cachedload.
        if (!IsPicture(a) || marks[i].cachedload) continue;
        const scaleinfo sa = ScaleOf(a);
        for (size_t j = i + 1; j < list.size(); j++) {
            const declarationinfo *b = list[j];
            if (!IsPicture(b) || !a->filename || !b->filename || CompareNoCase(a->filename, b->filename) != 0)
                continue;
            const scaleinfo sb = ScaleOf(b);
            if (sa.width != sb.width || sa.height != sb.height || sa.smooth != sb.smooth) continue;
            if ((a->flags & 6) != (b->flags & 6)) continue; // load transparency, load palette
            marks[j].cachedload = true;
            marks[i].cache = true;
            // Alpha (bit 1) is deliberately outside the comparison above. A first entry without
            // alpha can still serve a later one that wants it, provided it is told to keep the
            // channel while decoding.
            if ((b->flags & 1) && !(a->flags & 1)) marks[i].cachealpha = true;
        }
    }
    return marks;
}

// ---- Arguments of the commands ----

void SetFieldIfText(vmstateinfo *L, const char *field, const char *text) {
    // An empty text leaves the field out of the table altogether, so the command sees no option
    // instead of an empty string.
    if (text[0]) SetFieldString(L, field, text);
}

// The frame grid that anims and sprites are cut from.
template <class Options>
void SetFrameFields(vmstateinfo *L, const Options *o) {
    SetFieldInt(L, "width", o->width);
    SetFieldInt(L, "height", o->height);
    SetFieldInt(L, "x", o->x);
    SetFieldInt(L, "y", o->y);
    SetFieldInt(L, "frames", o->frames);
    SetFieldInt(L, "fpr", o->fpr);
}

void SetGradientFields(vmstateinfo *L, const ksgradientinfo &g) {
    SetFieldInt(L, "gradientstyle", g.style);
    SetFieldUInt(L, "gradientstartcolor", g.startcolor);
    SetFieldUInt(L, "gradientendcolor", g.endcolor);
    SetFieldNumber(L, "gradientangle", g.angle);
    SetFieldNumber(L, "gradientcenterx", g.centerx);
    SetFieldNumber(L, "gradientcentery", g.centery);
    SetFieldNumber(L, "gradientbalance", g.balance);
    SetFieldNumber(L, "gradientborder", g.border);
    // A gradient with fewer than two stops is described by its start and end colour alone.
    if (g.numstops <= 1) return;
    vm_PushString(L, "gradientcolors");
    vm_NewTable(L);
    for (int32_t i = 0; i < g.numstops && i < KS_MAX_GRADIENT_STOPS; i++) {
        vm_PushNumber(L, g.stops[i].color);
        // Colour and position alternate in one flat table: stop 0 fills indexes 0 and 1, stop 1
        // fills 2 and 3. The loop is also capped at KS_MAX_GRADIENT_STOPS, whatever count the
        // declaration carries.
        vm_RawSetIndex(L, -2, 2 * i);
        vm_PushNumber(L, g.stops[i].position);
        vm_RawSetIndex(L, -2, 2 * i + 1);
    }
    // The key, pushed before the table was built, and the finished table are both taken off the
    // stack, leaving the options table on top again for the next field.
    vm_SetTable(L, -3);
}

// A declared background picture's fill (what shows through its transparent parts) and its scaling.
// The fill pen names a pen of a palette picture: it goes along only when the palette is loaded, where
// it stands in for the fill colour.
void PushBGPicFillFields(vmstateinfo *L, const bgpicoptionsinfo *o, bool loadpalette) {
    SetFieldInt(L, "fillstyle", o->fillstyle);
    switch (o->fillstyle) {
    case 1:
        SetFieldUInt(L, "fillcolor", o->color);
        if (loadpalette) SetFieldInt(L, "fillpen", o->fillpen);
        break;
    case 2: SetGradientFields(L, o->gradient); break;
    case 3:
        SetFieldInt(L, "texturebrush", o->texturebrush);
        SetFieldInt(L, "texturex", o->texturex);
        SetFieldInt(L, "texturey", o->texturey);
        break;
    default: break;
    }
    SetFieldInt(L, "scalewidth", o->scalewidth);
    SetFieldInt(L, "scaleheight", o->scaleheight);
    SetFieldInt(L, "smoothscale", o->smoothscale);
}

// The options table of brushes, anims, sprites and background pictures.
void PushPictureOptions(vmstateinfo *L, const declarationinfo *d, const sharemarks &mark) {
    vm_NewTable(L);
    // A value of -1 means that no transparent colour was declared. Other values, including 0, are
    // passed on.
    if (d->value != -1) SetFieldInt(L, "transparency", d->value);
    // Alpha wins over transparency: with both bits set only loadalpha is passed.
    if (d->flags & 1)
        SetFieldInt(L, "loadalpha", 1);
    else if (d->flags & 2)
        SetFieldInt(L, "loadtransparency", 1);
    if (d->flags & 4) SetFieldInt(L, "loadpalette", 1);
    // The pen number sits in the top byte and counts only when bit 8 is set. Flags of 0x05000008
    // give pen 5. Without the bit the field is left out, so that pen 0 remains a usable choice.
    if (d->flags & 8) SetFieldInt(L, "transparentpen", int(d->flags >> 24));
    if (d->kind == DECL_BRUSH) {
        const auto *o = static_cast<const brushoptionsinfo *>(d->payload);
        SetFieldInt(L, "width", o->width);
        SetFieldInt(L, "height", o->height);
        SetFieldInt(L, "x", o->x);
        SetFieldInt(L, "y", o->y);
        if (o->globalalpha != -1) SetFieldInt(L, "globalalpha", o->globalalpha);
        SetFieldInt(L, "hardware", o->hardware);
        SetFieldInt(L, "scalewidth", o->scalewidth);
        SetFieldInt(L, "scaleheight", o->scaleheight);
        SetFieldInt(L, "smoothscale", o->smoothscale);
        if (o->display != 0) SetFieldInt(L, "display", o->display);
    } else if (d->kind == DECL_ANIM) {
        const auto *o = static_cast<const animoptionsinfo *>(d->payload);
        SetFrameFields(L, o);
        SetFieldInt(L, "fromdisk", o->fromdisk);
        SetFieldInt(L, "skiploopframes", o->skiploopframes);
        SetFieldInt(L, "deinterlace", o->deinterlace);
    } else if (d->kind == DECL_BGPIC) {
        PushBGPicFillFields(L, static_cast<const bgpicoptionsinfo *>(d->payload), (d->flags & 4) != 0);
    } else {
        SetFrameFields(L, static_cast<const spriteoptionsinfo *>(d->payload));
    }
    // The cache name is the declared file name, not the name the picture is opened by. For linked
    // files RunDeclaration opens a chunk name instead, while this name is the one
    // MarkSharedPictures compared.
    const char *name = d->filename ? d->filename : "";
    if (mark.cache) {
        SetFieldString(L, "cache", name);
        if (mark.cachealpha) SetFieldInt(L, "cachealpha", 1);
    }
    if (mark.cachedload) SetFieldString(L, "cachedload", name);
    SetFieldIfText(L, "loader", d->loader);
    SetFieldIfText(L, "adapter", d->adapter);
}

// Pushes a declared menu level as CreateMenu's table: entries from index 0, each with its title at
// 0 (none for a separator), its submenu at 1 and the item's "flags", "id" and "hotkey".
void PushMenuLevel(vmstateinfo *L, const menuiteminfo *item) {
    vm_NewTable(L);
    for (int i = 0; item; item = item->next, i++) {
        // Nested levels leave their parents' tables on the stack while they are built, so room is
        // asked for anew at each entry instead of once for the whole menu.
        vm_EnsureStack(L, 4);
        vm_NewTable(L);
        if (item->label) {
            vm_PushString(L, item->label);
            vm_RawSetIndex(L, -2, 0);
        }
        if (item->submenu) {
            PushMenuLevel(L, item->submenu);
            vm_RawSetIndex(L, -2, 1);
        }
        SetFieldInt(L, "flags", static_cast<int>(item->flags));
        if (item->id) SetFieldString(L, "id", item->id);
        if (item->hotkey) SetFieldString(L, "hotkey", item->hotkey);
        // Stores the finished entry and removes it, which leaves only this level's table on top.
        // That is the state the caller needs in order to store a submenu at index 1 or to pass the
        // table to CreateMenu.
        vm_RawSetIndex(L, -2, i);
    }
}

// Pushes the arguments of the declaration's command; their count, or -1 when the arguments of this
// kind are built together with its library.
int PushArguments(vmstateinfo *L, const declarationinfo *d, const char *file, const sharemarks &mark) {
    // The id is the first argument of each command and is included in the returned counts. A
    // return of -1 may leave values behind on the stack; CallCommand clears them.
    vm_PushNumber(L, d->id);
    switch (d->kind) {
    case DECL_BGPIC:
    case DECL_BRUSH:
    case DECL_ANIM:
    case DECL_SPRITE:
        vm_PushString(L, file);
        PushPictureOptions(L, d, mark);
        return 3;
    case DECL_MUSIC:
    case DECL_SAMPLE:
    case DECL_VIDEO:
    case DECL_ICONFILE:
    case DECL_PALETTEFILE:
        vm_PushString(L, file);
        // The options table is added only if a loader or an adapter was named. Otherwise the
        // command is called with the id and the file alone.
        if (!d->loader[0] && !d->adapter[0]) return 2;
        vm_NewTable(L);
        SetFieldIfText(L, "loader", d->loader);
        SetFieldIfText(L, "adapter", d->adapter);
        return 3;
    case DECL_FILE:
        vm_PushString(L, file);
        vm_PushNumber(L, kModeRead);
        if (!d->adapter[0]) return 3;
        vm_NewTable(L);
        SetFieldString(L, "adapter", d->adapter);
        return 4;
    case DECL_FONT:
        vm_PushString(L, file);
        vm_PushNumber(L, d->value);
        vm_NewTable(L);
        // The flags of a font are packed: the low 16 bits hold the engine, 0x10000 turns the cache
        // off, 0x20000 asks for points and the top byte is the charmap. Flags of 0x02010003 give
        // engine 3, cache 0 and charmap 2. Engine and charmap are left out when they are 0.
        if (d->flags & 0xFFFF) SetFieldInt(L, "engine", int(d->flags & 0xFFFF));
        if (d->flags & 0x10000) SetFieldInt(L, "cache", 0);
        if (d->flags & 0x20000) SetFieldInt(L, "usepoints", 1);
        if (d->flags >> 24) SetFieldInt(L, "charmap", int(d->flags >> 24));
        return 4;
    case DECL_BUTTON: {
        const auto *r = static_cast<const buttonrectinfo *>(d->payload);
        // Without a rectangle no call can be built, and the declaration then ends like one whose
        // command is missing, with ERR_UNIMPLCMD.
        if (!r) return -1;
        vm_PushNumber(L, r->x1);
        vm_PushNumber(L, r->y1);
        vm_PushNumber(L, r->x2);
        vm_PushNumber(L, r->y2);
        return 5;
    }
    case DECL_PALETTE: {
        // CreatePalette(id, colour table or standard palette, {depth, transparentpen}).
        const auto *p = static_cast<const paletteinfo *>(d->payload);
        if (!p) return -1;
        // The type has two uses: the marker value says that the declaration brings its own
        // colours, and another value is passed on as the number of a standard palette. The
        // comparison is made as a signed number because the marker is negative.
        if (int32_t(p->type) == kDeclaredColours) {
            vm_NewTable(L);
            // Colours go in from index 0, and at most 256 are read even if the declared count is
            // larger.
            for (uint32_t k = 0; k < p->numcolors && k < 256; k++) {
                vm_PushNumber(L, p->colors[k]);
                vm_RawSetIndex(L, -2, int(k));
            }
        } else {
            vm_PushNumber(L, int32_t(p->type));
        }
        vm_NewTable(L);
        if (p->depth != kDepthUnset) SetFieldInt(L, "depth", int(p->depth));
        SetFieldNumber(L, "transparentpen", p->transparentpen);
        return 3;
    }
    case DECL_KEY: vm_PushString(L, d->filename ? d->filename : ""); return 2;
    case DECL_MENU: PushMenuLevel(L, static_cast<const menuiteminfo *>(d->payload)); return 2;
    default:
        // SEAM: the option tables of background pictures, icon image lists,
        // directory and catalog trees are built with their libraries.
        return -1;
    }
}

// Carries the input and the result of one command through vm_RunProtected, which hands its
// callback a single pointer. The pointers are borrowed from RunDeclaration's caller or its stack
// frame and are valid only during that call.
struct commandrun {
    const declarationinfo *d;
    const char *command;
    const char *file;
    const sharemarks *mark;
    int result;
};

// Runs under vm_RunProtected, so an error raised while the arguments are built reaches
// RunDeclaration as a return value. An error of the command itself is caught by the inner
// protected call and stored in result, which keeps the two apart.
void CallCommand(vmstateinfo *L, void *data) {
    auto *run = static_cast<commandrun *>(data);
    const int top = vm_GetTop(L);
    vm_EnsureStack(L, 8);
    vm_PushString(L, LowerCaseText(run->command).c_str());
    vm_GetTable(L, VM_GLOBALSINDEX);
    int nargs = -1;
    // Arguments are built only if the global is a function. In the other case nargs stays -1, and
    // both reasons for not calling share the exit below.
    if (vm_GetType(L, -1) == VMT_FUNCTION) nargs = PushArguments(L, run->d, run->file, *run->mark);
    if (nargs < 0) {
        // The command's library is not part of the player.
        vm_SetTop(L, top);
        run->result = ERR_UNIMPLCMD;
        return;
    }
    run->result = vm_ProtectedCall(L, nargs, 0, 0);
    vm_SetTop(L, top);
}

// Creates the object of one declaration: 0 or the command's error.
int RunDeclaration(vmstateinfo *L, clargsinfo *args, const declarationinfo *d, const sharemarks &mark,
                   std::string &cwd) {
    // The steps follow a fixed order: note the script position, settle which name to open, run the
    // command under protection, then look for a user break. An error at one step ends the function
    // at once.
    const char *command = CommandOf(d->kind);
    if (!command) return 0;
    scriptpositioninfo &pos = CurrentScriptPosition();
    // The position is set before anything can fail, so that an error is reported with this
    // declaration's line and command. The function name is reset only after success.
    pos.line = d->line;
    snprintf(pos.function, sizeof pos.function, "%s", command);

    char chunkname[4096];
    const char *file = d->filename ? d->filename : "";
    if (d->linked) {
        // The data lie inside the applet (or its container): opened by its chunk name, never
        // through the file system.
        if (!MakeAppletChunkName(args, d, chunkname, sizeof chunkname)) {
            SetErrorString(file);
            return ERR_READFILE;
        }
        file = chunkname;
    } else if (d->directory[0] && cwd != d->directory) {
        // The directory is changed only if it differs from the one the previous declarations left,
        // which spares repeated changes for neighbours in the same place. cwd is updated after the
        // change has succeeded, so it stays in step with the process.
        if (int err = ksos_ChangeDir(d->directory, nullptr)) return err;
        cwd = d->directory;
    }

    const int top = vm_GetTop(L);
    commandrun run = {d, command, file, &mark, 0};
    int err = vm_RunProtected(L, CallCommand, &run);
    // An error caught here has left CallCommand before its own clean-up, so the stack is brought
    // back to the remembered height.
    if (err) {
        vm_SetTop(L, top);
        return err;
    }
    if (run.result) return run.result;
    ResetCurrentFunctionName();
    // A break by the user is looked for only after declarations that were not linked; linked ones
    // run through without the check.
    if (!d->linked && (vm_GetUserAbort() || ksos_CheckBreak())) return ERR_USERABORT;
    return 0;
}

// The system's string is owned here and is freed after the copy. An empty result means the
// directory is unknown, and CreateDeclaredObjects then does not try to go back to it.
std::string CurrentDirectory() {
    char *cwd = ksos_GetCurrentDir();
    std::string dir = cwd ? cwd : "";
    ksos_FreeMem(cwd);
    return dir;
}

// The first pass: every declaration's object, in list order.
int CreateDeclaredObjects(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    std::vector<declarationinfo *> list;
    try {
        for (declarationinfo *d = applet->declarations; d; d = d->next) list.push_back(d);
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    // The whole list is marked before the first object is created, because the first picture of a
    // group must know whether a later one will want it, and with which channels.
    const std::vector<sharemarks> marks = MarkSharedPictures(list);
    const int loaded = applet->appletloaded ? 1 : 0;

    const std::string remembered = CurrentDirectory();
    std::string cwd = remembered;
    int err = 0;
    for (size_t i = 0; i < list.size() && !err; i++) {
        // Quiet is set anew for each declaration. An applet that was loaded, or the quiet option,
        // forces it to 1; otherwise the declaration's own setting counts. RunPreprocessorCommands
        // puts the general value back at the end.
        SetRuntimeAttr(L, RTATTR_QUIET, loaded || args->quiet ? 1 : int(list[i]->quiet));
        err = RunDeclaration(L, args, list[i], marks[i], cwd);
    }
    // This also runs after an error, so a failed declaration does not leave the process in its
    // directory. It is skipped if no declaration changed the directory.
    if (cwd != remembered && !remembered.empty()) ksos_ChangeDir(remembered.c_str(), nullptr);
    return err;
}

// The style bits of the display settings under the option names of CreateDisplay.
struct styleoption {
    uint32_t bit;
    const char *name;
};
// Each set bit becomes an option with the value 1, and a clear bit adds nothing. Scaling,
// smoothing and proportions are absent because SetStyleFields gives them values other than a plain
// 1.
constexpr styleoption kDisplayStyles[] = {
    {0x1, "borderless"},
    {0x2, "sizeable"},
    {0x4, "fixed"},
    {0x8, "nomodeswitch"},
    {0x10, "hidepointer"},
    {0x20, "nohide"},
    {0x400, "active"},
    {0x800, "hidden"},
    {0x1000, "layers"},
    {0x2000, "usequartz"},
    {0x4000, "noclose"},
    {0x10000, "fitscale"},
    {0x20000, "noliveresize"},
    {0x40000, "keepscreenon"},
    {0x80000, "hidefromtaskbar"},
    {0x100000, "hideoptionsmenu"},
    {0x200000, "nohardwarescale"},
    {0x400000, "alwaysontop"},
    {0x800000, "singlemenu"},
    {0x1000000, "disableblanker"},
    {0x8000000, "rememberposition"},
    {0x10000000, "maximized"},
    {0x20000000, "traprmb"},
    {0x40000000, "noscaleengine"},
    {0x80000000, "nativeunits"},
};
constexpr styleoption kDisplayMoreFlags[] = {
    {0x1, "nocyclermenu"}, {0x20, "softwarerenderer"}, {0x40, "vsync"}};
// More-flags bits that say a switch was given off.
constexpr uint32_t kScaleSwitchOn = 0x2, kScaleSwitchOff = 0x4, kKeepProportionsOff = 0x8,
                   kSmoothScaleOff = 0x10;

// The index is the mode number. Numbers 0 and 5 have no name, so SetModeFields leaves the mode
// option out for them.
constexpr const char *kDisplayModeNames[] = {
    nullptr,          "windowed",        "fullscreen",  "ask",          "moderequester",  nullptr,
    "fakefullscreen", "fullscreenscale", "systemscale", "__modeswitch", "autofullscreen", "layerfullscreen"};
constexpr const char *kBackfillTypeNames[] = {nullptr, "color", "gradient", "texture", "picture"};

// Returns null for a negative number, for one beyond the table and for a gap in it. Callers take
// null as a sign to omit the field.
template <size_t N>
const char *NameOfNumber(const char *const (&names)[N], int32_t n) {
    return n >= 0 && size_t(n) < N ? names[n] : nullptr;
}

// A region list as the "dragregion" or "sizeregion" option: a table of region tables from index 0.
void PushRectListField(vmstateinfo *L, const char *field, const ksreginfo *regions, int32_t count) {
    if (count <= 0) return;
    vm_PushString(L, field);
    vm_NewTable(L);
    // The count comes from the declaration, so the loop also stops at KS_MAX_DISPLAY_REGIONS.
    for (int32_t i = 0; i < count && i < KS_MAX_DISPLAY_REGIONS; i++) {
        vm_NewTable(L);
        SetFieldInt(L, "type", regions[i].type);
        SetFieldInt(L, "x", regions[i].x);
        SetFieldInt(L, "y", regions[i].y);
        SetFieldInt(L, "width", regions[i].width);
        SetFieldInt(L, "height", regions[i].height);
        vm_RawSetIndex(L, -2, i);
    }
    vm_SetTable(L, -3);
}

void SetBackfillField(vmstateinfo *L, const ksos_backfillstyle &b) {
    // A backfill of type 0 is still passed on if it hides the title bar. Its table then has no
    // type field, because number 0 has no name.
    if (b.type == 0 && !b.hidetitlebar) return;
    vm_PushString(L, "backfill");
    vm_NewTable(L);
    if (const char *type = NameOfNumber(kBackfillTypeNames, b.type)) SetFieldString(L, "type", type);
    SetFieldUInt(L, "startcolor", b.startcolor);
    SetFieldUInt(L, "endcolor", b.endcolor);
    SetFieldInt(L, "x", b.x);
    SetFieldInt(L, "y", b.y);
    SetFieldInt(L, "brush", b.brush);
    SetFieldInt(L, "scalepicture", b.scalepicture);
    SetFieldInt(L, "hidetitlebar", b.hidetitlebar);
    SetFieldInt(L, "smoothscale", b.smoothscale);
    if (b.brushfile[0]) SetFieldString(L, "brushfile", b.brushfile);
    vm_SetTable(L, -3);
}

void SetModeFields(vmstateinfo *L, const dispmodeinfo &m) {
    if (const char *mode = NameOfNumber(kDisplayModeNames, m.mode)) SetFieldString(L, "mode", mode);
    if (m.scrwidth) SetFieldInt(L, "scrwidth", m.scrwidth);
    if (m.scrheight) SetFieldInt(L, "scrheight", m.scrheight);
    if (m.scrdepth) SetFieldInt(L, "scrdepth", m.scrdepth);
    if (m.desktop) SetFieldInt(L, "desktop", m.desktop);
    SetBackfillField(L, m.backfill);
}

// The plain colour is passed for each fill style, while gradient and texture fields are added only
// for styles 2 and 3.
void SetFillFields(vmstateinfo *L, const displaysettingsinfo *s) {
    SetFieldInt(L, "fillstyle", s->fillstyle);
    SetFieldUInt(L, "color", s->color);
    if (s->fillstyle == 2) SetGradientFields(L, s->gradient);
    if (s->fillstyle == 3) {
        SetFieldInt(L, "texturebrush", s->texturebrush);
        SetFieldInt(L, "texturex", s->texturex);
        SetFieldInt(L, "texturey", s->texturey);
    }
}

// An option that is missing from the table differs from one set to 0. Smoothing, proportions and
// the scale switch are therefore written as 1 when switched on, as 0 when a more-flags bit says
// they were switched off, and not at all when the declaration does not mention them. More-flags of
// 0x10 without the smooth style, for instance, gives smoothscale 0.
void SetStyleFields(vmstateinfo *L, const displaysettingsinfo *s) {
    for (const styleoption &o : kDisplayStyles)
        if (s->styleflags & o.bit) SetFieldInt(L, o.name, 1);
    for (const styleoption &o : kDisplayMoreFlags)
        if (s->moreflags & o.bit) SetFieldInt(L, o.name, 1);
    if (s->styleflags & DSSTYLE_AUTOSCALE) SetFieldInt(L, "scalemode", 1);
    // Written after the autoscale line, so layer scaling prevails if both bits are set: the same
    // field is overwritten with 2.
    if (s->styleflags & DSSTYLE_LAYERSCALE) SetFieldInt(L, "scalemode", 2);
    if ((s->styleflags & DSSTYLE_SMOOTHSCALE) || (s->moreflags & kSmoothScaleOff))
        SetFieldInt(L, "smoothscale", (s->styleflags & DSSTYLE_SMOOTHSCALE) ? 1 : 0);
    if ((s->styleflags & DSSTYLE_KEEPPROPORTIONS) || (s->moreflags & kKeepProportionsOff))
        SetFieldInt(L, "keepproportions", (s->styleflags & DSSTYLE_KEEPPROPORTIONS) ? 1 : 0);
    if (s->moreflags & (kScaleSwitchOn | kScaleSwitchOff))
        SetFieldInt(L, "scaleswitch", (s->moreflags & kScaleSwitchOn) ? 1 : 0);
}

// The option table of a display declaration.
void PushDisplayTags(vmstateinfo *L, const displaysettingsinfo *s) {
    vm_NewTable(L);
    SetFieldString(L, "title", s->title);
    SetFieldInt(L, "x", s->x);
    SetFieldInt(L, "y", s->y);
    SetFieldInt(L, "width", s->width);
    SetFieldInt(L, "height", s->height);
    // The number alone does not tell whether a background picture was declared; the style bit
    // does.
    if (s->styleflags & DSSTYLE_BGPIC) SetFieldInt(L, "bgpic", s->bgpic);
    SetStyleFields(L, s);
    if (s->scalewidth) SetFieldInt(L, "scalewidth", s->scalewidth);
    if (s->scaleheight) SetFieldInt(L, "scaleheight", s->scaleheight);
    // A factor of 1 changes nothing, and zero or less stands for no factor, so neither is passed.
    if (s->scalefactor > 0 && s->scalefactor != 1.0) SetFieldNumber(L, "scalefactor", s->scalefactor);
    if (s->restorewidth) SetFieldInt(L, "__restorewidth", s->restorewidth);
    if (s->restoreheight) SetFieldInt(L, "__restoreheight", s->restoreheight);
    // The settings count monitors from 0 and the option counts from 1, so the first monitor, 0, is
    // passed as 1.
    SetFieldInt(L, "monitor", s->monitor + 1);
    if (s->menu != -1) SetFieldInt(L, "menu", s->menu);
    if (s->orientation) SetFieldInt(L, "orientation", s->orientation);
    if (s->immersivemode) SetFieldInt(L, "immersivemode", s->immersivemode);
    SetFillFields(L, s);
    // The fill pen goes along only with a palette; palette 0 means there is none.
    if (s->palette) {
        SetFieldInt(L, "palette", s->palette);
        SetFieldInt(L, "fillpen", s->fillpen);
    }
    PushRectListField(L, "dragregion", s->dragregions, s->dragcount);
    PushRectListField(L, "sizeregion", s->sizeregions, s->sizecount);
    SetModeFields(L, s->mode);
}

// The counterpart of commandrun for the second pass. result stays 0 if the display command is
// missing, which makes that case a success.
struct displayrun {
    const declarationinfo *d;
    const clargsinfo *args;
    int result;
};

// A number field of the table on top of the stack; 0 when missing.
double NumberField(vmstateinfo *L, const char *field) {
    vm_PushString(L, field);
    vm_GetTable(L, -2);
    const double v = vm_GetType(L, -1) == VMT_NUMBER ? vm_ToNumber(L, -1) : 0;
    // Drops the fetched value, so the table is on top again and calls can follow one another in a
    // single condition.
    vm_SetTop(L, -2);
    return v;
}

// Copies a number field of the entry (at entry) into the options (at tags) under another name; a
// missing or zero field (a size that was not scaled) is left out.
void CopyNumberField(vmstateinfo *L, int entry, int tags, const char *from, const char *to) {
    // Key and value are pushed together: either vm_SetTable consumes both or the last line drops
    // both, so the stack height is unchanged. entry and tags must be absolute positions, since
    // relative ones would shift with these pushes.
    vm_PushString(L, to);
    vm_PushString(L, from);
    vm_GetTable(L, entry);
    if (vm_GetType(L, -1) == VMT_NUMBER && vm_ToNumber(L, -1) != 0)
        vm_SetTable(L, tags);
    else
        vm_SetTop(L, -3);
}

// A display that remembers its position takes the placement its last run kept in the preferences,
// when that placement was a window with the same scaling and sizing. The options table is on top.
void ApplyRememberedPlacement(vmstateinfo *L, const displaysettingsinfo *s, int32_t id) {
    const prefslinks &prefs = GetPrefsLinks();
    if (!(s->styleflags & DSSTYLE_REMEMBERPOSITION) || s->mode.mode == 6 || s->mode.mode == 7 || !prefs.read)
        return;
    // The absolute position of the options table. It stays valid while preference tables pile up
    // above it, and cutting the stack back to it puts the options on top again.
    const int tags = vm_GetTop(L);
    // A result of 0 must leave the preferences table on top of the stack. On failure the reader
    // must leave nothing behind, because the caller goes on to call the command with the two
    // topmost values as its arguments.
    if (prefs.read(L) != 0) return;
    // Looks up the entry by display id inside the placement table. If that table is missing, the
    // value that is not a table stays on top and fails the type test below, so nothing is applied.
    vm_PushString(L, "__placement");
    vm_GetTable(L, -2);
    if (vm_GetType(L, -1) == VMT_TABLE) {
        vm_PushNumber(L, id);
        vm_GetTable(L, -2);
    }
    // Mode 8 counts as autoscaling if neither scaling style is set, so its stored entry is
    // compared as an autoscaled one.
    const bool autoscale = (s->styleflags & DSSTYLE_AUTOSCALE) ||
                           (s->mode.mode == 8 && !(s->styleflags & (DSSTYLE_AUTOSCALE | DSSTYLE_LAYERSCALE)));
    if (vm_GetType(L, -1) == VMT_TABLE && NumberField(L, "active") != 0 &&
        (NumberField(L, "autoscale") != 0) == autoscale &&
        (NumberField(L, "layerscale") != 0) == ((s->styleflags & DSSTYLE_LAYERSCALE) != 0) &&
        (NumberField(L, "sizeable") != 0) == ((s->styleflags & DSSTYLE_SIZEABLE) != 0)) {
        const int entry = vm_GetTop(L);
        // The stored width and height go to the restore fields, not to width and height, so the
        // declared size stays in the table beside them. The other fields keep their names.
        for (auto [from, to] :
             {std::pair{"x", "x"}, std::pair{"y", "y"}, std::pair{"width", "__restorewidth"},
              std::pair{"height", "__restoreheight"}, std::pair{"scalewidth", "scalewidth"},
              std::pair{"scaleheight", "scaleheight"}, std::pair{"scalefactor", "scalefactor"}})
            CopyNumberField(L, entry, tags, from, to);
        // The stored osdata value is handed on under the name __placement: the key is pushed
        // first, then "osdata" is replaced by its value from the entry.
        vm_PushString(L, "__placement");
        vm_PushString(L, "osdata");
        vm_GetTable(L, entry);
        vm_SetTable(L, tags);
        // SetFieldInt writes to the table on top, so the preference tables have to go first.
        vm_SetTop(L, tags);
        SetFieldInt(L, "monitor", 1);
        // Setting the field to nil takes out a fitscale option that SetStyleFields may have
        // written, so it does not act on the remembered size.
        vm_PushString(L, "fitscale");
        vm_PushNil(L);
        vm_SetTable(L, tags);
    }
    vm_SetTop(L, tags);
}

// A player without the display library creates no displays.
void CallCreateDisplay(vmstateinfo *L, void *data) {
    auto *run = static_cast<displayrun *>(data);
    const int top = vm_GetTop(L);
    vm_EnsureStack(L, 8);
    vm_PushString(L, "createdisplay");
    vm_GetTable(L, VM_GLOBALSINDEX);
    if (vm_GetType(L, -1) == VMT_FUNCTION) {
        vm_PushNumber(L, run->d->id);
        const auto *settings = static_cast<const displaysettingsinfo *>(run->d->payload);
        // The table already contains the command-line settings, because these were merged into the
        // declaration's payload before either pass began. The remembered placement is laid over it
        // afterwards, unless overrideplacement keeps the given one.
        PushDisplayTags(L, settings);
        if (!run->args->overrideplacement) ApplyRememberedPlacement(L, settings, run->d->id);
        run->result = vm_ProtectedCall(L, 2, 0, 0);
    }
    vm_SetTop(L, top);
}

// The second pass: displays and warnings. Each display declaration becomes CreateDisplay(id, tags);
// the display library opens them after the declarations ran.
int CreateDeclaredDisplays(vmstateinfo *L, const clargsinfo *args, appletinfo *applet) {
    for (declarationinfo *d = applet->declarations; d; d = d->next) {
        // For a warning the filename field holds the message text. Warnings are printed in list
        // order between the displays, and nodebug silences them.
        if (d->kind == DECL_WARNING && !args->nodebug)
            ConsolePrintf("*** WARNING %s ***\n", d->filename ? d->filename : "");
        if (d->kind != DECL_DISPLAY || !d->payload) continue;
        CurrentScriptPosition().line = d->line;
        snprintf(CurrentScriptPosition().function, sizeof CurrentScriptPosition().function, "CreateDisplay");
        displayrun run = {d, args, 0};
        // Two kinds of failure are told apart: a return value for an error raised while the table
        // was built, and run.result for an error of the command. Either one ends the pass with the
        // position still on this declaration.
        if (int err = vm_RunProtected(L, CallCreateDisplay, &run)) return err;
        if (run.result) return run.result;
        ResetCurrentFunctionName();
    }
    return 0;
}
} // namespace

int IsPreprocessorRunning() { return g_running; }

void SetPictureCacheRelease(void (*release)(void)) { g_releasePictureCache = release; }

void SetAppIconLoaderLink(appiconloaderfunc loader) { g_appIconLoader = loader; }

// Each setting has its own value for "not given": -1 for the screen size and depth, 1.0 for the
// scale factor and 0 for the rest. Such values leave the declaration as it was. With scrwidth 800
// and scrheight -1, only the width is replaced.
void MergeCommandLineDisplay(const cldisplayinfo *cl, displaysettingsinfo *s) {
    dispmodeinfo &m = s->mode;
    if (cl->mode) m.mode = cl->mode;
    if (cl->scrwidth != -1) m.scrwidth = cl->scrwidth;
    if (cl->scrheight != -1) m.scrheight = cl->scrheight;
    if (cl->scrdepth != -1) m.scrdepth = cl->scrdepth;
    if (cl->desktop) m.desktop = cl->desktop;
    if (cl->scalefactor != 1.0) s->scalefactor = cl->scalefactor;
    if (cl->scalewidth) s->scalewidth = cl->scalewidth;
    if (cl->scaleheight) s->scaleheight = cl->scaleheight;
    if (cl->restorewidth) s->restorewidth = cl->restorewidth;
    if (cl->restoreheight) s->restoreheight = cl->restoreheight;
    if (cl->monitor) s->monitor = cl->monitor;
    // A given backfill replaces the declared one as a whole. If only the title bar switch was
    // given, the declared type, colours and picture are kept.
    if (cl->backfill.type != 0)
        m.backfill = cl->backfill;
    else if (cl->backfill.hidetitlebar)
        m.backfill.hidetitlebar = cl->backfill.hidetitlebar;
    // Bits are only added: the command line can switch a style on here but cannot clear one that
    // the declaration set.
    s->styleflags |= cl->styleflags;
    s->moreflags |= cl->moreflags;
}

// The text is a row of groups, each a plugin name followed by its bracketed tags, such as
// "foo[a=1] bar[b='x y']". For plugin bar this returns one tag, b. Tags stay null, with result 0,
// if no group fits. The caller owns the returned list; after an error it is null.
int FindRequireTags(const char *text, const char *plugin, requiretaginfo **tags) {
    *tags = nullptr;
    tagparser ps{text};
    bool found = false;
    for (;;) {
        ps.SkipBlanks();
        // The end of the text between two groups is the normal way out, whether or not a group
        // matched.
        if (!*ps.p) return 0;
        const char *name = ps.p;
        while (*ps.p && *ps.p != ' ' && *ps.p != '\t' && *ps.p != '[') ps.p++;
        const size_t length = size_t(ps.p - name);
        ps.SkipBlanks();
        if (length == 0 || *ps.p != '[') {
            FreeRequireTags(*tags);
            *tags = nullptr;
            return ERR_REQUIRETAGFMT;
        }
        ps.p++;
        std::string group(name, length);
        // The group name is compared, ignoring case, with the same number of characters at the
        // start of the plugin name, so "foo" also fits "foo.ext". Only the first fitting group is
        // kept; later ones are parsed for syntax alone.
        const bool match = !found && strlen(plugin) >= length &&
                           CompareNoCase(group.c_str(), std::string(plugin, length).c_str()) == 0;
        if (int err = ParseTagList(ps, match, tags)) {
            // A format error in a later group also discards the tags of a group that matched
            // before it, so the caller gets either a complete result or none.
            FreeRequireTags(*tags);
            *tags = nullptr;
            return err;
        }
        found = found || match;
    }
}

// The order matters: plugins are loaded first, then the icon loader runs, then display 1 is
// ensured and merged with the command line, and only then do the two passes create objects and
// displays. Each step returns its error at once, and later steps do not run.
int RunPreprocessorCommands(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    g_running = 1;
    uint32_t pluginflags = 0;
    // Plugins from the options are loaded before the declared ones. An error here also keeps the
    // declaration loop below from starting.
    int err = LoadOptionPlugins(args, &pluginflags);
    for (declarationinfo *d = applet->declarations; d && !err; d = d->next)
        if (d->kind == DECL_REQUIRE)
            err = LoadRequiredPlugin(d->filename ? d->filename : "", d->value, d->flags,
                                     static_cast<requiretaginfo *>(d->payload), &pluginflags);
    // Cleared before the error is returned, so a failed load does not leave the running flag set.
    g_running = 0;
    if (err) return err;
    if (g_appIconLoader)
        if (int e = g_appIconLoader(L, args, applet)) return e;
    // The text library's state is set up here.

    if (!HasDisplayOne(applet))
        if (int e = NewDisplaySettings(applet, nullptr)) return e;
    // Comes after the default display has been added, so that command-line settings also reach an
    // applet that declares no display 1.
    if (!args->preprocessorflag) MergeDisplays(args, applet);

    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 1);
    SetRuntimeAttr(L, RTATTR_ERRORPOSITION, 1);
    // Both passes overwrite the line with that of each declaration. It is put back only after
    // success; an early return keeps the failing declaration's line for the error report.
    const int savedLine = CurrentScriptPosition().line;
    if (int e = CreateDeclaredObjects(L, args, applet)) return e;
    if (int e = CreateDeclaredDisplays(L, args, applet)) return e;

    CurrentScriptPosition().line = savedLine;
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    // Replaces the per-declaration value that the first pass left behind with the one from the
    // command line.
    SetRuntimeAttr(L, RTATTR_QUIET, static_cast<int>(args->quiet));
    SetRuntimeAttr(L, RTATTR_ERRORPOSITION, 0);
    // Both passes read the payloads and names in this list, so it can be freed only now.
    FreeDeclarations(applet);
    // Declarations that shared one file are built; their cached pictures are no longer needed.
    if (g_releasePictureCache) g_releasePictureCache();
    return 0;
}
