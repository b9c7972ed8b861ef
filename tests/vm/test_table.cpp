// Tables: key rules, array/hash placement, resizing, traversal and their errors.
#include "vm/vm_errcodes.h"
#include "vmdata_fixture.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Drives tables through set, get and next, then reads their inner parts to check where each pair
// ended up. Most tests fill a table through Set, look keys up through Get, and use InArray or
// InHash on the returned pointer to tell the array part from the hash part. Traverse collects all
// live pairs, and TableBytes works out the size the global byte counter should show. Lookups
// return slot pointers, so tests can compare addresses as well as values. Expected errors are
// caught by Protect, which returns their code.
class TableTest : public vmdata_test::MachineTest {
protected:
    vmtableinfo *New(int narray = 0, int lnhash = 0) { return vm_CreateTable(L, narray, lnhash); }
    // vm_TableSet returns the slot of the key, making one if needed, and the value is stored
    // through it at once. A later insertion can resize the table, so the pointer should not be
    // kept across one.
    void Set(vmtableinfo *t, vmvalueinfo k, vmvalueinfo v) { *vm_TableSet(L, t, &k) = v; }
    // An absent key gives the address of the shared vm_NilObject, while a key whose value was
    // cleared can still give its own slot, which holds nil. Both read as nil; only the address
    // tells them apart.
    const vmvalueinfo *Get(const vmtableinfo *t, vmvalueinfo k) { return vm_TableGet(t, &k); }
    static bool InArray(const vmtableinfo *t, const vmvalueinfo *p) {
        return p >= t->array && p < t->array + t->sizearray;
    }
    static bool InHash(const vmtableinfo *t, const vmvalueinfo *p) {
        // The value sits inside a node, so the range is compared in bytes and not in whole nodes.
        const char *b = reinterpret_cast<const char *>(t->node);
        const char *c = reinterpret_cast<const char *>(p);
        return c >= b && c < b + size_t(vm_SizeNode(t)) * sizeof(vmnodeinfo);
    }
    // Every (key, value) pair in traversal order.
    std::vector<std::pair<vmvalueinfo, vmvalueinfo>> Traverse(vmtableinfo *t) {
        std::vector<std::pair<vmvalueinfo, vmvalueinfo>> out;
        vmvalueinfo kv[2];
        // A nil key starts the traversal. Each call replaces kv[0] with the next key, which is
        // also the input of the following call, so the loop must not change it.
        setnilvalue(&kv[0]);
        while (vm_TableNext(L, t, kv)) out.emplace_back(kv[0], kv[1]);
        return out;
    }
    static size_t TableBytes(const vmtableinfo *t, const vmglobalinfo *g) {
        size_t n = sizeof(vmtableinfo) + size_t(t->sizearray) * sizeof(vmvalueinfo);
        // A table without a hash part points at the one dummynode shared by all tables, which is
        // not charged to it, although vm_SizeNode still reports 1 node.
        if (t->node != g->dummynode) n += size_t(vm_SizeNode(t)) * sizeof(vmnodeinfo);
        return n;
    }
};

TEST_F(TableTest, NilKeyIsKeyZero) {
    vmtableinfo *t = New();
    Set(t, Nil(), Num(5));
    ASSERT_TRUE(ttisnumber(Get(t, Num(0))));
    EXPECT_EQ(Get(t, Num(0))->value.n, 5);
    Set(t, Num(0), Num(6));
    EXPECT_EQ(Get(t, Nil())->value.n, 6);
    vmvalueinfo nilkey = Nil();
    // Compares slot addresses: nil and 0 must lead to the same slot, not to two slots with equal
    // values.
    EXPECT_EQ(vm_TableSet(L, t, &nilkey), Get(t, Num(0)));
    auto pairs = Traverse(t);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(ttisnumber(&pairs[0].first)); // stored as the number 0
    EXPECT_EQ(pairs[0].first.value.n, 0);
}

TEST_F(TableTest, ScriptListKeepsZeroInTheHashAndTraversesItLast) {
    vmtableinfo *t = New();
    // Key 0 goes in first, yet traversal gives it last: the array part is walked in index order
    // before the nodes.
    for (int k = 0; k <= 2; k++) Set(t, Num(k), Num(10 + k));
    EXPECT_EQ(t->sizearray, 2);
    EXPECT_TRUE(InArray(t, Get(t, Num(1))));
    EXPECT_TRUE(InArray(t, Get(t, Num(2))));
    EXPECT_TRUE(InHash(t, Get(t, Num(0))));
    auto pairs = Traverse(t);
    ASSERT_EQ(pairs.size(), 3u);
    const double keys[] = {1, 2, 0};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(pairs[i].first.value.n, keys[i]);
        EXPECT_EQ(pairs[i].second.value.n, 10 + keys[i]);
    }
}

TEST_F(TableTest, KeysOutsideTheArrayRangeGoToTheHash) {
    vmtableinfo *t = New(4, 0);
    for (int k = 1; k <= 4; k++) Set(t, Num(k), Num(k));
    // 16777217 is 2^24 + 1, one past the largest array index. The fractions catch a lookup that
    // truncates: 2.5 would land on index 2 and 4.000000001 on index 4.
    const double outside[] = {16777217.0, -1.0, 0.5, 2.5, 1e300, -0.5, 4.000000001};
    for (double k : outside) Set(t, Num(k), Num(k));
    EXPECT_EQ(t->sizearray, 4);
    for (int k = 1; k <= 4; k++) EXPECT_TRUE(InArray(t, Get(t, Num(k)))) << k;
    for (double k : outside) {
        const vmvalueinfo *v = Get(t, Num(k));
        EXPECT_TRUE(InHash(t, v)) << k;
        EXPECT_EQ(v->value.n, k);
    }
}

TEST_F(TableTest, NegativeZeroAndZeroAreOneKey) {
    vmtableinfo *t = New(0, 3);
    // Four other keys in 8 nodes (2^3) make the position check below meaningful; with a single
    // node any two keys would share it. They also account for the 5 pairs at the end.
    for (int k = 10; k < 14; k++) Set(t, Num(k + 0.25), Num(k));
    vmvalueinfo pz = Num(0.0), nz = Num(-0.0);
    // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the raw bits would give
    // one key two positions.
    EXPECT_EQ(vm_MainPosition(t, &pz), vm_MainPosition(t, &nz));
    Set(t, nz, Num(7));
    EXPECT_EQ(Get(t, pz)->value.n, 7);
    EXPECT_EQ(vm_TableSet(L, t, &pz), Get(t, nz));
    EXPECT_EQ(Traverse(t).size(), 5u);
}

TEST_F(TableTest, NaNKeyRaisesOnInsertionOnly) {
    vmtableinfo *t = New();
    Set(t, Str("a"), Num(1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not equal even to itself, so a stored NaN key could never be found again. Reading
    // with it is harmless and gives the shared nil.
    EXPECT_EQ(Get(t, Num(nan)), &vm_NilObject);
    EXPECT_EQ(Protect([&] { Set(t, Num(nan), Num(1)); }), ERR_TABLEINDEX);
    EXPECT_EQ(ERR_TABLEINDEX, 1208);
    EXPECT_EQ(Traverse(t).size(), 1u);
}

TEST_F(TableTest, NextWithAKeyNotInTheTableRaises) {
    vmtableinfo *t = New();
    Set(t, Num(1), Num(1));
    Set(t, Num(2), Num(2));
    Set(t, Str("a"), Num(3));
    ASSERT_EQ(t->sizearray, 2);
    // The numbers cover an index just past the array of 2, a fraction, a negative and NaN; none of
    // them has a position from which to continue.
    const vmvalueinfo bad[] = {Str("zz"), Num(3), Num(1.5), Num(-1),
                               Num(std::numeric_limits<double>::quiet_NaN())};
    for (const vmvalueinfo &k : bad) {
        vmvalueinfo kv[2] = {k, Nil()};
        EXPECT_EQ(Protect([&] { vm_TableNext(L, t, kv); }), ERR_INVNEXTKEY);
    }
    EXPECT_EQ(ERR_INVNEXTKEY, 1206);
    // Key 2 fills the last array slot, so the next step must cross into the nodes and find "a".
    vmvalueinfo kv[2] = {Num(2), Nil()};
    ASSERT_EQ(vm_TableNext(L, t, kv), 1);
    EXPECT_EQ(kv[0].tt, VMT_STRING);
    EXPECT_EQ(kv[1].value.n, 3);
    EXPECT_EQ(vm_TableNext(L, t, kv), 0);
}

TEST_F(TableTest, CreationLimitsRaiseOverflow) {
    // The node count is given as a power of two, so 25 asks for 2^25 nodes, while the array size
    // is a plain count.
    EXPECT_EQ(Protect([&] { vm_CreateTable(L, 0, 25); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(Protect([&] { vm_CreateTable(L, (1 << 24) + 1, 0); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(ERR_TABLEOVERFLOW, 1207);
    vmtableinfo *t = New(3, 2);
    EXPECT_EQ(t->sizearray, 3);
    EXPECT_EQ(vm_SizeNode(t), 4);
    // The free pointer starts at the last of the 4 nodes.
    EXPECT_EQ(t->firstfree, &t->node[3]);
    EXPECT_EQ(t->flags, 0xFF);
    EXPECT_EQ(t->metatable, defaultmeta(L));
    vmtableinfo *e = New();
    EXPECT_EQ(e->node, G(L)->dummynode);
    EXPECT_EQ(e->array, nullptr);
}

// Sizes after inserting keys in order into a table of the given creation sizes.
struct ResizeCase {
    const char *name;
    int narray, lnhash;
    // A double stands for a number key and a text for a string key. The order matters, because
    // sizes change only when an insertion finds no room.
    std::vector<std::variant<double, const char *>> keys;
    int sizearray, lsizenode;
};

TEST_F(TableTest, RehashSizes) {
    // The array takes the largest power of two that is at least half used: 1, 2, 3, 5 fill 4 of 8
    // slots and give 8, while 1, 2, 9 fill only 3 of 16 and stay at 2. Keys left over go to nodes:
    // one key ends with 2 nodes, two or three with 4, five with 8. In "array shrinks", adding "a"
    // forces a recount in which key 8 alone cannot justify 8 slots, so it moves to the hash.
    const ResizeCase cases[] = {
        {"dense 1..4", 0, 0, {1.0, 2.0, 3.0, 4.0}, 4, 0},
        {"dense with a far key", 0, 0, {1.0, 2.0, 3.0, 100.0}, 4, 1},
        {"half full counts", 0, 0, {1.0, 2.0, 3.0, 5.0}, 8, 0},
        {"gap too wide", 0, 0, {1.0, 2.0, 9.0}, 2, 1},
        {"sparse", 0, 0, {1.0, 10.0, 20.0}, 1, 2},
        {"script list", 0, 0, {0.0, 1.0, 2.0}, 2, 1},
        {"never array keys", 0, 0, {-1.0, 0.5, 16777217.0}, 0, 2},
        {"three strings", 0, 0, {"a", "b", "c"}, 0, 2},
        {"five strings", 0, 0, {"a", "b", "c", "d", "e"}, 0, 3},
        {"array shrinks", 8, 0, {8.0, "a"}, 0, 2},
        {"lone 2^24", 0, 0, {16777216.0}, 0, 1},
    };
    for (const ResizeCase &c : cases) {
        vmtableinfo *t = New(c.narray, c.lnhash);
        std::vector<vmvalueinfo> keys;
        for (const auto &k : c.keys)
            keys.push_back(std::holds_alternative<double>(k) ? Num(std::get<double>(k))
                                                             : Str(std::get<const char *>(k)));
        for (size_t i = 0; i < keys.size(); i++) Set(t, keys[i], Num(double(i) + 100));
        EXPECT_EQ(t->sizearray, c.sizearray) << c.name;
        EXPECT_EQ(vm_SizeNode(t), 1 << c.lsizenode) << c.name;
        for (size_t i = 0; i < keys.size(); i++) {
            const vmvalueinfo *v = Get(t, keys[i]);
            ASSERT_TRUE(ttisnumber(v)) << c.name << " key " << i;
            EXPECT_EQ(v->value.n, double(i) + 100) << c.name << " key " << i;
        }
        EXPECT_EQ(Traverse(t).size(), keys.size()) << c.name;
        // The dummy node is shared, so a key or value written into it would show up in every table
        // without a hash part.
        EXPECT_TRUE(ttisnil(&G(L)->dummynode->key)) << c.name;
        EXPECT_TRUE(ttisnil(&G(L)->dummynode->val)) << c.name;
    }
}

TEST_F(TableTest, ClearingFieldsDuringTraversal) {
    vmtableinfo *t = New();
    for (int k = 0; k < 40; k++) Set(t, Num(k), Num(k));
    for (int k = 0; k < 40; k++) Set(t, Str(("s" + std::to_string(k)).c_str()), Num(k));
    const int nodes = vm_SizeNode(t);
    int visited = 0;
    vmvalueinfo kv[2];
    setnilvalue(&kv[0]);
    while (vm_TableNext(L, t, kv)) {
        visited++;
        // Setting a key that exists only returns its slot, so nothing is resized and the traversal
        // stays valid. The next call must still find the key in kv[0], though its value is now
        // nil.
        setnilvalue(vm_TableSet(L, t, &kv[0]));
    }
    EXPECT_EQ(visited, 80);
    EXPECT_TRUE(Traverse(t).empty());
    // The nodes stay (keys kept, values nil) until a later rehash.
    EXPECT_EQ(vm_SizeNode(t), nodes);
    vmvalueinfo s5 = Str("s5");
    // The nodes are scanned directly, since a lookup would read nil whether or not the key is
    // still there.
    int kept = 0;
    for (int i = 0; i < vm_SizeNode(t); i++)
        if (vm_RawEqualValues(&t->node[i].key, &s5)) kept++;
    EXPECT_EQ(kept, 1);
    // A cleared key is still a valid place to continue from; 0 from Protect means no error was
    // raised.
    vmvalueinfo kv2[2] = {s5, Nil()};
    EXPECT_EQ(Protect([&] { vm_TableNext(L, t, kv2); }), 0);
}

TEST_F(TableTest, IndexAccessors) {
    vmtableinfo *t = New(3, 0);
    t->flags = 0xFF;
    const int keys[] = {1, 3, 4, 0, -1, INT_MIN, INT_MAX};
    // The factor 2.0 makes the product a double, as doubling INT_MIN or INT_MAX would overflow an
    // int.
    for (int k : keys) *vm_TableSetIndex(L, t, k) = Num(k * 2.0);
    EXPECT_EQ(t->flags, 0xFF); // index writes leave the metamethod flags alone
    for (int k : keys) {
        const vmvalueinfo *v = vm_TableGetIndex(t, k);
        // The integer path and the general path must reach the very same slot.
        EXPECT_EQ(v, Get(t, Num(k))) << k;
        ASSERT_TRUE(ttisnumber(v)) << k;
        EXPECT_EQ(v->value.n, k * 2.0);
    }
    EXPECT_TRUE(InArray(t, vm_TableGetIndex(t, 1)));
    EXPECT_TRUE(InHash(t, vm_TableGetIndex(t, 0)));
    // Index 2 was never written but lies inside the array, so its own slot comes back holding nil;
    // 77 lies in neither part and gives the shared nil.
    EXPECT_EQ(vm_TableGetIndex(t, 2), &t->array[1]);
    EXPECT_TRUE(ttisnil(vm_TableGetIndex(t, 2)));
    EXPECT_EQ(vm_TableGetIndex(t, 77), &vm_NilObject);
    Set(t, Str("x"), Num(1));
    EXPECT_EQ(t->flags, 0);
}

TEST_F(TableTest, OtherKeyTypesAndRawEquality) {
    vmtableinfo *t = New();
    vmtableinfo *other = New();
    vmvalueinfo bt, bf, lu, tk, tk2;
    setbvalue(&bt, 1);
    setbvalue(&bf, 0);
    int anchor = 0;
    setpvalue(&lu, &anchor);
    // The table serves as a key in itself. Tables are compared by identity, so the equally empty
    // other is not found.
    sethvalue(&tk, t);
    sethvalue(&tk2, other);
    Set(t, bt, Num(1));
    Set(t, bf, Num(2));
    Set(t, lu, Num(3));
    Set(t, tk, Num(4));
    Set(t, Num(1), Num(5));
    EXPECT_EQ(Get(t, bt)->value.n, 1);
    EXPECT_EQ(Get(t, bf)->value.n, 2);
    EXPECT_EQ(Get(t, lu)->value.n, 3);
    EXPECT_EQ(Get(t, tk)->value.n, 4);
    EXPECT_EQ(Get(t, Num(1))->value.n, 5);
    EXPECT_EQ(Get(t, tk2), &vm_NilObject);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        vmvalueinfo a, b;
        int equal;
    };
    // Nil and 0 are unequal here although they are one table key: the folding belongs to the table
    // operations, not to raw equality.
    const Case cases[] = {
        {Nil(), Nil(), 1}, {Num(0), Num(-0.0), 1}, {Num(nan), Num(nan), 0}, {bt, bt, 1},
        {bt, bf, 0},       {Num(1), bt, 0},        {Str("a"), Str("a"), 1}, {Str("a"), Str("b"), 0},
        {tk, tk, 1},       {tk, tk2, 0},           {Nil(), Num(0), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(vm_RawEqualValues(&c.a, &c.b), c.equal);
}

// Random inserts, overwrites and deletions of mixed keys against a model; checks every lookup, the
// traversal and the byte count of the table after every step.
TEST_F(TableTest, MatchesAModelUnderRandomUse) {
    std::vector<vmvalueinfo> pool;
    for (int k = -5; k <= 70; k++) pool.push_back(Num(k));
    for (int k = 0; k < 20; k++) pool.push_back(Num(k + 0.5));
    for (int k = 0; k < 40; k++) pool.push_back(Str(("key" + std::to_string(k)).c_str()));
    vmvalueinfo b;
    setbvalue(&b, 1);
    pool.push_back(b);
    pool.push_back(Num(-0.0));
    pool.push_back(Nil());

    // Model key: number 0 for nil and -0, else (tag, payload bits).
    auto modelKey = [](const vmvalueinfo &k) {
        // This test also catches -0.0, which compares equal to 0 but whose copied bits would
        // differ. The tag in the pair keeps values of different types with equal bits apart.
        if (k.tt == VMT_NIL || (k.tt == VMT_NUMBER && k.value.n == 0))
            return std::make_pair(int(VMT_NUMBER), uint64_t(0));
        uint64_t bits = 0;
        if (k.tt == VMT_NUMBER)
            memcpy(&bits, &k.value.n, 8);
        else if (k.tt == VMT_BOOLEAN)
            bits = uint64_t(k.value.b);
        else
            bits = reinterpret_cast<uintptr_t>(k.value.p);
        return std::make_pair(int(k.tt), bits);
    };

    vmglobalinfo *g = G(L);
    // A fixed seed makes every run repeat the same steps, so a reported round and step can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 4; round++) {
        // Read before the table is made, so the difference includes its header. The pool's strings
        // already exist and add nothing.
        const uint64_t before = g->nblocks;
        vmtableinfo *t = New(round, round);
        std::map<std::pair<int, uint64_t>, double> model;
        for (int step = 0; step < 3000; step++) {
            const vmvalueinfo &k = pool[rng() % pool.size()];
            if (rng() % 4 == 0) {
                // delete: only through existing slots, as a script would
                const vmvalueinfo *v = Get(t, k);
                // The shared nil must be left alone, since writing through it would affect every
                // absent lookup.
                if (v != &vm_NilObject) setnilvalue(const_cast<vmvalueinfo *>(v));
                model.erase(modelKey(k));
            } else {
                const double val = double(step);
                Set(t, k, Num(val));
                model[modelKey(k)] = val;
            }
            // Full checks run at steps 0, 97, 194 and so on up to 2910, and once more after the
            // last step.
            if (step % 97 == 0 || step == 2999) {
                for (const vmvalueinfo &q : pool) {
                    auto it = model.find(modelKey(q));
                    const vmvalueinfo *v = Get(t, q);
                    if (it == model.end()) {
                        ASSERT_TRUE(ttisnil(v)) << "round " << round << " step " << step;
                    } else {
                        ASSERT_TRUE(ttisnumber(v)) << "round " << round << " step " << step;
                        ASSERT_EQ(v->value.n, it->second);
                    }
                }
                auto pairs = Traverse(t);
                // Sizes are compared first, because the map below would merge a pair that was
                // visited twice.
                ASSERT_EQ(pairs.size(), model.size());
                std::map<std::pair<int, uint64_t>, double> seen;
                for (auto &[key, val] : pairs) seen[modelKey(key)] = val.value.n;
                ASSERT_EQ(seen, model);
                // The count must follow every resize exactly: a part that was replaced but not
                // subtracted would show up here.
                ASSERT_EQ(g->nblocks - before, TableBytes(t, g));
            }
        }
    }
}

} // namespace
