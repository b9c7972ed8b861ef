// Declaration records: defaults of display settings and gradients, the declaration list, and
// freeing payloads by kind.
#include "core/applet/declarations.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>

// Builds default display, gradient and backfill records, keeps an applet's declarations in a
// linked list with a tail pointer, and frees each payload according to its kind. Defaults are
// layered: the display settings initialiser clears its record, then calls the gradient and display
// mode ones, and the latter calls the backfill one. File names are counted blocks shared between
// records, so freeing a declaration or an icon image gives up one holder instead of freeing the
// name outright. A separate global list holds issued name trees until they are taken.
void InitBackfillStyle(ksos_backfillstyle *backfill) {
    memset(backfill, 0, sizeof *backfill);
    backfill->startcolor = 0xFFFFFFFFu;
    backfill->endcolor = 0xFFFFFFFFu;
    backfill->x = KS_CENTER;
    backfill->y = KS_CENTER;
    backfill->transcolor = 0xFFFFFFFFu;
}

// The start and end colours and the stops are not touched, so a new record has to be cleared
// beforehand, as InitDisplaySettings does.
void InitGradientInfo(ksgradientinfo *gradient, int keep) {
    gradient->style = 2;
    gradient->centerx = 0.5;
    gradient->centery = 0.5;
    gradient->balance = 0.5;
    gradient->border = 0;
    if (!keep) {
        gradient->numstops = 0;
        gradient->angle = 0;
    }
}

void InitDisplayMode(dispmodeinfo *mode) {
    memset(mode, 0, sizeof *mode);
    mode->mode = 1;
    InitBackfillStyle(&mode->backfill);
}

void InitDisplaySettings(displaysettingsinfo *s, const char *title) {
    memset(s, 0, sizeof *s);
    // A title longer than 255 bytes is cut to fit and still ends in a zero byte.
    snprintf(s->title, sizeof s->title, "%s", title && *title ? title : "Kestrelle");
    s->styleflags = DSSTYLE_ACTIVE;
    s->x = KS_CENTER;
    s->y = KS_CENTER;
    s->width = 640;
    s->height = 480;
    s->scalefactor = 1.0;
    s->fillstyle = 1;
    InitGradientInfo(&s->gradient, 0);
    s->menu = -1;
    InitDisplayMode(&s->mode);
}

// A shared name is preceded by the count of its holders.
struct sharednamehead {
    size_t holders;
};

// Header, text and zero byte form one block, and the result points just behind the header. With an
// 8-byte size_t, length 4 allocates 13 bytes and the name starts at byte 8. Such a pointer must go
// to ReleaseSharedName, not to ksos_FreeMem. The caller fills in the length bytes.
char *NewSharedName(size_t length) {
    auto *head = static_cast<sharednamehead *>(ksos_AllocMem(sizeof(sharednamehead) + length + 1, 0));
    if (!head) return nullptr;
    head->holders = 1;
    char *name = reinterpret_cast<char *>(head + 1);
    name[length] = 0;
    return name;
}

char *RetainSharedName(char *name) {
    reinterpret_cast<sharednamehead *>(name)[-1].holders++;
    return name;
}

void ReleaseSharedName(char *name) {
    if (!name) return;
    sharednamehead *head = reinterpret_cast<sharednamehead *>(name) - 1;
    // With two holders, the first release leaves 1 and keeps the block; the second reaches 0 and
    // frees it, header included.
    if (--head->holders == 0) ksos_FreeMem(head);
}

declarationinfo *AppendDeclaration(appletinfo *applet) {
    auto *d = static_cast<declarationinfo *>(ksos_AllocMem(sizeof(declarationinfo), 1));
    if (!d) return nullptr;
    // The tail pointer keeps the records in order of appending without walking the list. It is
    // null exactly when the list is empty, so both pointers must be changed together.
    if (applet->lastdeclaration)
        applet->lastdeclaration->next = d;
    else
        applet->declarations = d;
    applet->lastdeclaration = d;
    return d;
}

int NewDisplaySettings(appletinfo *applet, const char *title) {
    auto *settings = static_cast<displaysettingsinfo *>(ksos_AllocMem(sizeof(displaysettingsinfo), 1));
    if (!settings) return ERR_MEM;
    InitDisplaySettings(settings, title);
    // The settings are complete before the record joins the list, so a failed allocation leaves
    // the list unchanged and the settings are freed here.
    declarationinfo *d = AppendDeclaration(applet);
    if (!d) {
        ksos_FreeMem(settings);
        return ERR_MEM;
    }
    d->kind = DECL_DISPLAY;
    d->id = 1;
    d->payload = settings;
    return 0;
}

// The result still belongs to its declaration and is valid only until that declaration's payload
// is freed.
displaysettingsinfo *FindDisplaySettings(appletinfo *applet, int32_t id) {
    for (declarationinfo *d = applet->declarations; d; d = d->next)
        if (d->kind == DECL_DISPLAY && d->payload && (id == -1 || d->id == id))
            return static_cast<displaysettingsinfo *>(d->payload);
    return nullptr;
}

void FreeMenuTree(menuiteminfo *menu) {
    while (menu) {
        menuiteminfo *next = menu->next;
        // Only submenus recurse while siblings are looped over, so stack depth follows the nesting
        // and not the length of a menu.
        FreeMenuTree(menu->submenu);
        ksos_FreeMem(menu->label);
        ksos_FreeMem(menu->id);
        ksos_FreeMem(menu->hotkey);
        ksos_FreeMem(menu);
        menu = next;
    }
}

void FreeNameTree(nametreeinfo *tree) {
    while (tree) {
        nametreeinfo *next = tree->next;
        FreeNameTree(tree->children);
        ksos_FreeMem(tree->name);
        ksos_FreeMem(tree);
        tree = next;
    }
}

namespace {
struct issuedtreeinfo {
    issuedtreeinfo *next;
    nametreeinfo *tree;
};
issuedtreeinfo *g_issuedTrees = nullptr;
} // namespace

// The tree is recorded by address, not copied. On ERR_MEM it was not recorded and stays with the
// caller.
int IssueNameTree(nametreeinfo *tree) {
    auto *entry = static_cast<issuedtreeinfo *>(ksos_AllocMem(sizeof(issuedtreeinfo), 0));
    if (!entry) return ERR_MEM;
    entry->next = g_issuedTrees;
    entry->tree = tree;
    g_issuedTrees = entry;
    return 0;
}

nametreeinfo *TakeIssuedNameTree(const void *token) {
    // Walking the links instead of the entries lets the first and a middle entry be unlinked by
    // the same assignment. The token is only compared, never dereferenced.
    for (issuedtreeinfo **at = &g_issuedTrees; *at; at = &(*at)->next) {
        if ((*at)->tree != token) continue;
        issuedtreeinfo *entry = *at;
        nametreeinfo *tree = entry->tree;
        *at = entry->next;
        ksos_FreeMem(entry);
        return tree;
    }
    return nullptr;
}

void FreeRequireTags(requiretaginfo *tags) {
    while (tags) {
        requiretaginfo *next = tags->next;
        ksos_FreeMem(tags->name);
        ksos_FreeMem(tags->text);
        ksos_FreeMem(tags);
        tags = next;
    }
}

void FreeIconImages(iconimageinfo *images) {
    while (images) {
        iconimageinfo *next = images->next;
        ReleaseSharedName(images->image.name);
        ReleaseSharedName(images->selimage.name);
        ksos_FreeMem(images);
        images = next;
    }
}

void FreePreprocessorCommand(declarationinfo *d) {
    ReleaseSharedName(d->filename);
    d->filename = nullptr;
    if (!d->payload) return;
    // Kinds whose payload holds further allocations need their own routine. The others are a
    // single block, such as a palette, whose colours lie in the same allocation.
    switch (d->kind) {
    case DECL_REQUIRE: FreeRequireTags(static_cast<requiretaginfo *>(d->payload)); break;
    case DECL_MENU: FreeMenuTree(static_cast<menuiteminfo *>(d->payload)); break;
    case DECL_ICONIMAGES: FreeIconImages(static_cast<iconimageinfo *>(d->payload)); break;
    case DECL_DIRECTORY:
    case DECL_CATALOG: FreeNameTree(static_cast<nametreeinfo *>(d->payload)); break;
    default: ksos_FreeMem(d->payload); break;
    }
    // With the payload and file name nulled, a second call on the same record does nothing.
    d->payload = nullptr;
}

void FreeDeclarations(appletinfo *applet) {
    declarationinfo *d = applet->declarations;
    while (d) {
        declarationinfo *next = d->next;
        FreePreprocessorCommand(d);
        ksos_FreeMem(d);
        d = next;
    }
    applet->declarations = nullptr;
    applet->lastdeclaration = nullptr;
}
