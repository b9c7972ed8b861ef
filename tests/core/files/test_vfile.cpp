// Virtual file names: the chunk-name grammar parsed and made, memory-file names, display names
// and the mapping of linked files' names to their chunk names.
#include "core/applet/applet.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/files/vfile.h"
#include "core/vmstate_fixture.h"

#include <cstring>
#include <set>
#include <string>

namespace {

// Owned copies of the parts of a name, so a test can compare them after the character buffers that
// ParseChunkName filled have gone out of scope.
struct parsed {
    uint64_t offset, length;
    std::string display, container, extension;
};

// Runs ParseChunkName with a buffer for each text part and nullptr for the memory file. The three
// strings of out are assigned only on success, so after false they hold nothing of the name.
bool Parse(const std::string &name, parsed *out) {
    char display[KS_CHUNKPART_MAX], container[KS_CHUNKPART_MAX], extension[KS_CHUNKPART_MAX];
    if (!ParseChunkName(name.c_str(), &out->offset, &out->length, display, sizeof display, container,
                        sizeof container, extension, sizeof extension, nullptr))
        return false;
    out->display = display;
    out->container = container;
    out->extension = extension;
    return true;
}

// The cases fix where each part ends. The first '?' after the display name starts the container,
// so "a.b?x?y" gives container "x?y", and a missing '?' gives an empty one. The extension runs
// from the last dot and includes it: "archive.tar.gz" yields ".gz", while "name." yields none.
TEST(ChunkNames, ParseIntoTheirParts) {
    struct {
        std::string name;
        parsed expected;
    } cases[] = {
        {":::chunk100:20*pic.png?/a/app.dat", {100, 20, "pic.png", "/a/app.dat", ".png"}},
        {":::chunk0:0*archive.tar.gz?c", {0, 0, "archive.tar.gz", "c", ".gz"}},
        {":::chunk7:1*README?", {7, 1, "README", "", ""}},
        {":::chunk7:1*name.?x", {7, 1, "name.", "x", ""}},
        {":::chunk7:1*gfx/a.b?x?y", {7, 1, "gfx/a.b", "x?y", ".b"}},
        {":::chunk7:1*no-container", {7, 1, "no-container", "", ""}},
        {":::chunk9223372036854775807:3*x?c", {9223372036854775807ull, 3, "x", "c", ""}},
    };
    for (const auto &c : cases) {
        parsed p;
        ASSERT_TRUE(Parse(c.name, &p)) << c.name;
        EXPECT_EQ(p.offset, c.expected.offset) << c.name;
        EXPECT_EQ(p.length, c.expected.length) << c.name;
        EXPECT_EQ(p.display, c.expected.display) << c.name;
        EXPECT_EQ(p.container, c.expected.container) << c.name;
        EXPECT_EQ(p.extension, c.expected.extension) << c.name;
    }
    // The prefix check accepts an 'S' name with no memory file set up, though ParseChunkName needs
    // one to succeed on such a name.
    EXPECT_TRUE(IsChunkName(":::chunkS1:0*a?"));
    EXPECT_FALSE(IsChunkName("::chunk1:0*a?"));
}

// Each name breaks one rule: no prefix, no '*', a number that is missing, signed or followed by a
// letter, an offset of twenty nines that exceeds 64 bits, or a part of 1024 bytes.
TEST(ChunkNames, MalformedOrOversizedNamesFail) {
    std::string longpart(1024, 'a');
    for (const std::string &name :
         {std::string("pic.png"), std::string(":::chunk"), std::string(":::chunk1"),
          std::string(":::chunk1:2"), std::string(":::chunk1:2?c"), std::string(":::chunk:2*a?c"),
          std::string(":::chunk1:*a?c"), std::string(":::chunk+1:2*a?c"), std::string(":::chunk1:2x*a?c"),
          std::string(":::chunk99999999999999999999:2*a?c"), ":::chunk1:2*" + longpart + "?c",
          ":::chunk1:2*a?" + longpart}) {
        parsed p;
        EXPECT_FALSE(Parse(name, &p)) << name.substr(0, 40);
    }
    // 1023 bytes fit; a buffer too small for a part fails.
    parsed p;
    // substr(1) drops one of the 1024 letters, which leaves 1023 for the display name and for the
    // container.
    EXPECT_TRUE(Parse(":::chunk1:2*" + longpart.substr(1) + "?" + longpart.substr(1), &p));
    // Four bytes hold three characters and the terminator, so "abc" fits and "abcd" fails. Parts
    // passed as nullptr with size 0 are skipped and cannot cause the failure.
    char small[4];
    EXPECT_EQ(ParseChunkName(":::chunk1:2*abcd?c", nullptr, nullptr, small, sizeof small, nullptr, 0, nullptr,
                             0, nullptr),
              0);
    EXPECT_EQ(ParseChunkName(":::chunk1:2*abc?c", nullptr, nullptr, small, sizeof small, nullptr, 0, nullptr,
                             0, nullptr),
              1);
    // With no display buffer, the extension alone decides: ".long" needs six bytes with its
    // terminator.
    EXPECT_EQ(ParseChunkName(":::chunk1:2*a.long?c", nullptr, nullptr, nullptr, 0, nullptr, 0, small,
                             sizeof small, nullptr),
              0);
}

// The offset written is base plus offset, as in 4096 + 100 = 4196. The last case adds 4294967295
// to itself and gets 8589934590, so the sum must be formed in 64 bits.
TEST(ChunkNames, MadeNamesParseBack) {
    struct {
        const char *display, *container;
        int64_t base;
        uint64_t length;
        int64_t offset;
        const char *made;
    } cases[] = {
        {"pic.png", "/a/app.dat", 4096, 20, 100, ":::chunk4196:20*pic.png?/a/app.dat"},
        {"gfx/title.jpg", "", 0, 0, 0, ":::chunk0:0*gfx/title.jpg?"},
        {"big.bin", "c", 4294967295, 4294967295u, 4294967295, ":::chunk8589934590:4294967295*big.bin?c"},
    };
    for (const auto &c : cases) {
        char name[256];
        ASSERT_EQ(MakeChunkName(c.display, name, sizeof name, c.base, c.length, c.offset, c.container), 1);
        EXPECT_STREQ(name, c.made);
        parsed p;
        ASSERT_TRUE(Parse(name, &p)) << name;
        EXPECT_EQ(p.offset, static_cast<uint64_t>(c.base + c.offset));
        EXPECT_EQ(p.length, c.length);
        EXPECT_EQ(p.display, c.display);
        EXPECT_EQ(p.container, c.container);
    }
    char name[256];
    // A base of -1 selects the memory-file form: the offset 17 is then written after the 'S' as it
    // is, with nothing added.
    EXPECT_EQ(MakeChunkName("x", name, sizeof name, -1, 0, 17, "unused"), 1);
    EXPECT_STREQ(name, ":::chunkS17:0*x?unused");
    EXPECT_EQ(MakeChunkName("pic.png", name, 20, 0, 1, 1, "/a"), 0); // does not fit
    // A sum below zero is refused, and so, in the next call, is one that would pass INT64_MAX.
    EXPECT_EQ(MakeChunkName("x", name, sizeof name, 0, 1, -5, "c"), 0);
    EXPECT_EQ(MakeChunkName("x", name, sizeof name, INT64_MAX, 1, 1, "c"), 0);
}

// A chunk name is first reduced to its display part, then, like a plain path, cut after the last
// '/', '\' or ':'. A trailing slash leaves an empty name, but a lone ":" is returned whole.
TEST(ChunkNames, DisplayNamesForMessages) {
    struct {
        const char *name, *shown;
    } cases[] = {
        {":::chunk100:20*pic.png?/a/app.dat", "pic.png"},
        {":::chunk1:2*gfx/title.png?/a/b", "title.png"},
        {"/home/u/pics/sky.jpg", "sky.jpg"},
        {"pics\\sky.jpg", "sky.jpg"},
        {"PROGDIR:x.txt", "x.txt"},
        {"plain", "plain"},
        {"x", "x"},
        {":", ":"},
        {"dir/", ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(ChunkDisplayName(c.name), c.shown) << c.name;
}

// ---- Memory files behind ":::chunkS" names ----

std::set<const memfileinfo *> g_registered;
// Looks the address up without reading through it, so a pointer to a file that no longer exists
// can be asked about.
int IsRegistered(const memfileinfo *file) { return g_registered.count(file) ? 1 : 0; }

class MemoryNames : public VmStateTest {
protected:
    // The check is set without a VM state and would stay in force for later tests. The set holds
    // addresses of a test's local variables, so it must be emptied too.
    void TearDown() override {
        SetVirtualStringFileCheck(nullptr);
        g_registered.clear();
        VmStateTest::TearDown();
    }
};

TEST_F(MemoryNames, StringFileNamesNeedARegisteredFile) {
    memfileinfo file = {};
    uint8_t data[5] = {1, 2, 3, 4, 5};
    file.data = data;
    file.size = 5;
    ASSERT_EQ(
        Run([&](vmstateinfo *L) {
            // The registry key is the number that follows the 'S' in the name: 12 leads to the
            // file, 13 to a value of the wrong type.
            vm_PushNumber(L, 12);
            vm_PushLightUserdata(L, &file);
            vm_RawSet(L, VM_REGISTRYINDEX);
            vm_PushNumber(L, 13);
            vm_PushString(L, "not a record");
            vm_RawSet(L, VM_REGISTRYINDEX);

            const char *name = ":::chunkS12:0*notes.txt?unused";
            // Refused at first because no check is installed, then because the check does not know
            // the file. A registry entry alone is not enough.
            EXPECT_EQ(ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
            SetVirtualStringFileCheck(IsRegistered);
            EXPECT_EQ(ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
            g_registered.insert(&file);

            // Starts at 9 so that the 0 expected below proves that the parser wrote it.
            uint64_t offset = 9, length = 0;
            memfileinfo *found = nullptr;
            char display[64], container[64], extension[16];
            ASSERT_EQ(ParseChunkName(name, &offset, &length, display, sizeof display, container,
                                     sizeof container, extension, sizeof extension, &found),
                      1);
            EXPECT_EQ(found, &file);
            EXPECT_EQ(offset, 0u);
            EXPECT_EQ(length, 5u); // the memory file's size, not the written 0
            EXPECT_STREQ(display, "notes.txt");
            EXPECT_STREQ(container, "");
            EXPECT_STREQ(extension, ".txt");
            EXPECT_EQ(ParseChunkName(":::chunkS13:0*x?", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                     nullptr),
                      0);
            EXPECT_EQ(ParseChunkName(":::chunkS99:0*x?", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                                     nullptr),
                      0);

            // Key 12 still holds the pointer in the registry, so it is the check alone that
            // refuses the name now.
            g_registered.clear(); // the script undefined the file
            EXPECT_EQ(ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
        }),
        0);

    // Here the address of the record itself, cast to a character pointer, serves as the file name.
    memorynameinfo m;
    MakeMemoryName(&m, data, 5);
    EXPECT_TRUE(IsMemoryName(reinterpret_cast<const char *>(&m)));
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(m.size, 5u);
}

// ---- Linked files ----

class LinkedFiles : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        args = {};
        applet = {};
        snprintf(args.appletpath, sizeof args.appletpath, "/apps/game.ksa");
        // Entries with an empty container map to the applet's own path. The base of 4096 is added
        // to the offset in either case, so offset 5 in "/other/container" becomes 4101.
        Add("gfx/Title.png", "", 10, 20);
        Add("::font:Vera", "", 100, 300);
        Add("data\\x.txt", "/other/container", 5, 6);
        Add("fonts/a.ttf", "", 1, 2);
        // The registry receives plain pointers to the fixture's members, under the keys by which
        // FindLinkedFile reaches the applet and its path.
        ASSERT_EQ(Run([&](vmstateinfo *L) {
                      vm_PushString(L, "applet");
                      vm_PushLightUserdata(L, &applet);
                      vm_RawSet(L, VM_REGISTRYINDEX);
                      vm_PushString(L, "clargs");
                      vm_PushLightUserdata(L, &args);
                      vm_RawSet(L, VM_REGISTRYINDEX);
                  }),
                  0);
        SetLinkedDataBase(4096);
    }
    void TearDown() override {
        // The head moves on before the entry is freed, because the next pointer lies inside it.
        while (linkedfileinfo *e = applet.linkedfiles) {
            applet.linkedfiles = e->next;
            ksos_FreeMem(e);
        }
        SetLinkedDataBase(0);
        VmStateTest::TearDown();
    }
    // Appends at the tail, so the list keeps the order of the calls. The list then owns the entry
    // until TearDown frees it.
    void Add(const char *name, const char *container, uint32_t offset, uint32_t length) {
        linkedfileinfo *e = NewLinkedFile(name, container);
        ASSERT_NE(e, nullptr);
        e->offset = offset;
        e->length = length;
        linkedfileinfo **link = &applet.linkedfiles;
        while (*link) link = &(*link)->next;
        *link = e;
    }
    // Copies the result while the VM call is still running. If the lookup raises an error, out
    // stays empty and equals none of the expected names.
    std::string Find(const char *name, int fontflag, int *isfont) {
        std::string out;
        Run([&](vmstateinfo *L) { out = FindLinkedFile(L, name, fontflag, isfont); });
        return out;
    }
    clargsinfo args;
    appletinfo applet;
};

// Matching ignores case and treats '/' and '\' alike, yet the chunk name keeps the stored
// spelling. In font mode "vera.font" and "VERA" both find "::font:Vera", shown without its prefix.
// A linked .ttf file is found there too, but leaves isfont at 0.
TEST_F(LinkedFiles, NamesMapToChunkNames) {
    struct {
        const char *name;
        int fontflag;
        const char *mapped; // NULL: the name itself
        int isfont;
    } cases[] = {
        {"GFX\\title.PNG", 0, ":::chunk4106:20*gfx/Title.png?/apps/game.ksa", 0},
        {"data/x.txt", 0, ":::chunk4101:6*data\\x.txt?/other/container", 0},
        {"vera.font", 1, ":::chunk4196:300*Vera?/apps/game.ksa", 1},
        {"VERA", 1, ":::chunk4196:300*Vera?/apps/game.ksa", 1},
        {"Vera", 0, nullptr, 0}, // font entries are not ordinary files
        {"::font:Vera", 0, nullptr, 0},
        {"data/x.txt", 1, nullptr, 0}, // font mode searches only fonts
        {"fonts/A.TTF", 1, ":::chunk4097:2*fonts/a.ttf?/apps/game.ksa", 0},
        {"gfx/Title.pn", 0, nullptr, 0},
    };
    for (const auto &c : cases) {
        // 7 is neither answer, so the comparison shows that the flag is written even when nothing
        // matches.
        int isfont = 7;
        std::string mapped = Find(c.name, c.fontflag, &isfont);
        EXPECT_EQ(mapped, c.mapped ? c.mapped : c.name) << c.name;
        EXPECT_EQ(isfont, c.isfont) << c.name;
    }
}

// Replaces the pointer stored by SetUp with nil. The name would otherwise match the first entry,
// so getting it back unchanged is due to the missing applet.
TEST_F(LinkedFiles, NothingMatchesWithoutAnApplet) {
    ASSERT_EQ(Run([&](vmstateinfo *L) {
                  vm_PushString(L, "applet");
                  vm_PushNil(L);
                  vm_RawSet(L, VM_REGISTRYINDEX);
                  const char *name = "gfx/Title.png";
                  EXPECT_EQ(FindLinkedFile(L, name, 0, nullptr), name);
              }),
              0);
}

} // namespace
