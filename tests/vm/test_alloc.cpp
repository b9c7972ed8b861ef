// The machine's allocator: small blocks come back through per-class free lists, the byte count stays
// exact whichever way a block went, and a reused block is large enough for anything of its class.
#include "vm/internal/alloc.h"
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"
#include "vmdata_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using AllocTest = vmdata_test::MachineTest;

TEST_F(AllocTest, AFreedSmallBlockServesTheNextRequestOfItsClass) {
    // The classes are 24, 40, 56, .. bytes (what malloc serves without waste): 41 and 56 share one.
    void *p = vm_Realloc(L, nullptr, 0, 41);
    memset(p, 1, 41);
    vm_Realloc(L, p, 41, 0);
    // The block comes back and holds all 56 bytes (the address sanitizer would report a write past a
    // 41-byte block).
    void *q = vm_Realloc(L, nullptr, 0, 56);
    EXPECT_EQ(q, p);
    memset(q, 2, 56);
    vm_Realloc(L, q, 56, 0);
    // Neither the class below nor the one above takes it.
    for (size_t other : {size_t(40), size_t(57)}) {
        void *r = vm_Realloc(L, nullptr, 0, other);
        EXPECT_NE(r, q) << other;
        memset(r, 3, other);
        vm_Realloc(L, r, other, 0);
    }
}

TEST_F(AllocTest, TheByteCountIsExactForPooledAndLargeBlocks) {
    const size_t sizes[] = {1, 15, 16, 17, 100, 127, 128, 129, 4000};
    const uint64_t before = G(L)->nblocks;
    for (int round = 0; round < 3; round++) { // later rounds are served from the lists
        std::vector<void *> blocks;
        uint64_t sum = 0;
        for (size_t n : sizes) {
            blocks.push_back(vm_Realloc(L, nullptr, 0, n));
            memset(blocks.back(), 0x5a, n);
            sum += n;
        }
        EXPECT_EQ(G(L)->nblocks, before + sum) << "round " << round;
        for (size_t i = 0; i < blocks.size(); i++) vm_Realloc(L, blocks[i], sizes[i], 0);
        EXPECT_EQ(G(L)->nblocks, before) << "round " << round;
    }
}

TEST_F(AllocTest, ResizingASmallBlockKeepsItsBytes) {
    auto *p = static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, 20));
    for (int i = 0; i < 20; i++) p[i] = static_cast<unsigned char>(i);
    p = static_cast<unsigned char *>(vm_Realloc(L, p, 20, 300));
    for (int i = 0; i < 20; i++) ASSERT_EQ(p[i], i);
    memset(p + 20, 7, 280);
    // Back into a small class, then freed there and reused at the class's full size.
    p = static_cast<unsigned char *>(vm_Realloc(L, p, 300, 24));
    for (int i = 0; i < 20; i++) ASSERT_EQ(p[i], i);
    vm_Realloc(L, p, 24, 0);
    void *q = vm_Realloc(L, nullptr, 0, 32);
    memset(q, 3, 32);
    vm_Realloc(L, q, 32, 0);
}

TEST_F(AllocTest, TheListsKeepABoundedNumberOfBlocks) {
    std::vector<void *> blocks;
    for (int i = 0; i < 10000; i++) blocks.push_back(vm_Realloc(L, nullptr, 0, 64));
    for (void *b : blocks) vm_Realloc(L, b, 64, 0);
    uint64_t kept = 0;
    for (int c = 0; c < VM_POOL_CLASSES; c++) kept += G(L)->poolcount[c];
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 10000u); // the rest went back to the system
}

// The lists keep as much as the heap held at the last collection, at least 512 KiB a class, and give
// back what a lower limit no longer allows at once.
TEST_F(AllocTest, TheListsGrowWithTheHeapAndShrinkWithIt) {
    constexpr size_t kSize = 40, kClass = 40; // the second class
    auto keptOfClass = [&] { return G(L)->poolcount[1]; };
    auto freeBlocks = [&](int n) {
        std::vector<void *> blocks;
        for (int i = 0; i < n; i++) blocks.push_back(vm_Realloc(L, nullptr, 0, kSize));
        for (void *b : blocks) vm_Realloc(L, b, kSize, 0);
    };
    vm_SetPoolLimits(G(L), 0);
    freeBlocks(20000);
    EXPECT_EQ(keptOfClass(), (512u << 10) / kClass); // the least limit, filled

    vm_SetPoolLimits(G(L), 2u << 20); // a heap of 2 MiB
    freeBlocks(60000);
    EXPECT_EQ(keptOfClass(), (2u << 20) / kClass);
    // The blocks come back from the lists at the full size of their class.
    std::vector<void *> reused;
    for (int i = 0; i < 1000; i++) {
        reused.push_back(vm_Realloc(L, nullptr, 0, kSize));
        memset(reused.back(), 0x33, kClass);
    }
    for (void *b : reused) vm_Realloc(L, b, kSize, 0);

    vm_SetPoolLimits(G(L), 0); // the heap shrank: the lists give back the rest at once
    EXPECT_EQ(keptOfClass(), (512u << 10) / kClass);
}

TEST_F(AllocTest, ACollectionSetsTheListsLimitFromTheHeap) {
    // A live table of 40000 short strings makes a heap of some MiB; the strings made after it and
    // collected go back to the lists, not to the system.
    ASSERT_EQ(Protect([&] {
                  vmtableinfo *t = vm_CreateTable(L, 0, 0);
                  vmvalueinfo tv;
                  sethvalue(&tv, t);
                  vm_CheckStack(L, 1);
                  *L->top++ = tv;
                  char name[32];
                  for (int i = 0; i < 40000; i++) {
                      snprintf(name, sizeof name, "kept %d", i);
                      setsvalue(vm_TableSetIndex(L, t, i + 1), vm_InternText(L, name));
                  }
                  for (int i = 0; i < 30000; i++) {
                      snprintf(name, sizeof name, "gone %d", i);
                      vm_InternText(L, name);
                  }
                  vm_CollectGarbage(L);
                  L->top--;
              }),
              0);
    EXPECT_GT(G(L)->poollimit[1], (512u << 10) / 40);
    EXPECT_GE(G(L)->poolcount[1], 25000u); // "gone %d" takes 16 + 10 + 1 bytes: the second class
}

// The allocator the runtime lends the machine serves every block that does not come from the lists;
// NULL puts realloc back.
size_t linkedCalls = 0;
void *CountingRealloc(void *block, size_t size) {
    linkedCalls++;
    return realloc(block, size);
}

TEST_F(AllocTest, TheLinkedAllocatorServesTheMachinesBlocks) {
    vm_SetAllocatorLink(CountingRealloc);
    linkedCalls = 0;
    auto *p = static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, 5000));
    memset(p, 9, 5000);
    p = static_cast<unsigned char *>(vm_Realloc(L, p, 5000, 9000));
    EXPECT_EQ(p[4999], 9);
    vm_Realloc(L, p, 9000, 0);
    EXPECT_EQ(linkedCalls, 2u);
    vm_SetAllocatorLink(nullptr);
    EXPECT_EQ(vm_SystemRealloc, &realloc);
}

// ---- allocation failures ----

// Every allocation, resize and shrink fails while it is installed.
void *FailingRealloc(void *, size_t) { return nullptr; }

struct NoMemory {
    NoMemory() { vm_SystemRealloc = FailingRealloc; }
    ~NoMemory() { vm_SystemRealloc = realloc; }
};

TEST_F(AllocTest, AShrinkWithoutMemoryKeepsTheOldBlockAndAGrowthRaises) {
    auto *p = static_cast<unsigned char *>(vm_Realloc(L, nullptr, 0, 4000));
    for (int i = 0; i < 4000; i++) p[i] = static_cast<unsigned char>(i);
    const uint64_t before = G(L)->nblocks;
    void *q;
    int grown;
    {
        NoMemory none;
        q = vm_Realloc(L, p, 4000, 1000);
        grown = Protect([&] { vm_Realloc(L, q, 1000, 8000); });
    }
    EXPECT_EQ(q, p);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(i));
    EXPECT_EQ(G(L)->nblocks, before - 3000);
    EXPECT_EQ(grown, ERR_MEM);
    vm_Realloc(L, q, 1000, 0);
}

TEST_F(AllocTest, ACollectionWithoutMemoryStillShrinksItsTables) {
    // 5000 strings that nobody keeps and a stack grown far beyond its use: the collection that
    // follows shrinks the string table and the stack, and must do so without new memory.
    ASSERT_EQ(Protect([&] {
                  char name[32];
                  for (int i = 0; i < 5000; i++) {
                      snprintf(name, sizeof name, "garbage %d", i);
                      vm_InternText(L, name);
                  }
                  vm_CheckStack(L, 4000);
              }),
              0);
    // The cycle that made the strings keeps the table's size; the next one, that made none,
    // halves it.
    ASSERT_EQ(Protect([&] {
                  vm_CollectGarbage(L);
                  vm_CheckStack(L, 4000);
              }),
              0);
    const int tableBefore = G(L)->strt_size;
    const int stackBefore = L->stacksize;
    int status;
    {
        NoMemory none;
        status = Protect([&] { vm_CollectGarbage(L); });
    }
    EXPECT_EQ(status, 0);
    EXPECT_LT(G(L)->strt_size, tableBefore);
    EXPECT_LT(L->stacksize, stackBefore);
    // The strings that are left are found where the shrink placed them.
    for (int i = 0; i < VM_NUM_EVENTS; i++) {
        vmstringinfo *name = G(L)->eventname[i];
        EXPECT_EQ(vm_InternString(L, name->data(), name->len()), name);
    }
    EXPECT_EQ(Protect([&] { vm_CollectGarbage(L); }), 0);
}

// Large blocks fail while it is installed: the string table cannot grow, strings still can be made.
void *SmallOnlyRealloc(void *block, size_t size) { return size >= 256 ? nullptr : realloc(block, size); }

struct NoLargeBlocks {
    NoLargeBlocks() { vm_SystemRealloc = SmallOnlyRealloc; }
    ~NoLargeBlocks() { vm_SystemRealloc = realloc; }
};

TEST_F(AllocTest, AStringTableThatCannotGrowTakesStringsUntilItsLastFreeSlot) {
    vmglobalinfo *g = G(L);
    const int size = g->strt_size;
    std::vector<vmstringinfo *> made;
    int status;
    {
        NoLargeBlocks none;
        status = Protect([&] {
            for (int i = 0;; i++) made.push_back(vm_InternText(L, ("tight " + std::to_string(i)).c_str()));
        });
    }
    EXPECT_EQ(status, ERR_MEM);
    EXPECT_EQ(g->strt_size, size);
    // One slot stays empty to end every probe; the refused string was freed (the leak checker would
    // see it otherwise).
    EXPECT_EQ(g->strt_nuse, uint64_t(size - 1));
    for (size_t i = 0; i < made.size(); i++) {
        const std::string text = "tight " + std::to_string(i);
        EXPECT_EQ(vm_InternString(L, text.data(), text.size()), made[i]);
    }
    // With memory back, the next new string doubles the table.
    vm_InternText(L, "roomy");
    EXPECT_EQ(g->strt_size, 2 * size);
    EXPECT_EQ(Protect([&] { vm_CollectGarbage(L); }), 0);
}

} // namespace
