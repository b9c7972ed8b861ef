// Virtual file names and the look-up of files linked into the applet.
#include "core/files/vfile.h"

#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Builds, recognises and takes apart the special names that stand for a slice of a container file
// or for a block of memory. FindLinkedFile searches the applet's list and lets MakeChunkName write
// the virtual name; ParseChunkName splits such a name again and, for the memory form, fetches the
// record through the registry. The check callback and the linked-data base are shared state that
// has to be set before names depending on them are handled. Returned names may lie in static
// buffers, so callers copy what they want to keep.
virtualstringfilecheck g_stringFileCheck = nullptr;
uint32_t g_linkedBase = 0;
char g_displayName[1024];
char g_linkedName[1024];

// A missing buffer counts as success, which is what makes the outputs of ParseChunkName optional.
// The text needs one byte for its final zero, so a buffer of 4 takes 3 bytes and refuses 4. With a
// length of 0, src may be NULL.
bool CopyPart(char *dst, size_t size, const char *src, size_t length) {
    if (!dst || size == 0) return true;
    if (length >= size) return false;
    if (length) memcpy(dst, src, length);
    dst[length] = 0;
    return true;
}

// The registered memory file behind a ":::chunkS" reference, or NULL.
memfileinfo *LookUpMemoryFile(uint64_t ref) {
    vmstateinfo *L = vm_GetCurrentState();
    // References are signed 32-bit numbers in memfileinfo, so a larger one cannot belong to a
    // record.
    if (!L || !g_stringFileCheck || ref > INT32_MAX) return nullptr;
    vm_PushNumber(L, static_cast<double>(ref));
    vm_RawGet(L, VM_REGISTRYINDEX);
    void *p = vm_GetType(L, -1) == VMT_LIGHTUSERDATA ? vm_ToUserdata(L, -1) : nullptr;
    vm_SetTop(L, -2);
    auto *file = static_cast<memfileinfo *>(p);
    // The number comes from the name and may lead to some other light userdata, so the callback
    // has to accept the pointer before it is used as a record.
    return file && g_stringFileCheck(file) ? file : nullptr;
}

// The part of a name after its last '/' or '\', else after its first ':', else all of it.
const char *ShortName(const char *name) {
    // A single character such as "/" is returned whole, since cutting after it would leave
    // nothing. Otherwise the later of the two slash kinds wins: "C:\docs/a.txt" gives "a.txt", and
    // the colon counts only in names without a slash, as in "C:a.txt".
    if (strlen(name) < 2) return name;
    const char *slash = strrchr(name, '/');
    const char *backslash = strrchr(name, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    if (slash) return slash + 1;
    const char *colon = strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool EndsWithNoCase(const std::string &name, const char *suffix) {
    size_t n = strlen(suffix);
    // The size test comes first because the subtraction would wrap around for a name shorter than
    // the suffix.
    return name.size() >= n && CompareNoCase(name.c_str() + name.size() - n, suffix) == 0;
}

std::string Slashed(const char *text, size_t limit) {
    std::string s(text, strnlen(text, limit));
    for (char &c : s)
        if (c == '\\') c = '/';
    return s;
}

// The record's type is not checked: the key alone decides it, so T must be the type stored under
// that key. A missing key or another kind of value gives NULL.
template <typename T>
T *RegistryRecord(vmstateinfo *L, const char *key) {
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    void *p = vm_GetType(L, -1) == VMT_LIGHTUSERDATA ? vm_ToUserdata(L, -1) : nullptr;
    vm_SetTop(L, -2);
    return static_cast<T *>(p);
}

} // namespace

// Only the pointer is stored, so the block must outlive every use of the record. The tag takes 10
// of its 16 bytes, the final zero included, and lets the record be passed where a name is
// expected.
void MakeMemoryName(memorynameinfo *record, const void *data, uint32_t size) {
    memset(record->tag, 0, sizeof record->tag);
    memcpy(record->tag, ":::memory", 10);
    record->data = data;
    record->size = size;
}

bool IsMemoryName(const char *name) { return strcmp(name, ":::memory") == 0; }

void SetVirtualStringFileCheck(virtualstringfilecheck check) { g_stringFileCheck = check; }

bool IsChunkName(const char *name) { return strncmp(name, ":::chunk", 8) == 0; }

// Display, container and extension are copied as they are checked, so after a failure they may
// already be filled; memfile, offset and length are written only once the checks before them have
// passed.
int ParseChunkName(const char *name, uint64_t *offset, uint64_t *length, char *display, size_t displaysize,
                   char *container, size_t containersize, char *extension, size_t extensionsize,
                   memfileinfo **memfile) {
    oschunknameinfo parts;
    if (!ksos_SplitChunkName(name, &parts)) return 0;
    if (parts.displaylength >= KS_CHUNKPART_MAX || parts.containerlength >= KS_CHUNKPART_MAX) return 0;
    if (!CopyPart(display, displaysize, parts.display, parts.displaylength)) return 0;
    if (parts.memory) {
        if (!CopyPart(container, containersize, "", 0)) return 0;
    } else if (!CopyPart(container, containersize, parts.container, parts.containerlength)) {
        return 0;
    }

    // The extension: from the display name's last '.', unless that is its last character.
    const char *dot = nullptr;
    // The parts point into the name and end by length, not by a zero byte, so the search stops at
    // displaylength.
    for (const char *p = parts.display; p < parts.display + parts.displaylength; p++)
        if (*p == '.') dot = p;
    // For "a.tar.gz" the last dot is at index 5 of 8, which gives length 3 and ".gz". A name
    // ending in a dot gives 1 and so counts as having no extension.
    size_t extlength = dot ? static_cast<size_t>(parts.display + parts.displaylength - dot) : 0;
    if (extlength == 1) extlength = 0;
    if (!CopyPart(extension, extensionsize, dot, extlength)) return 0;

    uint64_t size = parts.length;
    if (parts.memory) {
        memfileinfo *file = LookUpMemoryFile(parts.offset);
        if (!file) return 0;
        // The length written in the name may be out of date, as the file can have changed size
        // since; the record's own size replaces it.
        size = file->size;
        if (memfile) *memfile = file;
    } else if (memfile) {
        *memfile = nullptr;
    }
    // In the memory form the number is a reference, not a position, so the file starts at 0.
    if (offset) *offset = parts.memory ? 0 : parts.offset;
    if (length) *length = size;
    return 1;
}

// With base 1000, offset 24, length 5, display "a.txt" and container "app" the result is
// ":::chunk1024:5*a.txt?app". A NULL container is written as an empty one.
int MakeChunkName(const char *display, char *buffer, size_t size, int64_t base, uint64_t length,
                  int64_t offset, const char *container) {
    if (!container) container = "";
    int n;
    if (base == -1) {
        n = snprintf(buffer, size, ":::chunkS%d:%llu*%s?%s", static_cast<int>(offset),
                     static_cast<unsigned long long>(length), display, container);
    } else {
        int64_t start;
        // Negative values other than the base -1 are refused, as is a sum beyond 64 bits; the
        // buffer then holds an empty string.
        if (base < 0 || offset < 0 || __builtin_add_overflow(base, offset, &start)) {
            if (size) buffer[0] = 0;
            return 0;
        }
        n = snprintf(buffer, size, ":::chunk%lld:%llu*%s?%s", static_cast<long long>(start),
                     static_cast<unsigned long long>(length), display, container);
    }
    // snprintf returns the length the whole name needs, so a value equal to size already means
    // that the last character was cut off.
    return n >= 0 && static_cast<size_t>(n) < size;
}

// For a well-formed chunk name the result points into the static buffer, otherwise into the
// caller's own string, and lasts no longer than that. An overlong display name is cut to 1023
// bytes here, where ParseChunkName would refuse it.
const char *ChunkDisplayName(const char *name) {
    oschunknameinfo parts;
    if (IsChunkName(name) && ksos_SplitChunkName(name, &parts)) {
        size_t n =
            parts.displaylength < sizeof g_displayName ? parts.displaylength : sizeof g_displayName - 1;
        memcpy(g_displayName, parts.display, n);
        g_displayName[n] = 0;
        return ShortName(g_displayName);
    }
    return ShortName(name);
}

void SetLinkedDataBase(uint32_t base) { g_linkedBase = base; }

uint32_t GetLinkedDataBase() { return g_linkedBase; }

// The text is returned without copying, so it depends on the record it came from. When neither
// registry record supplies a path the result is an empty string.
const char *LinkedDataContainer(vmstateinfo *L, const char *declared) {
    if (declared && declared[0]) return declared;
    auto *applet = RegistryRecord<appletinfo>(L, "applet");
    if (applet && applet->unpackedpath && applet->unpackedpath[0]) return applet->unpackedpath;
    auto *args = RegistryRecord<clargsinfo>(L, "clargs");
    return args ? args->appletpath : "";
}

const char *FindLinkedFile(vmstateinfo *L, const char *name, int fontflag, int *isfont) {
    if (isfont) *isfont = 0;
    auto *applet = RegistryRecord<appletinfo>(L, "applet");
    if (!applet || !applet->linkedfiles) return name;

    std::string wanted = name;
    // The size test makes a bare ".ttf", which has nothing before the suffix, count as a font
    // name.
    bool fontmode = fontflag && (wanted.size() < 5 ||
                                 !(EndsWithNoCase(wanted, ".ttf") || EndsWithNoCase(wanted, ".otf")));
    if (fontmode) {
        // "Arial.font" becomes "Arial" and then matches an entry named "::font:Arial", whose first
        // 7 characters are skipped. A bare ".font" stays as it is.
        if (wanted.size() >= 6 && EndsWithNoCase(wanted, ".font")) wanted.resize(wanted.size() - 5);
        if (wanted.size() > 255) wanted.resize(255);
    }
    // Both sides are slashed and cut at 1023 bytes before comparing, so "Data\A.TXT" finds an
    // entry "data/a.txt".
    std::string slashedName = Slashed(name, 1023);

    const linkedfileinfo *match = nullptr;
    const char *entryname = nullptr;
    for (const linkedfileinfo *e = applet->linkedfiles; e; e = e->next) {
        bool fontentry = strncasecmp(e->name, "::font:", 7) == 0;
        if (fontmode) {
            if (fontentry && CompareNoCase(e->name + 7, wanted.c_str()) == 0) {
                match = e;
                entryname = e->name + 7;
                break;
            }
        } else if (!fontentry && CompareNoCase(Slashed(e->name, 1023).c_str(), slashedName.c_str()) == 0) {
            match = e;
            entryname = e->name;
            break;
        }
    }
    if (!match) return name;

    const char *container = LinkedDataContainer(L, match->container);
    // The base is an unsigned 32-bit value and so can never arrive as -1, which would select the
    // memory form. If the name does not fit, the caller gets its own name back and isfont stays 0.
    if (!MakeChunkName(entryname, g_linkedName, sizeof g_linkedName, g_linkedBase, match->length,
                       match->offset, container))
        return name;
    if (isfont) *isfont = fontmode ? 1 : 0;
    return g_linkedName;
}

// A well-formed name of a slice in a container also gives NULL, because ParseChunkName then stores
// NULL in file.
memfileinfo *FindVirtualStringFile(const char *name) {
    memfileinfo *file = nullptr;
    if (!IsChunkName(name) ||
        !ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &file))
        return nullptr;
    return file;
}
