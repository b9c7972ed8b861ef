// The string table: hashing, interning and growth of the bucket array.
#include "vmdata_fixture.h"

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

TEST_F(StringTableTest, DoublesWhenTheCountBeforeReachesTheBucketCount) {
    vmglobalinfo *g = G(L);
    EXPECT_EQ(g->strt_size, 32);
    std::vector<vmstringinfo *> made;
    int serial = 0;
    auto fresh = [&] {
        std::string s = "growth-" + std::to_string(serial++);
        made.push_back(vm_InternString(L, s.data(), s.size()));
    };
    while (g->strt_nuse < uint64_t(g->strt_size)) fresh();
    EXPECT_EQ(g->strt_size, 32); // count 32 in 32 buckets: not yet
    fresh();
    EXPECT_EQ(g->strt_size, 64);
    EXPECT_EQ(g->strt_nuse, 33u);
    // Grow further and check that every string is still found as the same object in its bucket.
    for (int i = 0; i < 900; i++) fresh();
    EXPECT_EQ(g->strt_size, 1024);
    for (int i = 0; i < serial; i++) {
        std::string s = "growth-" + std::to_string(i);
        vmstringinfo *ts = vm_InternString(L, s.data(), s.size());
        EXPECT_EQ(ts, made[size_t(i)]);
    }
    uint64_t counted = 0;
    for (int b = 0; b < g->strt_size; b++)
        for (vmgcheaderinfo *o = reinterpret_cast<vmgcheaderinfo *>(g->strt_hash[b]); o; o = o->next) {
            EXPECT_EQ(reinterpret_cast<vmstringinfo *>(o)->hash() & uint32_t(g->strt_size - 1), uint32_t(b));
            counted++;
        }
    EXPECT_EQ(counted, g->strt_nuse);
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
