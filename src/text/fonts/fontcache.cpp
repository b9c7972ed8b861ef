// The font cache: the default-font names, the rules on names with paths, the look-up by key and
// the fallback from the inbuilt engine to the platform engine; the text settings record.
#include "text/fonts/fonts.h"

#include "core/files/dirstream.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"

#include <cstring>

namespace {

// Main thread: the cache (in order of first opening) and the text settings.
fontcacheinfo *g_fontCache = nullptr;
// The font pointer starts out null. GetCurrentFont fills it on first use, so setting up this
// record starts no font engine.
textstateinfo g_textState = {TEXTSTYLE_NORMAL, 0xFFFFFF, 0x000000, 0x0093DD, 0xFFFFFF, 1, 2, 3, 1, 4, 3, 2,
                             nullptr};

// Walks the list from its head. Names match without regard to case, so "Topaz" and "topaz" share
// one node, while the other four values must be equal.
fontcacheinfo *Lookup(const char *name, uint32_t size, uint32_t engine, uint32_t glyphcache,
                      uint32_t usepoints) {
    for (fontcacheinfo *n = g_fontCache; n; n = n->next)
        if (n->size == size && n->engine == engine && n->glyphcache == glyphcache &&
            n->usepoints == usepoints && CompareNoCase(n->name, name) == 0)
            return n;
    return nullptr;
}

// A directory part: a '/' or '\', or failing both a ':' with text after it.
bool HasDirectoryPart(const char *name) {
    if (strchr(name, '/') || strchr(name, '\\')) return true;
    // A colon that ends the name does not count: "fonts:" gives false and "fonts:topaz" gives
    // true.
    const char *colon = strchr(name, ':');
    return colon && colon[1];
}

} // namespace

int OpenFontCached(const char *name, uint32_t size, uint32_t engine, uint32_t glyphcache, uint32_t usepoints,
                   uint32_t charmap, uint32_t linkedfont, fontinfo **out) {
    *out = nullptr;
    char lookup[KS_FONTNAME_MAX];
    if (strcmp(name, ":::default_bitmap") == 0) {
        // Point sizes are refused here because OpenFontRecord skips the bitmap loader when
        // usepoints is set.
        if (usepoints) return ERR_WRONGUSAGE;
        StrLCopy(lookup, sizeof lookup, "topaz");
    } else if (strcmp(name, ":::default_truetype") == 0 || strcmp(name, ":::default_sans") == 0) {
        // The outline defaults force the inbuilt engine, whatever engine the caller asked for.
        StrLCopy(lookup, sizeof lookup, "Bitstream Vera Sans"), engine = FONTENGINE_INBUILT;
    } else if (strcmp(name, ":::default_serif") == 0) {
        StrLCopy(lookup, sizeof lookup, "Bitstream Vera Serif"), engine = FONTENGINE_INBUILT;
    } else if (strcmp(name, ":::default_mono") == 0) {
        StrLCopy(lookup, sizeof lookup, "Bitstream Vera Sans Mono"), engine = FONTENGINE_INBUILT;
    } else if (strncmp(name, ":::chunk", 8) == 0) {
        // Chunk names are taken as they stand, without the directory test and the suffix removal
        // of the last branch.
        if (!StrLCopy(lookup, sizeof lookup, name)) return ERR_OPENFONT;
    } else {
        if (HasDirectoryPart(name) && engine != FONTENGINE_INBUILT) return ERR_FONTPATH2;
        if (!StrLCopy(lookup, sizeof lookup, name)) return ERR_OPENFONT;
        size_t n = strlen(lookup);
        // Dropping the suffix gives "topaz.font" and "topaz" the same key: the name has 10
        // characters, so it is cut at index 5.
        if (n >= 5 && CompareNoCase(lookup + n - 5, ".font") == 0) lookup[n - 5] = 0;
    }
    fontinfo *font = nullptr;
    int error = 0;
    // The second pass runs only when the inbuilt engine failed. It searches the cache again under
    // the platform engine, so a font that fell back once is found there at the next request
    // instead of being opened twice.
    for (int attempt = 0; attempt < 2; attempt++) {
        if (fontcacheinfo *hit = Lookup(lookup, size, engine, glyphcache, usepoints)) {
            // All users of a key share one record, so a scale set by an earlier user is undone
            // before it is handed out again.
            SetFontScale(hit->font, 1.0, 1.0);
            *out = hit->font;
            return 0;
        }
        error = OpenFontRecord(lookup, size, engine, glyphcache, usepoints, charmap, linkedfont, &font);
        if (!error || engine != FONTENGINE_INBUILT) break;
        engine = FONTENGINE_NATIVE;
    }
    if (error) return error;
    auto *node = static_cast<fontcacheinfo *>(ksos_AllocMem(sizeof(fontcacheinfo), 1));
    if (!node) {
        // The font is in no list yet, so it must be closed here or nothing would ever release it.
        CloseFontRecord(font);
        return ERR_MEM;
    }
    StrLCopy(font->requestname, sizeof font->requestname, lookup);
    StrLCopy(node->name, sizeof node->name, lookup);
    // The engine stored is the one that opened the font, which after a fallback differs from the
    // one requested.
    node->size = size, node->engine = engine, node->glyphcache = glyphcache, node->usepoints = usepoints;
    node->font = font;
    fontcacheinfo **tail = &g_fontCache;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    *out = font;
    return 0;
}

fontcacheinfo *GetFontCache(void) { return g_fontCache; }

void FreeFontCache(void) {
    while (fontcacheinfo *n = g_fontCache) {
        // The head moves on before the node is freed, because the next link is read from the node
        // itself.
        g_fontCache = n->next;
        CloseFontRecord(n->font);
        ksos_FreeMem(n);
    }
}

textstateinfo *GetTextState(void) { return &g_textState; }

// The first call opens the default font and keeps it. If the font layer cannot start, the result
// is null and the next call tries again.
fontinfo *GetCurrentFont(void) {
    if (!g_textState.font) GetDefaultFont(&g_textState.font);
    return g_textState.font;
}
