// The loader-list iterator and the loader names.
#include "gfx/picture/loader.h"

#include "core/plugins/pluginabi.h"
#include "core/plugins/pluginmgr.h"

#include <cstring>
#include <strings.h>

namespace {

// A token counts as a keyword when it is a case-insensitive prefix of it (the empty token too).
bool IsKeywordPrefix(const char *token, const char *keyword) {
    size_t n = std::strlen(token);
    return n <= std::strlen(keyword) && strncasecmp(token, keyword, n) == 0;
}

// Cuts the next token into the iterator; false when the list is done. A token too long for the
// buffer is passed over.
bool NextToken(loaderlistinfo *it) {
    while (!it->done) {
        const char *end = std::strchr(it->cursor, '|');
        size_t n = end ? size_t(end - it->cursor) : std::strlen(it->cursor);
        bool fits = n < sizeof(it->token);
        if (fits) {
            std::memcpy(it->token, it->cursor, n);
            it->token[n] = 0;
        }
        if (end)
            it->cursor = end + 1;
        else
            it->done = 1;
        if (fits) return true;
    }
    return false;
}

int WalkPlugins(loaderlistinfo *it) {
    if (NextLoaderPlugin(&it->walk, it->token) != 3) {
        it->inwalk = 0;
        return 0;
    }
    it->current = it->walk.current;
    // Only the "plugin" token goes on through the whole chain; a plugin name yields its plugin once.
    it->inwalk = it->token[0] && IsKeywordPrefix(it->token, "plugin");
    return LOADER_PLUGIN;
}

} // namespace

void InitLoaderList(loaderlistinfo *it, const char *list, uint32_t capability, uint32_t callerflags) {
    std::memset(it, 0, sizeof(*it));
    it->capability = capability;
    it->callerflags = callerflags;
    if (!list || !*list || strcasecmp(list, "default") == 0) {
        std::strcpy(it->defaultlist, kDefaultLoaderList);
        it->cursor = it->defaultlist;
    } else {
        it->cursor = list;
    }
}

int NextLoader(loaderlistinfo *it) {
    if (it->inwalk) {
        if (WalkPlugins(it)) return LOADER_PLUGIN;
    }
    while (NextToken(it)) {
        if (IsKeywordPrefix(it->token, "inbuilt")) return LOADER_INBUILT;
        if (IsKeywordPrefix(it->token, "native")) return LOADER_NATIVE_TOKEN;
        // A plugin named by the list joins the chain (it may have been kept out of it); a plugin
        // that cannot join for want of memory is only passed over.
        if (!IsKeywordPrefix(it->token, "plugin") && strcasecmp(it->token, "default") != 0)
            JoinLoaderChainByName(it->token, it->capability);
        it->walk = loaderwalkinfo{};
        it->walk.capability = it->capability;
        it->walk.flags = it->callerflags;
        it->walk.admitall = it->admitnamed;
        if (WalkPlugins(it)) return LOADER_PLUGIN;
    }
    return LOADER_END;
}

int IsBuiltinLoaderName(const char *name) {
    if (!name || !*name) return 1;
    return strcasecmp(name, "default") == 0 || strcasecmp(name, "inbuilt") == 0 ||
           strcasecmp(name, "native") == 0;
}

const char *GetLoaderName(const plugindescinfo *loader) {
    if (!loader) return "inbuilt";
    if (loader == LOADER_NATIVE) return "native";
    return loader->modulename ? loader->modulename : "";
}
