// The loader chains: for each capability that loaders walk (file and directory adapters, images,
// anims, sounds, videos, network adapters, icons), the plugins in the order they joined.
#pragma once

#include "core/plugins/pluginabi.h"

#include <cstdint>

// 0, ERR_MEM, or ERR_WRONGUSAGE for a capability without a chain.
int AddLoaderPlugin(plugindescinfo *descriptor, uint32_t capability);
void RemoveLoaderPlugin(plugindescinfo *descriptor, uint32_t capability);
// 1 when the plugin is in the capability's chain.
int IsInLoaderChain(const plugindescinfo *descriptor, uint32_t capability);
int SetLoaderFlags(plugindescinfo *descriptor, uint32_t capability, uint32_t flags);

struct loaderchainnode;
// A walk over one loader chain.
struct loaderwalkinfo {
    uint32_t capability;   // the chain
    uint32_t flags;        // plugins whose loader flags share a bit are skipped until required
    uint32_t admitall;     // named-only plugins are taken too
    loaderchainnode *next; // where the walk goes on; NULL at the start
    int started;
    plugindescinfo *current; // the plugin found last
};
// 3 with walk->current set when a plugin that the token (a '|' loader list; NULL, "" and "default"
// admit every plugin) admits was found, 0 at the end of the chain.
int NextLoaderPlugin(loaderwalkinfo *walk, const char *token);

// Frees every chain node and disconnects the adapter walkers of the file layer.
void FreeLoaderChainNodes();
