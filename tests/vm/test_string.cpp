// The string table: hashing, interning, growth and the sweep of its slots, and the table hash
// computed on first use.
#include "vmdata_fixture.h"

#include "vm/internal/table.h"

#include <map>
#include <string>
#include <vector>

namespace {

using vmdata_test::MachineTest;

TEST(StringHash, KnownValues) {
    struct Case {
        std::string bytes;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0u},
        {"a", 128u},
        {"ab", 5161u},
        {"\xff", 286u}, // bytes are read unsigned
        {"kestrelle", 3956401957u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vm_HashString(c.bytes.data(), c.bytes.size()), c.hash) << "bytes: " << c.bytes;
}

// The short copies of concatenation and interning: every length up to past the two-load cases, at
// every alignment, writes exactly the bytes asked for and none around them.
TEST(StringCopy, EveryShortLengthAndAlignmentCopiesExactly) {
    char src[64], dst[80];
    for (int i = 0; i < 64; i++) src[i] = char('A' + i % 50);
    for (size_t n = 0; n <= 40; n++) {
        for (size_t from = 0; from < 8; from++) {
            for (size_t to = 0; to < 8; to++) {
                memset(dst, '.', sizeof dst);
                vm_CopyBytes(dst + 8 + to, src + from, n);
                for (size_t i = 0; i < sizeof dst; i++) {
                    const bool inside = i >= 8 + to && i < 8 + to + n;
                    ASSERT_EQ(dst[i], inside ? src[from + i - 8 - to] : '.')
                        << "n " << n << " from " << from << " to " << to << " at " << i;
                }
            }
        }
    }
}

TEST(StringHash, LongStringsSampleEveryStepthByteFromTheEnd) {
    // 64 bytes: step 3, so the bytes at indices 63, 60, ..., 3 are hashed and indices 1 and 0 are not.
    std::string a(64, 'x');
    std::string b = a;
    b[1] = 'y';
    EXPECT_EQ(vm_HashString(a.data(), a.size()), vm_HashString(b.data(), b.size()));
    std::string c = a;
    c[3] = 'y';
    EXPECT_NE(vm_HashString(a.data(), a.size()), vm_HashString(c.data(), c.size()));
    std::string z = a;
    z[0] = 'y';
    EXPECT_EQ(vm_HashString(a.data(), a.size()), vm_HashString(z.data(), z.size()));
    // Below 32 bytes every byte counts.
    std::string d(31, 'x');
    std::string e = d;
    e[1] = 'y';
    EXPECT_NE(vm_HashString(d.data(), d.size()), vm_HashString(e.data(), e.size()));
}

using StringTableTest = MachineTest;

TEST_F(StringTableTest, EqualBytesAreOneObject) {
    vmstringinfo *a = vm_InternText(L, "hello");
    std::string copy = "hello";
    vmstringinfo *b = vm_InternString(L, copy.data(), copy.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, vm_InternText(L, "hellO"));
    EXPECT_NE(a, vm_InternString(L, "hello", 4));
    EXPECT_EQ(a->len(), 5u);
    EXPECT_STREQ(a->data(), "hello");
    EXPECT_EQ(a->gch.tt, VMT_STRING);
    EXPECT_EQ(a->hash(), vm_HashString("hello", 5));
}

TEST_F(StringTableTest, EmbeddedZerosCountAndDistinguish) {
    vmstringinfo *a = vm_InternString(L, "a\0b", 3);
    vmstringinfo *b = vm_InternString(L, "a\0c", 3);
    vmstringinfo *c = vm_InternString(L, "a", 1);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a->len(), 3u);
    EXPECT_EQ(a->data()[3], '\0');
    EXPECT_EQ(a, vm_InternString(L, "a\0b", 3));
    vmstringinfo *empty = vm_InternString(L, nullptr, 0);
    EXPECT_EQ(empty, vm_InternString(L, "", 0));
    EXPECT_EQ(empty->len(), 0u);
    EXPECT_EQ(empty->data()[0], '\0');
}

TEST_F(StringTableTest, SameHashDifferentBytesStayDifferentObjects) {
    std::string a(100, 'q');
    std::string b = a;
    b[2] = 'r'; // step 4: indices 99, 95, ..., 3 are sampled, index 2 is not
    ASSERT_EQ(vm_HashString(a.data(), a.size()), vm_HashString(b.data(), b.size()));
    vmstringinfo *sa = vm_InternString(L, a.data(), a.size());
    vmstringinfo *sb = vm_InternString(L, b.data(), b.size());
    EXPECT_NE(sa, sb);
    EXPECT_EQ(sa, vm_InternString(L, a.data(), a.size()));
    EXPECT_EQ(sb, vm_InternString(L, b.data(), b.size()));
    EXPECT_EQ(std::string(sb->data(), sb->len()), b);
}

TEST_F(StringTableTest, CountsBytesOnlyForNewStrings) {
    vmglobalinfo *g = G(L);
    const uint64_t before = g->nblocks;
    const uint64_t strings = g->strt_nuse;
    vm_InternText(L, "a fresh string");
    EXPECT_EQ(g->nblocks - before, vm_SizeString(14));
    EXPECT_EQ(g->strt_nuse, strings + 1);
    vm_InternText(L, "a fresh string");
    EXPECT_EQ(g->nblocks - before, vm_SizeString(14));
    EXPECT_EQ(g->strt_nuse, strings + 1);
}

// A string below 4096 bytes keeps its length in the collector header (a 16-byte record, so that 7
// bytes and the zero fill 24 bytes, one 32-byte block of malloc); a longer one has an 8-byte length
// after the header. Both read back the same, and the collector frees both at their own size (the
// address sanitizer checks the sizes).
TEST_F(StringTableTest, ShortAndLongRecordsOnBothSidesOfTheLimit) {
    EXPECT_EQ(vm_SizeString(7), 24u);
    EXPECT_EQ(vm_SizeString(4095), 16u + 4095 + 1);
    EXPECT_EQ(vm_SizeString(4096), 24u + 4096 + 1);
    vmglobalinfo *g = G(L);
    char first = 'a';
    for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(4095), size_t(4096), size_t(70000)}) {
        SCOPED_TRACE(n);
        const std::string text = std::string(n, first++);
        const uint64_t before = g->nblocks;
        vmstringinfo *ts = vm_InternString(L, text.data(), text.size());
        EXPECT_EQ(ts->isLong(), n >= VM_SHORT_STRING_LIMIT);
        ASSERT_EQ(ts->len(), n);
        EXPECT_EQ(std::string(ts->data(), ts->len()), text);
        EXPECT_EQ(ts->data()[n], '\0');
        EXPECT_EQ(ts->hash(), vm_HashString(text.data(), n));
        if (n > 0) {
            EXPECT_EQ(g->nblocks - before, vm_SizeString(n));
        }
        EXPECT_EQ(ts, vm_InternString(L, text.data(), text.size()));
    }
    vm_CollectGarbage(L);
    vm_CollectGarbage(L);
}

// ---- the table's slots ----
// A slot packs a string's address (48 bits), a tag and its distance from its home slot (the top 8
// bits, 255 meaning "255 or more"); 0 is an empty slot. The checks below read them as the table
// does.

vmstringinfo *SlotString(uint64_t slot) {
    return reinterpret_cast<vmstringinfo *>(slot & ((uint64_t(1) << 48) - 1));
}
size_t Home(const vmglobalinfo *g, const std::string &bytes) {
    return size_t(vm_InternHash(bytes.data(), bytes.size()) & uint64_t(g->strt_size - 1));
}
size_t Home(const vmglobalinfo *g, const vmstringinfo *s) {
    return Home(g, std::string(s->data(), s->len()));
}

// Every string in the array is reached by a probe from its home slot (no empty slot between), its
// stored distance is the real one (or saturated beyond 254), and the count is the table's.
void ExpectSound(const vmglobalinfo *g) {
    const size_t size = size_t(g->strt_size), mask = size - 1;
    uint64_t used = 0;
    for (size_t i = 0; i < size; i++) {
        const uint64_t slot = g->strt_slots[i];
        if (!slot) continue;
        used++;
        const vmstringinfo *s = SlotString(slot);
        ASSERT_EQ(s->gch.tt, VMT_STRING) << "slot " << i;
        const size_t home = Home(g, s);
        const uint64_t dist = (i - home) & mask;
        EXPECT_EQ(slot >> 56, dist < 255 ? dist : 255) << "slot " << i;
        for (size_t j = home; j != i; j = (j + 1) & mask)
            ASSERT_NE(g->strt_slots[j], 0u) << "hole before " << i;
    }
    EXPECT_EQ(used, g->strt_nuse);
    EXPECT_LE(g->strt_nuse, uint64_t(size) - 1); // an empty slot always ends a probe
}

// Strings "<prefix><n>" whose home slot, in a table of the current size, is the one given.
std::vector<std::string> WithHome(const vmglobalinfo *g, const std::string &prefix, size_t home, int count) {
    std::vector<std::string> out;
    for (int n = 0; int(out.size()) < count; n++) {
        std::string s = prefix + std::to_string(n);
        if (Home(g, s) == home) out.push_back(s);
    }
    return out;
}

TEST_F(StringTableTest, GrowsWhenTheCountReachesThreeQuartersAndFindsEveryString) {
    vmglobalinfo *g = G(L);
    EXPECT_EQ(g->strt_size, 64);
    std::vector<vmstringinfo *> made;
    int serial = 0;
    auto fresh = [&] {
        std::string s = "growth-" + std::to_string(serial++);
        made.push_back(vm_InternString(L, s.data(), s.size()));
    };
    while (g->strt_nuse < 48) fresh();
    EXPECT_EQ(g->strt_size, 64); // 48 strings in 64 slots: not yet
    fresh();
    EXPECT_EQ(g->strt_size, 128);
    EXPECT_EQ(g->strt_nuse, 49u);
    for (int i = 0; i < 1000; i++) fresh();
    EXPECT_EQ(g->strt_size, 2048); // over 768 strings
    for (int i = 0; i < serial; i++) {
        std::string s = "growth-" + std::to_string(i);
        EXPECT_EQ(vm_InternString(L, s.data(), s.size()), made[size_t(i)]);
    }
    ExpectSound(g);
}

// A fixture with a table of 1024 slots, made by strings that the next collection frees.
class StringSlotsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        for (int i = 0; g()->strt_size < 1024; i++) vm_InternText(L, ("filler " + std::to_string(i)).c_str());
    }
    vmglobalinfo *g() const { return G(L); }
    // Interns every string; keeps (fixes) those at odd positions when keepOdd.
    std::vector<vmstringinfo *> Make(const std::vector<std::string> &texts, bool keepOdd) {
        std::vector<vmstringinfo *> out;
        for (size_t i = 0; i < texts.size(); i++) {
            out.push_back(vm_InternString(L, texts[i].data(), texts[i].size()));
            if (keepOdd && i % 2) out.back()->gch.marked |= VM_MARK_FIXED;
        }
        return out;
    }
    // After a collection: the kept strings are found as the same objects, the others are gone.
    void ExpectKeptOdd(const std::vector<std::string> &texts, const std::vector<vmstringinfo *> &made) {
        ExpectSound(g());
        std::vector<const vmstringinfo *> present;
        for (size_t i = 0; i < size_t(g()->strt_size); i++)
            if (g()->strt_slots[i]) present.push_back(SlotString(g()->strt_slots[i]));
        for (size_t i = 0; i < texts.size(); i++) {
            SCOPED_TRACE(texts[i]);
            const bool kept = i % 2;
            bool found = false;
            for (const vmstringinfo *s : present)
                found = found ||
                        (s->len() == texts[i].size() && memcmp(s->data(), texts[i].data(), s->len()) == 0);
            EXPECT_EQ(found, kept);
            if (kept) {
                EXPECT_EQ(vm_InternString(L, texts[i].data(), texts[i].size()), made[i]);
            }
        }
    }
};

TEST_F(StringSlotsTest, ASweepThatDeletesInAClusterWrappingTheEndLosesNothing) {
    ASSERT_EQ(g()->strt_size, 1024);
    // Clusters at the last two slots and the first run on past the end; interleaved, so that every
    // deletion shifts strings of other homes back across the end of the array.
    std::vector<std::string> texts;
    const auto a = WithHome(g(), "end-", 1022, 8), b = WithHome(g(), "last-", 1023, 8),
               c = WithHome(g(), "first-", 0, 8);
    for (size_t i = 0; i < 8; i++) texts.insert(texts.end(), {a[i], b[i], c[i]});
    const auto made = Make(texts, true);
    ExpectSound(g());
    const uint64_t before = g()->strt_nuse;
    vm_CollectGarbage(L);
    EXPECT_EQ(g()->strt_size, 1024);
    EXPECT_LT(g()->strt_nuse, before - texts.size() / 2); // the fillers went too
    ExpectKeptOdd(texts, made);
}

TEST_F(StringSlotsTest, StringsOfOneHomeAndTagAreToldApartByTheirBytes) {
    // Pairs whose intern hashes agree in the home slot and the tag (the top 8 bits).
    std::map<uint64_t, std::vector<std::string>> byKey;
    std::vector<std::string> texts;
    for (int n = 0; texts.size() < 12; n++) {
        std::string s = "twin " + std::to_string(n);
        const uint64_t h = vm_InternHash(s.data(), s.size());
        auto &group = byKey[(h >> 56) << 32 | (h & 1023)];
        group.push_back(s);
        if (group.size() == 2) texts.insert(texts.end(), group.begin(), group.end());
    }
    const auto made = Make(texts, true);
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(std::string(made[i]->data(), made[i]->len()), texts[i]);
        EXPECT_EQ(vm_InternString(L, texts[i].data(), texts[i].size()), made[i]);
    }
    vm_CollectGarbage(L);
    ExpectKeptOdd(texts, made);
}

TEST_F(StringSlotsTest, ClustersLongerThanTheStoredDistanceStaySound) {
    // 300 strings of one home: the later ones lie more than 254 slots from it.
    const auto texts = WithHome(g(), "crowd ", 700, 300);
    const auto made = Make(texts, true);
    ExpectSound(g());
    for (size_t i = 0; i < texts.size(); i++)
        EXPECT_EQ(vm_InternString(L, texts[i].data(), texts[i].size()), made[i]);
    vm_CollectGarbage(L);
    ExpectKeptOdd(texts, made);
}

TEST_F(StringTableTest, AKeyWhoseTableHashIsZeroWorks) {
    ASSERT_EQ(vm_HashString("", 0), 0u);
    vmstringinfo *empty = vm_InternString(L, "", 0);
    vmtableinfo *t = vm_CreateTable(L, 0, 2);
    vmvalueinfo k;
    setsvalue(&k, empty);
    setnvalue(vm_TableSet(L, t, &k), 7);
    EXPECT_EQ(empty->gch.hash, 0u); // computed again at every use
    ASSERT_TRUE(ttisnumber(vm_TableGetString(t, empty)));
    EXPECT_EQ(vm_TableGetString(t, empty)->value.n, 7);
    EXPECT_EQ(vm_TableGetStringInline(t, empty), vm_TableGetString(t, empty));
    vmvalueinfo kv[2];
    setnilvalue(&kv[0]);
    ASSERT_EQ(vm_TableNext(L, t, kv), 1);
    EXPECT_EQ(tsvalue(&kv[0]), empty);
    EXPECT_EQ(vm_TableNext(L, t, kv), 0);
}

TEST_F(StringTableTest, TheTableHashIsComputedOnFirstUseAsAKey) {
    vmstringinfo *s = vm_InternText(L, "lazy key");
    EXPECT_EQ(s->gch.hash, 0u);
    // A look-up needs no hash of a string that is a key nowhere, also where a key whose hash is 0
    // sits at the node it searches.
    vmtableinfo *t = vm_CreateTable(L, 0, 2);
    vmvalueinfo empty;
    setsvalue(&empty, vm_InternString(L, "", 0));
    setnvalue(vm_TableSet(L, t, &empty), 0);
    EXPECT_TRUE(ttisnil(vm_TableGetString(t, s)));
    EXPECT_EQ(s->gch.hash, 0u);
    vmvalueinfo k;
    setsvalue(&k, s);
    setnvalue(vm_TableSet(L, t, &k), 1);
    EXPECT_EQ(s->gch.hash, vm_HashString("lazy key", 8));
    EXPECT_EQ(s->hash(), vm_HashString("lazy key", 8));
    ASSERT_TRUE(ttisnumber(vm_TableGetString(t, s)));
    EXPECT_EQ(vm_TableGetString(t, s)->value.n, 1);
    EXPECT_EQ(vm_TableGetString(t, tsvalue(&empty))->value.n, 0);
}

// ---- strings built in place ----

std::string Filled(size_t n, char first) {
    std::string s(n, 'x');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(first + i % 23);
    return s;
}

vmstringinfo *Build(vmstateinfo *L, const std::string &text, size_t extra) {
    vmstringblockinfo b = {nullptr, 0, 0};
    EXPECT_EQ(vm_ReserveStringBlock(&b, text.size() + extra), 1);
    memcpy(b.data, text.data(), text.size());
    b.size = text.size();
    return vm_AdoptStringBlock(L, &b);
}

TEST_F(StringTableTest, ABuiltBlockBecomesTheStringOrMeetsTheEqualOne) {
    struct Case {
        const char *what;
        size_t length;
        size_t extra; // unused room the string gives back
        bool existing;
    };
    const Case cases[] = {
        {"short, copied into a pooled record", 100, 30, false},
        {"short, equal to an existing string", 100, 0, true},
        {"long, the block itself", 50000, 20000, false},
        {"long, exact size", 50000, 0, false},
        {"long, equal to an existing string", 50000, 100, true},
    };
    char first = 'A';
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = Filled(c.length, first++);
        vmstringinfo *before = c.existing ? vm_InternString(L, text.data(), text.size()) : nullptr;
        vmglobalinfo *g = G(L);
        const uint64_t bytes = g->nblocks, strings = g->strt_nuse;
        vmstringinfo *ts = Build(L, text, c.extra);
        ASSERT_EQ(ts->len(), text.size());
        EXPECT_EQ(std::string(ts->data(), ts->len()), text);
        EXPECT_EQ(ts->data()[ts->len()], '\0');
        EXPECT_EQ(ts->hash(), vm_HashString(text.data(), text.size()));
        EXPECT_EQ(ts, vm_InternString(L, text.data(), text.size()));
        if (c.existing) {
            EXPECT_EQ(ts, before);
            EXPECT_EQ(g->nblocks, bytes);
            EXPECT_EQ(g->strt_nuse, strings);
        } else {
            EXPECT_EQ(g->nblocks - bytes, vm_SizeString(text.size()));
            EXPECT_EQ(g->strt_nuse, strings + 1);
        }
    }
    // The collector frees the adopted blocks like any other string (the sanitizer checks the sizes).
    vm_CollectGarbage(L);
}

TEST_F(StringTableTest, AnEmptyBlockIsTheEmptyString) {
    vmstringblockinfo b = {nullptr, 0, 0};
    EXPECT_EQ(vm_AdoptStringBlock(L, &b), vm_InternString(L, "", 0));
    ASSERT_EQ(vm_ReserveStringBlock(&b, 10), 1);
    EXPECT_EQ(vm_AdoptStringBlock(L, &b), vm_InternString(L, "", 0));
    EXPECT_EQ(b.data, nullptr);
}

TEST_F(StringTableTest, ABlockGrowsKeepingItsBytesAndFailsWithoutTouchingThem) {
    vmstringblockinfo b = {nullptr, 0, 0};
    ASSERT_EQ(vm_ReserveStringBlock(&b, 5), 1);
    EXPECT_GE(b.capacity, 5u);
    memcpy(b.data, "hello", 5);
    b.size = 5;
    ASSERT_EQ(vm_ReserveStringBlock(&b, 100000), 1);
    EXPECT_GE(b.capacity, 100000u);
    EXPECT_EQ(std::string(b.data, 5), "hello");
    const size_t capacity = b.capacity;
    EXPECT_EQ(vm_ReserveStringBlock(&b, capacity - 1), 1); // room enough: nothing moves
    EXPECT_EQ(b.capacity, capacity);
    EXPECT_EQ(vm_ReserveStringBlock(&b, SIZE_MAX - 4), 0);
    EXPECT_EQ(b.capacity, capacity);
    EXPECT_EQ(std::string(b.data, 5), "hello");
    vm_FreeStringBlock(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
}

TEST_F(StringTableTest, FactsFoundOfALongStringStayWithItsBytes) {
    const std::string text = "caf\xC3\xA9" + std::string(VM_SHORT_STRING_LIMIT, '.');
    const std::string plain(VM_SHORT_STRING_LIMIT + 10, 'p');
    vm_PushStringLen(L, text.data(), text.size());
    EXPECT_EQ(vm_GetStringFacts(L, -1), 0); // nothing is known of a new string
    vm_AddStringFacts(L, -1, VM_STRING_UTF8);
    // The same bytes are the same string, so what was found holds wherever they are pushed again;
    // the string's length and bytes are untouched.
    vm_PushStringLen(L, text.data(), text.size());
    EXPECT_EQ(vm_GetStringFacts(L, -1), VM_STRING_UTF8);
    EXPECT_EQ(vm_GetStringLength(L, -1), text.size());
    EXPECT_EQ(std::string(vm_ToString(L, -1), text.size()), text);
    vm_PushStringLen(L, plain.data(), plain.size());
    vm_AddStringFacts(L, -1, VM_STRING_ASCII);
    EXPECT_EQ(vm_GetStringFacts(L, -1), VM_STRING_ASCII | VM_STRING_UTF8);
    vm_AddStringFacts(L, -1, 0x80); // bits that mean nothing are not kept
    EXPECT_EQ(vm_GetStringFacts(L, -1), VM_STRING_ASCII | VM_STRING_UTF8);
    EXPECT_EQ(vm_GetStringLength(L, -1), plain.size());
    // A short string is cheap to check again and keeps nothing; other values have none and take
    // none, and a number is not turned into a string.
    vm_PushString(L, "short");
    vm_AddStringFacts(L, -1, VM_STRING_ASCII);
    EXPECT_EQ(vm_GetStringFacts(L, -1), 0);
    EXPECT_EQ(vm_GetStringLength(L, -1), 5u);
    vm_PushNumber(L, 12);
    vm_AddStringFacts(L, -1, VM_STRING_UTF8);
    EXPECT_EQ(vm_GetStringFacts(L, -1), 0);
    EXPECT_EQ(vm_GetType(L, -1), VMT_NUMBER);
    const int none = vm_GetTop(L) + 1; // an acceptable index without a value
    EXPECT_EQ(vm_GetStringFacts(L, none), 0);
    vm_AddStringFacts(L, none, VM_STRING_UTF8);
    vm_SetTop(L, 0);
    vm_CollectGarbage(L); // the collector frees strings with facts like any other
}

} // namespace

namespace {

// Keys of mixed lengths (the short-string limit, the sampling of long strings, the empty string
// whose table hash is 0) made in an order unrelated to their hashes.
std::vector<std::string> OrderKeys() {
    std::vector<std::string> keys = {"", "x", "name", "__index", "item1:2", "item17:34", "kestrelle"};
    for (int i = 0; i < 24; i++) keys.push_back("k" + std::to_string(i * 37));
    keys.push_back(std::string(40, 'a') + "b");
    keys.push_back(std::string(5000, 'z'));
    return keys;
}

std::string TraversalOrder(vmstateinfo *L, const std::vector<std::string> &keys) {
    // Collections start only at check points, so the table needs no anchor here.
    vmtableinfo *t = vm_CreateTable(L, 0, 0);
    for (size_t i = 0; i < keys.size(); i++) {
        vmvalueinfo k;
        setsvalue(&k, vm_InternString(L, keys[i].data(), keys[i].size()));
        setnvalue(vm_TableSet(L, t, &k), double(i));
    }
    std::string order;
    vmvalueinfo kv[2];
    setnilvalue(&kv[0]);
    while (vm_TableNext(L, t, kv)) order += std::to_string(int(kv[1].value.n)) + " ";
    return order;
}

} // namespace

// Scripts see the order of next: it follows the table hash of the keys, which stays as it was when
// that hash was computed as each string was made (the order below was recorded then).
TEST_F(StringTableTest, TraversalOrderOfStringKeysIsTheOneTheirHashesGive) {
    const std::string recorded =
        "17 18 32 30 4 5 28 26 13 29 1 2 9 31 12 6 22 25 14 19 15 24 16 23 7 0 10 11 3 8 21 20 27 ";
    EXPECT_EQ(TraversalOrder(L, OrderKeys()), recorded);
    // The same again after a collection freed the keys and their table hashes are computed anew.
    vm_CollectGarbage(L);
    EXPECT_EQ(TraversalOrder(L, OrderKeys()), recorded);
}
