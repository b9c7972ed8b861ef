// The font folders, the scan of the font files in them and the look-up by full name.
#include "text/fonts/fontlist.h"

#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "text/fonts/fontconfigsetup.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Main thread: the folders of AddFontPath, the font list, the temporary copies of collection fonts.
std::vector<std::string> g_fontFolders;
fontlistinfo *g_fontList = nullptr;
// Address of the link that the next entry goes into: the list head while the list is empty, else
// the last entry's next field. It must be reset together with the head.
fontlistinfo **g_fontListTail = &g_fontList;
bool g_fontListBuilt = false;
// Each path stays here until DeleteFontTempFile deletes its file.
std::vector<std::string> g_fontTempFiles;
std::string g_foundPath;

// One style word and the value it sets; slant chooses which of the two results of StyleWeightSlant
// receives it.
struct styleword {
    const char *word;
    int slant; // 0: a weight word, 1: a slant word
    int32_t value;
};

// Matched against whole words only, so a compound weight needs a row for each spelling, with and
// without the hyphen.
constexpr styleword kStyleWords[] = {
    {"Thin", 0, 0},          {"Extralight", 0, 40},  {"Extra-light", 0, 40},  {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40},  {"Light", 0, 50},       {"Book", 0, 75},         {"Normal", 0, 80},
    {"Regular", 0, 80},      {"Medium", 0, 100},     {"Semibold", 0, 180},    {"Semi-bold", 0, 180},
    {"Semi", 0, 180},        {"Demibold", 0, 180},   {"Demi-bold", 0, 180},   {"Demi", 0, 180},
    {"Bold", 0, 200},        {"Extrabold", 0, 205},  {"Extra-bold", 0, 205},  {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205},  {"Heavy", 0, 210},      {"Black", 0, 210},       {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215}, {"Roman", 1, 0},
    {"Italic", 1, 100},      {"Oblique", 1, 110},
};

std::vector<std::string> Words(const char *text) {
    std::vector<std::string> words;
    std::string w;
    // The terminating zero is handled inside the loop like a space, so that the last word is
    // stored too. Runs of spaces give no empty words, and null is read as an empty text.
    for (const char *p = text ? text : "";; p++) {
        if (*p == ' ' || !*p) {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    return words;
}

// Returns null when memory runs out; AddFontListEntry checks its copies together afterwards.
char *Dup(const std::string &s) {
    auto *p = static_cast<char *>(ksos_AllocMem(s.size() + 1, 0));
    if (p) memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void FreeEntry(fontlistinfo *e) {
    ksos_FreeMem(e->fullname);
    ksos_FreeMem(e->family);
    ksos_FreeMem(e->path);
    ksos_FreeMem(e->sizes);
    ksos_FreeMem(e);
}

bool EndsWithNoCase(const std::string &name, const char *suffix) {
    size_t n = strlen(suffix);
    return name.size() >= n && CompareNoCase(name.c_str() + name.size() - n, suffix) == 0;
}

} // namespace

int AddFontFolder(const char *folder) {
    // Growing the vector can throw. The exception is turned into an error code here so that it
    // does not reach the caller.
    try {
        g_fontFolders.emplace_back(folder);
    } catch (...) {
        return ERR_MEM;
    }
    return 0;
}

void ClearFontFolders(void) { g_fontFolders.clear(); }
size_t FontFolderCount(void) { return g_fontFolders.size(); }
const char *FontFolder(size_t index) {
    return index < g_fontFolders.size() ? g_fontFolders[index].c_str() : "";
}

// Null counts as regular, but an empty string does not.
int IsRegularStyleName(const char *style) {
    if (!style) return 1;
    for (const char *r : {"regular", "plain", "normal", "book", "roman"})
        if (CompareNoCase(style, r) == 0) return 1;
    return 0;
}

void StyleWeightSlant(const char *style, int32_t *weight, int32_t *slant) {
    *weight = 80, *slant = 0;
    // Each known word overwrites the value before it and unknown words are ignored. "Bold Italic"
    // gives weight 200 and slant 100; "Demi Bold" sets 180 and then 200, so the last word decides.
    for (const std::string &w : Words(style))
        for (const styleword &s : kStyleWords)
            if (CompareNoCase(w.c_str(), s.word) == 0) (s.slant ? *slant : *weight) = s.value;
}

namespace {

// Appends an entry unless one with the same full name exists.
void AddFontListEntry(const char *path, const char *family, const char *style, uint32_t bitmap,
                      uint64_t offset, uint64_t length, uint64_t directory, const uint8_t *sizes,
                      uint32_t sizecount) {
    std::string full = family;
    // Style words already contained in the name are left out, so "Foo Black" with style "Black
    // Italic" becomes "Foo Black Italic". This search minds case, unlike the comparison of full
    // names below.
    for (const std::string &w : Words(style))
        if (full.find(w) == std::string::npos) full += " " + w;
    // The first entry of a name stays, so the order in which ScanFontFolders visits the folders
    // decides which file wins.
    for (fontlistinfo *e = g_fontList; e; e = e->next)
        if (CompareNoCase(e->fullname, full.c_str()) == 0) return;
    auto *e = static_cast<fontlistinfo *>(ksos_AllocMem(sizeof(fontlistinfo), 1));
    if (!e) return;
    e->fullname = Dup(full), e->family = Dup(family), e->path = Dup(path);
    if (sizecount) {
        e->sizes = static_cast<uint8_t *>(ksos_AllocMem(sizecount, 0));
        if (e->sizes) memcpy(e->sizes, sizes, sizecount), e->sizecount = sizecount;
    }
    // The entry is linked only when all its copies exist, so readers of the list never meet a
    // half-filled one.
    if (!e->fullname || !e->family || !e->path || (sizecount && !e->sizes)) {
        FreeEntry(e);
        return;
    }
    StyleWeightSlant(style, &e->weight, &e->slant);
    e->bitmap = bitmap, e->offset = offset, e->length = length, e->directory = directory;
    *g_fontListTail = e;
    // Later entries hang on to this one, which keeps the list in scan order.
    g_fontListTail = &e->next;
}

// Adds an outline font, and with duplicates allowed its regular face once more under the family.
void AddOutlineFont(const char *path, const char *family, const char *style, uint64_t offset, uint64_t length,
                    uint64_t directory, int noduplicates) {
    AddFontListEntry(path, family, style, 0, offset, length, directory, nullptr, 0);
    // A font "Foo" with style "Regular" is listed as "Foo Regular" and again as "Foo", so either
    // name finds it.
    if (!noduplicates && IsRegularStyleName(style))
        AddFontListEntry(path, family, "", 0, offset, length, directory, nullptr, 0);
}

// Closes the stream when it goes out of scope, which covers the many early returns of the
// functions that use it.
struct streamcloser {
    filestreaminfo *s;
    ~streamcloser() {
        if (s) CloseFileStream(s);
    }
};

bool ReadAt(filestreaminfo *s, uint64_t offset, void *buffer, size_t count) {
    // The seek takes a signed offset, so larger values are refused before the cast could make them
    // negative.
    if (offset > uint64_t(INT64_MAX)) return false;
    SeekFileStream(s, int64_t(offset), 1);
    // A short read counts as a failure, so callers never work on a partly filled buffer.
    return ReadFileStream(s, buffer, int64_t(count)) == int64_t(count);
}

uint32_t BE32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t BE16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Declared ahead because ScanFile uses it for collections, where the directory and the base of the
// table offsets differ.
int ReadFontNames(filestreaminfo *s, char *family, size_t familysize, char *style, size_t stylesize,
                  uint64_t directory, uint64_t base);

void ScanFile(const std::string &path, const std::string &leaf, int noduplicates) {
    streamcloser file{OpenFileStream(path.c_str(), FSMODE_READ, nullptr)};
    if (!file.s) return;
    filestreaminfo *s = file.s;
    int64_t size = GetFileStreamSize(s);
    if (size < 0) return;
    char family[512], style[512];
    if (EndsWithNoCase(leaf, ".font")) {
        uint8_t head[4];
        if (!ReadAt(s, 0, head, 4)) return;
        uint32_t id = BE16(head);
        if (id != 0x0F00 && id != 0x0F02 && id != 0x0F03) return;
        std::vector<uint8_t> sizes;
        // No list of sizes is read for 0x0F03; such a file is entered with no sizes and with
        // bitmap 0, so FindFontInList does not skip it.
        if (id != 0x0F03) {
            // The count is signed: 0xFFFF becomes -1 and the loop does not run.
            int32_t n = int16_t(BE16(head + 2));
            for (int32_t i = 0; i < n; i++) {
                uint8_t ys[2];
                // Entries are 260 bytes long and start at offset 4, with the size as a big-endian
                // word 256 bytes into each: at 260 for the first and 520 for the second. The low
                // byte is kept, once per value. A failed read ends the list but keeps the sizes
                // found so far.
                if (!ReadAt(s, 4 + 260ull * uint64_t(i) + 256, ys, 2)) break;
                if (std::find(sizes.begin(), sizes.end(), ys[1]) == sizes.end()) sizes.push_back(ys[1]);
            }
        }
        std::string fam = leaf.substr(0, leaf.size() - 5);
        AddFontListEntry(path.c_str(), fam.c_str(), "", id != 0x0F03, 0, 0, 0, sizes.data(),
                         uint32_t(sizes.size()));
    } else if (EndsWithNoCase(leaf, ".ttc")) {
        uint8_t head[12];
        // The signature is checked as well as the extension. The header's 12 bytes having been
        // read also means that the subtraction from the file size below cannot go negative.
        if (!ReadAt(s, 0, head, 12) || memcmp(head, "ttcf", 4) != 0) return;
        uint32_t count = BE32(head + 8);
        // Every directory offset is 4 bytes of the file.
        if (uint64_t(count) * 4 > uint64_t(size) - 12) return;
        for (uint32_t i = 0; i < count; i++) {
            uint8_t o[4];
            if (!ReadAt(s, 12 + 4ull * i, o, 4)) return;
            uint64_t directory = BE32(o);
            // Table offsets in a collection count from the start of the file, hence base 0. The
            // directory's position is stored in the entry, where it tells FindFontInList that the
            // font must be copied out.
            if (ReadFontNames(s, family, sizeof family, style, sizeof style, directory, 0))
                AddOutlineFont(path.c_str(), family, style, 0, 0, directory, noduplicates);
        }
    } else if (EndsWithNoCase(leaf, ".dfont")) {
        // The resources start at byte 256, each a big-endian length followed by that many bytes. A
        // length of 1000 at 256 puts the data at 260 and the next length at 1260.
        uint64_t at = 256;
        uint8_t l[4];
        while (at + 4 <= uint64_t(size) && ReadAt(s, at, l, 4)) {
            uint64_t length = BE32(l);
            at += 4;
            // The loop condition guarantees that at is not past the end here, so the subtraction
            // cannot wrap. A length that runs past the file ends the scan.
            if (length > uint64_t(size) - at) break;
            // Resources of other kinds fail the check of the font version and are stepped over.
            if (ReadTrueTypeNames(s, family, sizeof family, style, sizeof style, at))
                AddOutlineFont(path.c_str(), family, style, at, length, 0, noduplicates);
            at += length;
        }
    } else if (ReadTrueTypeNames(s, family, sizeof family, style, sizeof style, 0)) {
        // Offset and length 0 mean that the whole file is the font.
        AddOutlineFont(path.c_str(), family, style, 0, 0, 0, noduplicates);
    }
}

bool IsFontFileName(const std::string &leaf) {
    if (leaf.size() < 6) return false;
    for (const char *e : {".font", ".ttf", ".otf", ".ttc", ".dfont"})
        if (EndsWithNoCase(leaf, e)) return true;
    return false;
}

} // namespace

int ReadTrueTypeNames(filestreaminfo *s, char *family, size_t familysize, char *style, size_t stylesize,
                      uint64_t base) {
    // In a stand-alone font or a resource the directory is at the start of the font and table
    // offsets count from there, so both arguments are the same.
    return ReadFontNames(s, family, familysize, style, stylesize, base, base);
}

namespace {

// The names of the font whose table directory is at `directory`; base is added to table offsets
// (0 in a collection, whose offsets count from the start of the file).
int ReadFontNames(filestreaminfo *s, char *family, size_t familysize, char *style, size_t stylesize,
                  uint64_t directory, uint64_t base) {
    // Both names are cleared first, so they are valid strings even when reading fails.
    family[0] = style[0] = 0;
    uint8_t head[12];
    if (!ReadAt(s, directory, head, 12)) return 0;
    uint32_t version = BE32(head);
    // Accepts the three sfnt versions: TrueType outlines, "OTTO" for CFF outlines and Apple's
    // "true". Anything else is not a single font.
    if (version != 0x00010000 && memcmp(head, "OTTO", 4) != 0 && memcmp(head, "true", 4) != 0) return 0;
    uint32_t tables = BE16(head + 4);
    if (tables < 1) return 0;
    uint64_t nametable = 0;
    bool found = false;
    for (uint32_t i = 0; i < tables && !found; i++) {
        uint8_t rec[16];
        // Table records are 16 bytes after the 12-byte header: tag, checksum, offset and length,
        // which puts the offset at byte 8.
        if (!ReadAt(s, directory + 12 + 16ull * i, rec, 16)) return 0;
        if (CompareNoCaseN(reinterpret_cast<const char *>(rec), "name", 4) == 0)
            nametable = base + BE32(rec + 8), found = true;
    }
    if (!found) return 0;
    uint8_t nh[6];
    if (!ReadAt(s, nametable, nh, 6)) return 0;
    uint32_t records = BE16(nh + 2);
    // Strings are addressed from this point, while the 12-byte name records follow the 6-byte
    // header directly.
    uint64_t storage = nametable + BE16(nh + 4);
    for (uint32_t i = 0; i < records; i++) {
        uint8_t r[12];
        if (!ReadAt(s, nametable + 6 + 12ull * i, r, 12)) return 0;
        uint32_t platform = BE16(r), language = BE16(r + 4), id = BE16(r + 6), length = BE16(r + 8);
        // Name 1 is the family and name 2 the style; all others are passed over.
        if (id != 1 && id != 2) continue;
        // On the Macintosh platform, language 0 is English.
        if (platform == 1 && language != 0) continue;
        if (platform == 3) {
            // Windows language identifiers of English regions. Names in other languages are passed
            // over, so that a font is listed under its English name.
            static constexpr uint32_t kEnglish[] = {0x0409, 0x0809, 0x0C09, 0x1009,
                                                    0x1409, 0x1809, 0x1C09, 0x4009};
            if (std::find(std::begin(kEnglish), std::end(kEnglish), language) == std::end(kEnglish)) continue;
        }
        // Keeps the read within text; one overlong name rejects the whole font.
        if (length > 511) return 0;
        uint8_t text[512];
        if (!ReadAt(s, storage + BE16(r + 10), text, length)) return 0;
        char *out = id == 1 ? family : style;
        size_t outsize = id == 1 ? familysize : stylesize, n = 0;
        // Names may be stored as UTF-16, where plain Latin letters have a zero high byte. Dropping
        // zero bytes turns 00 42 00 6F into "Bo". The bound leaves room for the terminator.
        for (uint32_t k = 0; k < length && n + 1 < outsize; k++)
            if (text[k]) out[n++] = char(text[k]);
        out[n] = 0;
        // Until both names are filled, a later matching record replaces an earlier one of the same
        // kind.
        if (family[0] && style[0]) break;
    }
    return 1;
}

} // namespace

void ScanFontFolder(const char *folder, int noduplicates, int recursive) {
    namespace fs = std::filesystem;
    std::error_code ec;
    auto visit = [&](const fs::directory_entry &entry) {
        std::error_code e2;
        // A folder whose name ends like a font file is not opened as one.
        if (entry.is_directory(e2)) return;
        std::string leaf = entry.path().filename().string();
        if (IsFontFileName(leaf)) ScanFile(entry.path().string(), leaf, noduplicates);
    };
    if (recursive) {
        // The constructor and increment report through ec instead of throwing, so a folder that is
        // missing or fails midway just ends the walk.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        if (ec) SetErrorString(folder); // skipped without an error; the text names it
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    } else {
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        if (ec) SetErrorString(folder);
        for (; !ec && it != end; it.increment(ec)) visit(*it);
    }
}

void ScanFontFolders(int noduplicates) {
    // The list is built once. A later call with another noduplicates value changes nothing until
    // FreeFontList clears the flag.
    if (g_fontListBuilt) return;
    g_fontListBuilt = true;
    // The program's own folders come first, so their fonts win over installed fonts of the same
    // full name. They are scanned without subfolders, unlike the system's and the user's.
    for (const std::string &f : std::vector<std::string>(g_fontFolders))
        ScanFontFolder(f.c_str(), noduplicates, 0);
    std::vector<std::string> system;
    GetNativeFontFolders(&system);
    for (const std::string &f : system) ScanFontFolder(f.c_str(), noduplicates, 1);
    std::string user;
    if (char *xdg = ksos_GetEnv("XDG_DATA_HOME")) {
        // An XDG_DATA_HOME that is set but empty counts as unset, and HOME is used instead.
        if (*xdg) user = std::string(xdg) + "/fonts";
        ksos_FreeMem(xdg);
    }
    if (user.empty())
        if (char *home = ksos_GetEnv("HOME")) {
            if (*home) user = std::string(home) + "/.local/share/fonts";
            ksos_FreeMem(home);
        }
    if (!user.empty()) ScanFontFolder(user.c_str(), noduplicates, 1);
    // A relative path, so it depends on the current directory at the time of the first scan. Being
    // last, its fonts give way to all the others.
    ScanFontFolder("Fonts", noduplicates, 0);
}

fontlistinfo *GetFontList(void) { return g_fontList; }

void FreeFontList(void) {
    while (fontlistinfo *e = g_fontList) {
        g_fontList = e->next;
        FreeEntry(e);
    }
    // The tail pointed into an entry that is now freed; without this reset the next entry would be
    // written through it.
    g_fontListTail = &g_fontList;
    g_fontListBuilt = false;
}

namespace {

// Copies the font of a collection whose table directory is at `directory` into a stand-alone file:
// the directory, then every table after what was written so far with its offset set to where it
// went, then the directory again. Tables that do not fit the source file refuse the copy.
bool CopyCollectionFont(const char *source, uint64_t directory, const char *dest) {
    streamcloser in{OpenFileStream(source, FSMODE_READ, nullptr)};
    if (!in.s) return false;
    int64_t filesize = GetFileStreamSize(in.s);
    if (filesize < 0) return false;
    uint8_t head[12];
    if (!ReadAt(in.s, directory, head, 12)) return false;
    uint32_t tables = BE16(head + 4);
    // Header and table records together: 10 tables take 12 + 160 = 172 bytes, and the first
    // table's data is then written at offset 172.
    std::vector<uint8_t> dir(12 + 16 * size_t(tables));
    if (!ReadAt(in.s, directory, dir.data(), dir.size())) return false;
    FILE *out = fopen(dest, "wb");
    if (!out) return false;
    // Written now only to take up its space, since the new offsets become known while the tables
    // are copied.
    bool ok = fwrite(dir.data(), 1, dir.size(), out) == dir.size();
    uint64_t written = dir.size();
    std::vector<uint8_t> table;
    for (uint32_t i = 0; ok && i < tables; i++) {
        uint8_t *rec = dir.data() + 12 + 16 * size_t(i);
        uint64_t offset = BE32(rec + 8), length = BE32(rec + 12);
        // Testing the offset first keeps the subtraction from wrapping. The last test is needed
        // because the new offset has to fit the record's 32 bits.
        if (offset > uint64_t(filesize) || length > uint64_t(filesize) - offset || written > UINT32_MAX) {
            ok = false;
            break;
        }
        table.resize(length);
        ok = ReadAt(in.s, offset, table.data(), length) && fwrite(table.data(), 1, length, out) == length;
        // The new offset replaces the old one in memory, big-endian as the format requires. The
        // length and checksum stay as they were.
        rec[8] = uint8_t(written >> 24), rec[9] = uint8_t(written >> 16), rec[10] = uint8_t(written >> 8);
        rec[11] = uint8_t(written);
        written += length;
    }
    ok = ok && fseek(out, 0, SEEK_SET) == 0 && fwrite(dir.data(), 1, dir.size(), out) == dir.size();
    // fclose comes first in the expression so that the file is closed even after a failure; its
    // own result counts because buffered data may be written only now.
    ok = fclose(out) == 0 && ok;
    return ok;
}

} // namespace

const char *FindFontInList(const char *name, int32_t, int32_t, int, uint64_t *offset, uint64_t *length,
                           int *temporary) {
    *offset = *length = 0, *temporary = 0;
    // The first look-up triggers the scan of all folders; later ones search the finished list.
    ScanFontFolders(0);
    for (fontlistinfo *e = g_fontList; e; e = e->next) {
        if (e->bitmap || CompareNoCase(e->fullname, name) != 0) continue;
        // No directory position means that the file can be used where it is: as a whole, or as the
        // part given by offset and length for a font inside a ".dfont".
        if (!e->directory) {
            *offset = e->offset, *length = e->length;
            // The caller gets a pointer into g_foundPath, which holds only until the next
            // successful look-up. Copying the path lets the result outlive the list entry.
            g_foundPath = e->path;
            return g_foundPath.c_str();
        }
        char temp[4096];
        // A font of a collection is copied to a new temporary file at each look-up, and the caller
        // is told so through *temporary.
        if (!ksos_GetTempFileNameSuffix(temp, sizeof temp, ".ttf")) return nullptr;
        if (!CopyCollectionFont(e->path, e->directory, temp)) {
            // The copy may have failed halfway, so what was written is removed.
            ksos_DeleteFile(temp);
            return nullptr;
        }
        // Listed so that ShutdownFontLayer can delete the file if nobody did so earlier.
        g_fontTempFiles.emplace_back(temp);
        *temporary = 1;
        g_foundPath = temp;
        return g_foundPath.c_str();
    }
    return nullptr;
}

void DeleteFontTempFile(const char *path) {
    // Runs backwards because erasing shifts only the elements after the current one. Testing
    // before the decrement lets the unsigned index stop at 0, also for an empty list.
    for (size_t i = g_fontTempFiles.size(); i-- > 0;) {
        // A null path matches every entry.
        if (path && g_fontTempFiles[i] != path) continue;
        ksos_DeleteFile(g_fontTempFiles[i].c_str());
        g_fontTempFiles.erase(g_fontTempFiles.begin() + ptrdiff_t(i));
    }
}
