// Catalogs in the user's language: the search, the IFF "CTLG" form, the text form and the look-up,
// and the runtime's own message catalogue.
#include "core/errors/catalog.h"

#include "core/errors/errors.h"
#include "core/services.h"
#include "platform/os/ksos.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {
constexpr size_t kMinIffSize = 101;
constexpr uint32_t kEndOfEntries = 0xFFFFFFFFu;
constexpr const char *kRuntimeCatalogName = "Kestrelle.catalog";

struct iffentry {
    uint32_t id;
    size_t offset; // of the text in the file data
    size_t length; // bytes the entry gives its text
};
} // namespace

struct kscatalog {
    std::vector<unsigned char> data; // the file (IFF form)
    std::vector<iffentry> entries;   // the STRS entries in file order (IFF form)
    bool iff = false;
    std::vector<std::string> texts;                      // the texts in file order (text form)
    std::unordered_map<uint32_t, std::string> converted; // texts converted for the runtime's encoding
};

namespace {
kscatalog *g_runtimeCatalog;

uint32_t ReadBE32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The STRS chunk: every entry {u32 id; u32 length; text, padded to a multiple of 4} must lie inside
// the chunk and the chunk inside the file; an entry with the id 0xFFFFFFFF ends the list.
bool ReadIffCatalog(kscatalog *cat) {
    const std::vector<unsigned char> &d = cat->data;
    size_t size = d.size();
    if (memcmp(d.data() + 8, "CTLGFVER", 8) != 0) return false;
    if (uint64_t(ReadBE32(d.data() + 4)) + 8 > size) return false;
    size_t strs = 0;
    for (size_t off = 16; off + 4 <= size; off += 2) {
        if (memcmp(d.data() + off, "STRS", 4) == 0) {
            strs = off;
            break;
        }
    }
    if (!strs || size - strs < 8) return false;
    size_t start = strs + 8;
    uint64_t chunkSize = ReadBE32(d.data() + strs + 4);
    if (chunkSize > size - start) return false;
    size_t end = start + static_cast<size_t>(chunkSize);
    for (size_t pos = start; pos < end;) {
        if (end - pos < 8) return false;
        uint32_t id = ReadBE32(d.data() + pos);
        if (id == kEndOfEntries) break;
        size_t length = ReadBE32(d.data() + pos + 4);
        if (length > end - pos - 8) return false;
        cat->entries.push_back({id, pos + 8, length});
        size_t step = (length + 11) & ~size_t(3);
        pos = step < end - pos ? pos + step : end;
    }
    cat->iff = true;
    return true;
}

// Text form: one text per line; ';' comments (the line feed that ends a comment is skipped too),
// '\' at the end of a line joins the next one, and backslash escapes.
void ReadTextCatalog(kscatalog *cat, const unsigned char *d, size_t n) {
    size_t i = n >= 3 && memcmp(d, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    std::string text;
    bool counts = false; // the line holds more than blanks, tabs and carriage returns
    auto endLine = [&] {
        if (counts) cat->texts.push_back(text);
        text.clear();
        counts = false;
    };
    while (i < n) {
        unsigned char c = d[i];
        if (c == '\n') {
            endLine();
            i++;
        } else if (c == '\r') {
            i++;
        } else if (c == ';') {
            while (i < n && d[i] != '\n') i++;
            if (i < n) i++;
        } else if (c == '\\') {
            if (i + 1 < n && d[i + 1] == '\n') {
                i += 2;
                continue;
            }
            if (i + 2 < n && d[i + 1] == '\r' && d[i + 2] == '\n') {
                i += 3;
                continue;
            }
            counts = true;
            if (i + 1 >= n) {
                text += '\\';
                i++;
                continue;
            }
            unsigned char e = d[i + 1];
            i += 2;
            switch (e) {
            case '"':
            case '\'':
            case ';':
            case '\\': text += static_cast<char>(e); break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            default:
                if (e >= '0' && e <= '7') {
                    unsigned value = e - '0';
                    for (int k = 0; k < 2 && i < n && d[i] >= '0' && d[i] <= '7'; k++)
                        value = value * 8 + (d[i++] - '0');
                    text += static_cast<char>(value & 0xFF);
                } else {
                    text += '\\'; // the character after it is dropped
                }
            }
        } else {
            text += static_cast<char>(c);
            if (c != ' ' && c != '\t') counts = true;
            i++;
        }
    }
    endLine();
}

// Reads an open file as a catalog and closes it. A file larger than any real catalogue is no
// catalogue: reading stops there.
kscatalog *ReadCatalogStream(FILE *f) {
    std::vector<unsigned char> data;
    bool ok = true;
    try {
        unsigned char buf[16384];
        size_t n;
        while (data.size() <= KS_MAX_CATALOG_SIZE && (n = fread(buf, 1, sizeof buf, f)) > 0)
            data.insert(data.end(), buf, buf + n);
        ok = !ferror(f) && data.size() <= KS_MAX_CATALOG_SIZE;
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    fclose(f);
    return ok ? ParseCatalogData(data.data(), data.size()) : nullptr;
}

// Reads the conversion letters of a text's printf directives into out; false for a malformed one.
bool FormatDirectives(const char *s, std::string *out) {
    for (const char *p = s; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0", *p)) p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.')
            for (p++; *p >= '0' && *p <= '9';) p++;
        std::string conversion;
        while (*p && strchr("hlLjzt", *p)) conversion += *p++;
        if (!*p || !strchr("diouxXeEfFgGaAcs", *p)) return false;
        conversion += *p;
        *out += conversion;
        *out += ',';
    }
    return true;
}

const char *RuntimeCatalogLookup(uint32_t id, const char *def) {
    const char *text = GetCatalogStr(g_runtimeCatalog, id, def);
    if (text != def && !SameFormatDirectives(text, def)) return def;
    return text;
}
} // namespace

kscatalog *ParseCatalogData(const void *data, size_t size) {
    auto *cat = new (std::nothrow) kscatalog;
    if (!cat) return nullptr;
    try {
        const auto *bytes = static_cast<const unsigned char *>(data);
        if (size >= kMinIffSize && memcmp(bytes, "FORM", 4) == 0) {
            cat->data.assign(bytes, bytes + size);
            if (!ReadIffCatalog(cat)) {
                delete cat;
                return nullptr;
            }
        } else {
            ReadTextCatalog(cat, bytes, size);
            if (cat->texts.empty()) {
                delete cat;
                return nullptr;
            }
        }
    } catch (const std::bad_alloc &) {
        delete cat;
        return nullptr;
    }
    return cat;
}

kscatalog *ReadCatalogFile(const char *path) {
    FILE *f = ksos_FOpenRegular(path, 0);
    return f ? ReadCatalogStream(f) : nullptr;
}

kscatalog *OpenCatalog(const char *name) {
    uint32_t language = ksos_GetSystemLanguage();
    if (language == 0 || language == KSOS_LANGUAGE_UNKNOWN) return nullptr;
    const char *english = ksos_GetLanguageEnglishName(language);
    if (!english) return nullptr;
    const char *native = ksos_GetLanguageNativeName(language);
    if (!native) native = english;

    // The paths are put together in the file system's form (the native names are UTF-8).
    char file[1024], resources[1024];
    if (!ksos_NativePath(name, file, sizeof file, 1)) return nullptr;
    ksos_GetResourcesDir(resources, sizeof resources, 1);
    std::string bases[] = {"", std::string(resources)};
    for (std::string &base : bases) {
        if (!base.empty() && base.back() != '/') base += '/';
        for (const char *folder : {english, native}) {
            // The first file that opens is the catalog, whether or not it is a valid one.
            if (FILE *f = ksos_FOpenRegular((base + "Catalogs/" + folder + "/" + file).c_str(), 1))
                return ReadCatalogStream(f);
        }
    }
    return nullptr;
}

const char *GetCatalogStr(kscatalog *cat, uint32_t id, const char *def) {
    if (!cat) return def;
    auto known = cat->converted.find(id);
    if (known != cat->converted.end()) return known->second.c_str();
    bool utf8 = ksos_GetStringEncoding() == KSOS_ENCODING_UTF8;
    try {
        if (!cat->iff) {
            if (id >= cat->texts.size() || cat->texts[id].empty()) return def;
            const std::string &text = cat->texts[id];
            if (utf8) return text.c_str();
            std::string latin1;
            if (!Utf8ToLatin1(text.c_str(), &latin1)) return text.c_str();
            return cat->converted.emplace(id, std::move(latin1)).first->second.c_str();
        }
        for (const iffentry &e : cat->entries) {
            if (e.id != id) continue;
            const char *p = reinterpret_cast<const char *>(cat->data.data() + e.offset);
            size_t length = strnlen(p, e.length);
            std::string text = utf8 ? Latin1ToUtf8(p, length) : std::string(p, length);
            return cat->converted.emplace(id, std::move(text)).first->second.c_str();
        }
    } catch (const std::bad_alloc &) {}
    return def;
}

void CloseCatalog(kscatalog *cat) { delete cat; }

void OpenRuntimeCatalog() {
    CloseRuntimeCatalog();
    g_runtimeCatalog = OpenCatalog(kRuntimeCatalogName);
    if (g_runtimeCatalog) CatalogLookupHook = RuntimeCatalogLookup;
}

void CloseRuntimeCatalog() {
    CatalogLookupHook = nullptr;
    CloseCatalog(g_runtimeCatalog);
    g_runtimeCatalog = nullptr;
}

bool SameFormatDirectives(const char *a, const char *b) {
    std::string da, db;
    return FormatDirectives(a, &da) && FormatDirectives(b, &db) && da == db;
}
