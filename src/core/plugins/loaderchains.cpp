// The loader chains: per capability, the plugins that loaders ask in turn, and the walkers that hand
// the file layer the plugins' file and directory adapters.
#include "core/plugins/loaderchains.h"

#include "core/files/dirstream.h"
#include "core/files/filestream.h"
#include "core/plugins/plugincall.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>

// Keeps one linked list per loader capability and picks the plugin that a loader asks next.
// AddLoaderPlugin and RemoveLoaderPlugin edit the lists in g_chains, while NextLoaderPlugin and
// the two adapter walkers step through them, both filtering nodes through Admits. The walkers
// reach the file layer as callbacks, installed whenever a file or directory adapter joins and
// withdrawn by FreeLoaderChainNodes. Nodes only borrow their descriptors, so a descriptor must
// outlive its membership. Nothing here takes a lock.
struct loaderchainnode {
    loaderchainnode *next;
    plugindescinfo *descriptor;
    fileadapterinfo file; // filled from the descriptor whenever a walk hands it out
    diradapterinfo dir;
};

namespace {

// Matches exactly one capability bit: PLUGINCAPS_IMAGE (0x4) gives chain 2, but IMAGE and ANIM
// combined (0xC) give -1, as does a capability without a chain. Callers must test for -1 before
// indexing g_chains or loaderflags.
int ChainIndex(uint32_t capability) {
    switch (capability) {
    case PLUGINCAPS_FILEADAPTER: return PLUGINCHAIN_FILEADAPTER;
    case PLUGINCAPS_DIRADAPTER: return PLUGINCHAIN_DIRADAPTER;
    case PLUGINCAPS_IMAGE: return PLUGINCHAIN_IMAGE;
    case PLUGINCAPS_ANIM: return PLUGINCHAIN_ANIM;
    case PLUGINCAPS_SOUND: return PLUGINCHAIN_SOUND;
    case PLUGINCAPS_VIDEO: return PLUGINCHAIN_VIDEO;
    case PLUGINCAPS_NETWORKADAPTER: return PLUGINCHAIN_NETWORKADAPTER;
    case PLUGINCAPS_ICON: return PLUGINCHAIN_ICON;
    default: return -1;
    }
}

loaderchainnode *g_chains[PLUGINCHAIN_COUNT] = {};

bool Admits(const loaderchainnode *node, int chain, uint32_t flags, uint32_t admitall, const char *token) {
    const plugindescinfo *d = node->descriptor;
    if (d->disabled) return false;
    // One shared bit is enough to skip: flags 0x1 against loader flags 0x3 rejects the plugin
    // unless it has been required. The adapter walkers pass flags 0, so this test never rejects
    // for them.
    if ((flags & d->loaderflags[chain]) && !d->required) return false;
    if (!CheckLoaderAllowed(token, d->modulename, 1)) return false;
    if (admitall || !d->namedonly) return true;
    // A named-only plugin needs a token that is neither empty nor "default", and must then pass
    // the second check too.
    return token && *token && CompareNoCase(token, "default") != 0 &&
           CheckLoaderAllowed(token, d->modulename, 0);
}

// The walkers of the file layer keep the next chain node in the iterator's cursor; this marks the
// end of a walk.
loaderchainnode g_walkEnd;

// A null cursor means a fresh walk, so the end needs its own marker; otherwise a finished walk
// would start over. With admitted nodes A and B, the calls return A (cursor at B), B (cursor at
// g_walkEnd), then null.
loaderchainnode *NextAdapterNode(void **cursor, int chain, const char *loaders) {
    loaderchainnode *node = *cursor ? static_cast<loaderchainnode *>(*cursor) : g_chains[chain];
    if (node == &g_walkEnd) return nullptr;
    for (; node; node = node->next) {
        if (!Admits(node, chain, 0, 0, loaders)) continue;
        *cursor = node->next ? static_cast<void *>(node->next) : static_cast<void *>(&g_walkEnd);
        return node;
    }
    *cursor = &g_walkEnd;
    return nullptr;
}

// Returns a record stored inside the chain node, so it is refilled by the next walk that reaches
// the node and dies with it. The recursion for a missing FOpen ends because the cursor has already
// moved past this node.
fileadapterinfo *WalkFileAdapters(fileadapteriterator *it) {
    loaderchainnode *node = NextAdapterNode(&it->cursor, PLUGINCHAIN_FILEADAPTER, it->loaders);
    if (!node) return nullptr;
    const plugindescinfo *d = node->descriptor;
    fileadapterinfo &a = node->file;
    a.name = d->modulename;
    a.foreigncall = IsForeignPlugin(d);
    a.loaderflags = d->loaderflags[PLUGINCHAIN_FILEADAPTER];
    a.FOpen = SlotAs<decltype(a.FOpen)>(d->FOpen);
    a.FClose = SlotAs<decltype(a.FClose)>(d->FClose);
    a.FRead = SlotAs<decltype(a.FRead)>(d->FRead);
    a.FGetC = SlotAs<decltype(a.FGetC)>(d->FGetC);
    a.FWrite = SlotAs<decltype(a.FWrite)>(d->FWrite);
    a.FPutC = SlotAs<decltype(a.FPutC)>(d->FPutC);
    a.FSeek = SlotAs<decltype(a.FSeek)>(d->FSeek);
    a.FFlush = SlotAs<decltype(a.FFlush)>(d->FFlush);
    a.FEof = SlotAs<decltype(a.FEof)>(d->FEof);
    a.FStat = SlotAs<decltype(a.FStat)>(d->FStat);
    a.Stat = SlotAs<decltype(a.Stat)>(d->Stat);
    // A plugin may name the chain without having the capability: it serves nothing then.
    return a.FOpen ? &a : WalkFileAdapters(it);
}

diradapterinfo *WalkDirAdapters(diradapteriterator *it) {
    loaderchainnode *node = NextAdapterNode(&it->cursor, PLUGINCHAIN_DIRADAPTER, it->loaders);
    if (!node) return nullptr;
    const plugindescinfo *d = node->descriptor;
    diradapterinfo &a = node->dir;
    a.name = d->modulename;
    a.foreigncall = IsForeignPlugin(d);
    a.OpenDir = SlotAs<decltype(a.OpenDir)>(d->OpenDir);
    a.CloseDir = SlotAs<decltype(a.CloseDir)>(d->CloseDir);
    a.NextDirEntry = SlotAs<decltype(a.NextDirEntry)>(d->NextDirEntry);
    a.RewindDir = SlotAs<decltype(a.RewindDir)>(d->RewindDir);
    a.StatDir = SlotAs<decltype(a.StatDir)>(d->StatDir);
    return a.OpenDir ? &a : WalkDirAdapters(it);
}

} // namespace

// Does not look for duplicates: adding a plugin twice makes walks offer it twice. The node's next
// is not set here, so the list's end relies on the allocation delivering it as null.
int AddLoaderPlugin(plugindescinfo *descriptor, uint32_t capability) {
    int chain = ChainIndex(capability);
    if (chain < 0) return ERR_WRONGUSAGE;
    auto *node = static_cast<loaderchainnode *>(ksos_AllocMem(sizeof(loaderchainnode), 1));
    if (!node) return ERR_MEM;
    node->descriptor = descriptor;
    loaderchainnode **tail = &g_chains[chain];
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    if (chain == PLUGINCHAIN_FILEADAPTER) SetFileAdapterWalker(WalkFileAdapters);
    if (chain == PLUGINCHAIN_DIRADAPTER) SetDirAdapterWalker(WalkDirAdapters);
    return 0;
}

// Removes every node of the descriptor, not just the first. Walks hold raw pointers to their next
// node, so none may be paused on a node that is removed here.
void RemoveLoaderPlugin(plugindescinfo *descriptor, uint32_t capability) {
    int chain = ChainIndex(capability);
    if (chain < 0) return;
    // Working on the link rather than the node lets the head be unlinked like any other. After a
    // removal the link stays put, so an adjacent duplicate is examined too.
    for (loaderchainnode **link = &g_chains[chain]; *link;) {
        if ((*link)->descriptor == descriptor) {
            loaderchainnode *gone = *link;
            *link = gone->next;
            ksos_FreeMem(gone);
        } else {
            link = &(*link)->next;
        }
    }
}

int IsInLoaderChain(const plugindescinfo *descriptor, uint32_t capability) {
    int chain = ChainIndex(capability);
    if (chain < 0) return 0;
    for (const loaderchainnode *node = g_chains[chain]; node; node = node->next)
        if (node->descriptor == descriptor) return 1;
    return 0;
}

// The flags live in the descriptor, so they can be set before the plugin joins the chain. A
// capability without a chain is ignored and still returns 0.
int SetLoaderFlags(plugindescinfo *descriptor, uint32_t capability, uint32_t flags) {
    int chain = ChainIndex(capability);
    if (chain >= 0) descriptor->loaderflags[chain] = flags;
    return 0;
}

int NextLoaderPlugin(loaderwalkinfo *walk, const char *token) {
    int chain = ChainIndex(walk->capability);
    if (chain < 0) return 0;
    // The started field tells a fresh walk from a finished one, since next is null in both; the
    // caller must clear it before the first call.
    loaderchainnode *node = walk->started ? walk->next : g_chains[chain];
    walk->started = 1;
    for (; node; node = node->next) {
        if (!Admits(node, chain, walk->flags, walk->admitall, token)) continue;
        walk->next = node->next;
        walk->current = node->descriptor;
        return 3;
    }
    walk->next = nullptr;
    walk->current = nullptr;
    return 0;
}

void FreeLoaderChainNodes() {
    // Iterating by reference leaves each head null, so the chains can be filled again; a later
    // AddLoaderPlugin reinstalls the matching walker.
    for (loaderchainnode *&chain : g_chains) {
        while (chain) {
            loaderchainnode *next = chain->next;
            ksos_FreeMem(chain);
            chain = next;
        }
    }
    SetFileAdapterWalker(nullptr);
    SetDirAdapterWalker(nullptr);
}
