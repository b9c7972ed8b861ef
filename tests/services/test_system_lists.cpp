// The system library's list, table, value and coroutine commands, called as the interpreter calls
// them: the 0-based list convention with recorded sizes, the quicksort's exact order and its error
// for an inconsistent order function, deep copies of cyclic tables, and dead coroutines.
#include "services/system/sort.h"
#include "syslib_fixture.h"

namespace {

using ListLists = SystemLibTest;

// Order functions for Sort: by tens (many equal items), always "before", and a failing one.
int ByTens(vmstateinfo *L) {
    // The casts drop fractions and the integer division drops the units, so 12 and 15 both become
    // 1 and neither is before the other.
    vm_PushNumber(L, int64_t(vm_ToNumber(L, 1)) / 10 < int64_t(vm_ToNumber(L, 2)) / 10);
    return 1;
}
// Claims that a is before b and also that b is before a, which no real order can do.
int AlwaysBefore(vmstateinfo *L) {
    vm_PushNumber(L, 1);
    return 1;
}
int HalfTrue(vmstateinfo *L) {
    vm_PushNumber(L, 0.5);
    return 1;
}
// Returns an error code where the other functions return their number of results, which is how a
// native function fails.
int Failing(vmstateinfo *) { return ERR_WRONGUSAGE; }

TEST_F(ListLists, SortIsTheQuicksortWithItsOrderOfEqualItems) {
    struct Case {
        // A leading $ marks a string and a bare text is a number; a $ alone is the empty string.
        std::vector<std::string> items;
        // With nullptr the argument is left out and Sort uses its own ascending order.
        vmnativefunc order;
        // How many items to read back. It goes past the end that Sort sees in the empty-string
        // row, to show that the 0 behind the empty string was not moved.
        int count;
        const char *sorted;
    } cases[] = {
        {{"5", "3", "9", "1", "7"}, nullptr, 5, "1 3 5 7 9"},
        {{"$pear", "$Apple", "$fig"}, nullptr, 3, "Apple fig pear"},
        // Equal items (same tens) come out in the order this quicksort leaves them.
        {{"12", "11", "25", "10", "21", "13", "24", "15", "22"}, ByTens, 9, "12 10 15 13 11 24 21 25 22"},
        // 0.5 has the integer part 0: no item is before another, yet the partition swaps.
        {{"4", "3", "2", "1", "0", "9", "8", "7"}, HalfTrue, 8, "4 0 9 8 1 3 2 7"},
        // An empty string ends the list: only the items before it are sorted.
        {{"3", "1", "$", "0"}, nullptr, 4, "1 3  0"},
        {{}, nullptr, 0, ""},
        {{"1"}, nullptr, 1, "1"},
    };
    for (const Case &c : cases) {
        MakeList("t", c.items);
        ASSERT_EQ(Call("Sort",
                       [&](vmstateinfo *S) {
                           PushGlobal(S, "t");
                           if (c.order) vm_PushNativeClosure(S, c.order, 0);
                       }),
                  0)
            << c.sorted;
        // Sort works in place, so the outcome is read from the global list and not from a result.
        EXPECT_EQ(ListText("t", c.count), c.sorted);
    }
}

// Two ways for an order function to spoil a sort. One that contradicts itself must end in
// ERR_SORTFUNC, while a failure inside the function must come through with its own code.
TEST_F(ListLists, SortReportsAnInconsistentOrderAndTheOrdersOwnError) {
    MakeList("t", {"4", "3", "2", "1", "0", "9"});
    EXPECT_EQ(Call("Sort",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushNativeClosure(S, AlwaysBefore, 0);
                   }),
              ERR_SORTFUNC);
    EXPECT_EQ(Call("Sort",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushNativeClosure(S, Failing, 0);
                   }),
              ERR_WRONGUSAGE);
}

TEST_F(ListLists, SortTableRangeSortsAPartForOtherLibraries) {
    MakeList("t", {"9", "8", "7", "6", "5"});
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  PushGlobal(S, "t");
                  const int top = vm_GetTop(S);
                  // The 0 stands for no order function, and the range 1 to 3 includes both ends: 8
                  // 7 6 becomes 6 7 8 while the 9 and the 5 stay in place. Failures are thrown as
                  // error codes, so that Run returns them and the assertion outside reports them.
                  if (SortTableRange(S, top, 0, 1, 3) != 0) vm_Throw(S, ERR_INTERNAL);
                  // Other native code calls this function in the middle of its own work, so the
                  // stack must come back at the height it had.
                  if (vm_GetTop(S) != top) vm_Throw(S, ERR_STACK);
              }),
              0);
    EXPECT_EQ(ListText("t", 5), "9 6 7 8 5");
}

TEST_F(ListLists, InsertAndRemoveMoveItemsAndRecordedSizes) {
    struct Case {
        const char *command;
        // A position of 99 lies past the end and appends. Without a position, InsertItem appends
        // and RemoveItem takes the last item.
        int pos; // -2: not given
        const char *after;
    } cases[] = {
        {"InsertItem", -2, "1 2 7"},     {"InsertItem", 0, "7 1 2"},     {"InsertItem", 99, "1 2 7"},
        {"RemoveItem", -2, "1 nil nil"}, {"RemoveItem", 0, "2 nil nil"},
    };
    for (const Case &c : cases) {
        // The commands change the list in place, so each row needs a fresh one.
        MakeList("t", {"1", "2"});
        const bool insert = std::string(c.command) == "InsertItem";
        ASSERT_EQ(Call(c.command,
                       [&](vmstateinfo *S) {
                           PushGlobal(S, "t");
                           // The new item comes before the position in the argument order, so the
                           // position can be left out.
                           if (insert) vm_PushNumber(S, 7);
                           if (c.pos != -2) vm_PushNumber(S, c.pos);
                       }),
                  0);
        // Three slots are read from a list that may hold one item, so the nil entries show that
        // nothing was left behind after a removal.
        EXPECT_EQ(ListText("t", 3), c.after) << c.command << " " << c.pos;
    }
    // RemoveItem returns the removed item, and nothing for an empty list.
    MakeList("t", {"1", "2"});
    ASSERT_EQ(Call("RemoveItem", [](vmstateinfo *S) { PushGlobal(S, "t"); }), 0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Result(), 2);
    MakeList("t", {});
    ASSERT_EQ(Call("RemoveItem", [](vmstateinfo *S) { PushGlobal(S, "t"); }), 0);
    // No result at all, which the script can tell apart from a removed item.
    EXPECT_EQ(results, 0);

    // A recorded size wins over the items: GetItem(t, -1) is item size - 1.
    ASSERT_EQ(Call("CreateList"), 0);
    KeepResult("l");
    // Records a size of 3 although the list holds nothing. The insertion must therefore go to
    // index 3 and raise the size to 4, and GetItem with -1 then reads index 4 - 1 = 3 and finds
    // "x".
    ASSERT_EQ(Call("SetListItems",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "l");
                       vm_PushNumber(S, 3);
                   }),
              0);
    ASSERT_EQ(Call("InsertItem",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "l");
                       vm_PushString(S, "x");
                   }),
              0);
    ASSERT_EQ(Call("ListItems", [](vmstateinfo *S) { PushGlobal(S, "l"); }), 0);
    EXPECT_EQ(Result(), 4);
    ASSERT_EQ(Call("GetItem",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "l");
                       vm_PushNumber(S, -1);
                   }),
              0);
    EXPECT_EQ(ResultText(), "x");
    // A size below zero cannot be recorded and is refused.
    EXPECT_EQ(Call("SetListItems",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "l");
                       vm_PushNumber(S, -1);
                   }),
              ERR_WRONGUSAGE);
}

TEST_F(ListLists, UnpackConcatAndPackFollowTheList) {
    MakeList("t", {"1", "$a", "$", "4"});
    ASSERT_EQ(Call("Unpack", [](vmstateinfo *S) { PushGlobal(S, "t"); }), 0);
    // The empty string at index 2 ends the list, so 1 and "a" are returned and the 4 behind it is
    // not.
    EXPECT_EQ(results, 2);
    MakeList("t", {"1", "$a", "2.5"});
    ASSERT_EQ(Call("Concat",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushString(S, ",");
                       vm_PushNumber(S, 0);
                       // The two numbers are the first and last index. A last index of 0 means up
                       // to the end of the list, which gives all three items here.
                       vm_PushNumber(S, 0);
                   }),
              0);
    EXPECT_EQ(ResultText(), "1,a,2.5");
    ASSERT_EQ(Call("Concat",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushString(S, "-");
                       vm_PushNumber(S, 2);
                       vm_PushNumber(S, 1);
                   }),
              0);
    // The first index, 2, is above the last, 1, so the range is empty and so is the text.
    EXPECT_EQ(ResultText(), "");
    ASSERT_EQ(Call("Concat",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushString(S, "");
                       vm_PushNumber(S, 0);
                       // Index 3 lies behind the last item. With a range given outright, a missing
                       // item is an error and does not shorten the text.
                       vm_PushNumber(S, 3);
                   }),
              ERR_STRINGEXPECTED);
    ASSERT_EQ(Call("Pack",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 5);
                       vm_PushString(S, "b");
                   }),
              0);
    KeepResult("p");
    EXPECT_EQ(ListText("p", 3), "5 b nil");
}

TEST_F(ListLists, HaveItemLowerCasesStringKeys) {
    // Raw sets store the keys exactly as written, "name" and "Other". HaveItem turns the key it is
    // given into lower case first, so "NAME" finds "name", while "Other" becomes "other" and
    // misses the entry with the capital letter.
    Run([](vmstateinfo *S) {
        vm_PushString(S, "h");
        vm_NewTable(S);
        vm_PushString(S, "name");
        vm_PushNumber(S, 1);
        vm_RawSet(S, -3);
        vm_PushString(S, "Other");
        vm_PushNumber(S, 1);
        vm_RawSet(S, -3);
        vm_SetTable(S, VM_GLOBALSINDEX);
    });
    struct Case {
        const char *key;
        double have;
    } cases[] = {{"Name", 1}, {"NAME", 1}, {"Other", 0}, {"other", 0}};
    for (const Case &c : cases) {
        ASSERT_EQ(Call("HaveItem",
                       [&](vmstateinfo *S) {
                           PushGlobal(S, "h");
                           vm_PushString(S, c.key);
                       }),
                  0);
        EXPECT_EQ(Result(), c.have) << c.key;
    }
    ASSERT_EQ(Call("TableItems", [](vmstateinfo *S) { PushGlobal(S, "h"); }), 0);
    // Counting does not look keys up by name, so the mixed-case entry is included.
    EXPECT_EQ(Result(), 2);
}

TEST_F(ListLists, DeepCopiesOfCyclicTablesKeepTheirShape) {
    // t[0] = t, t.sub = {back = t}
    Run([](vmstateinfo *S) {
        vm_NewTable(S);
        // The absolute index stays right while more values are pushed; a relative one would shift
        // with each push.
        const int t = vm_GetTop(S);
        vm_PushValue(S, t);
        vm_RawSetIndex(S, t, 0);
        vm_PushString(S, "sub");
        vm_NewTable(S);
        vm_PushString(S, "back");
        vm_PushValue(S, t);
        vm_RawSet(S, -3);
        // The inner table is finished and lies on top of its key "sub", so this one call attaches
        // it to the outer table.
        vm_RawSet(S, t);
        vm_PushString(S, "t");
        vm_PushValue(S, t);
        vm_SetTable(S, VM_GLOBALSINDEX);
    });
    ASSERT_EQ(Call("CopyTable", [](vmstateinfo *S) { PushGlobal(S, "t"); }), 0);
    ASSERT_EQ(results, 1);
    // Starts at a value that no successful run can give, so a callback that never gets going
    // cannot pass for four good checks.
    int checks = -1;
    Run([&](vmstateinfo *S) {
        // The copy is still at index 1 from the call above. Four facts are counted: the copy is a
        // new table, its item 0 is the copy itself, its sub-table is new, and that sub-table's
        // back entry leads to the copy and not to the original.
        const int c = 1;
        PushGlobal(S, "t");
        const int t = vm_GetTop(S);
        checks = 0;
        checks += !vm_RawEqual(S, c, t);
        vm_RawGetIndex(S, c, 0);
        checks += vm_RawEqual(S, -1, c);
        vm_PushString(S, "sub");
        vm_RawGet(S, c);
        vm_PushString(S, "sub");
        vm_RawGet(S, t);
        checks += !vm_RawEqual(S, -1, -2);
        vm_PushString(S, "back");
        // With the name pushed, the copy's sub-table is third from the top; the original's
        // sub-table lies between them.
        vm_RawGet(S, -3);
        checks += vm_RawEqual(S, -1, c);
    });
    EXPECT_EQ(checks, 4);

    // A shallow copy shares the sub-table.
    ASSERT_EQ(Call("CopyTable",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "t");
                       vm_PushNumber(S, 1);
                   }),
              0);
    Run([&](vmstateinfo *S) {
        // Item 0 of the shallow copy is the original table itself, not the copy as in the deep
        // case above.
        vm_RawGetIndex(S, 1, 0);
        PushGlobal(S, "t");
        checks = vm_RawEqual(S, -1, -2);
    });
    EXPECT_EQ(checks, 1);
}

TEST_F(ListLists, ValueCommands) {
    struct Case {
        std::function<void(vmstateinfo *)> push;
        // The code the script gets for the type. A boolean has none of its own and gives -1.
        double type;
    } cases[] = {
        {[](vmstateinfo *S) { vm_PushNil(S); }, 0},
        {[](vmstateinfo *S) { vm_PushNumber(S, 1); }, 2},
        {[](vmstateinfo *S) { vm_PushString(S, "x"); }, 3},
        {[](vmstateinfo *S) { vm_NewTable(S); }, 4},
        {[](vmstateinfo *S) { vm_PushBoolean(S, 0); }, -1},
        {[](vmstateinfo *S) { vm_PushLightUserdata(S, S); }, 9},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Call("GetType", c.push), 0);
        EXPECT_EQ(Result(), c.type);
    }
    // An empty string counts as false, so the second alternative is chosen. A boolean as the
    // condition is refused outright in the call after it.
    ASSERT_EQ(Call("IIf",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "");
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 2);
                   }),
              0);
    EXPECT_EQ(Result(), 2);
    EXPECT_EQ(Call("IIf",
                   [](vmstateinfo *S) {
                       vm_PushBoolean(S, 1);
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 2);
                   }),
              ERR_WRONGDTYPE);
    ASSERT_EQ(Call("GetConstant", [](vmstateinfo *S) { vm_PushString(S, "#SECONDS"); }), 0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Result(), 0);
    ASSERT_EQ(Call("GetConstant", [](vmstateinfo *S) { vm_PushString(S, "#ERR_SORTFUNC"); }), 0);
    EXPECT_EQ(Result(), ERR_SORTFUNC);
    // The step counts bytes: 0x1000 plus 16 is 0x1010. The address is made up and is compared as a
    // number; the test does not read through it.
    ASSERT_EQ(Call("IncreasePointer",
                   [](vmstateinfo *S) {
                       vm_PushLightUserdata(S, reinterpret_cast<void *>(uintptr_t(0x1000)));
                       vm_PushNumber(S, 16);
                   }),
              0);
    EXPECT_EQ(vm_ToUserdata(L, 1), reinterpret_cast<void *>(uintptr_t(0x1010)));
    EXPECT_EQ(Call("SetMetaTable",
                   [](vmstateinfo *S) {
                       vm_NewTable(S);
                       vm_PushNumber(S, 1);
                   }),
              ERR_TABLEORNIL);
}

// Returns twice its argument without yielding, so a single resume runs it to its end.
int CoroutineBody(vmstateinfo *L) {
    vm_PushNumber(L, vm_ToNumber(L, 1) * 2);
    return 1;
}

TEST_F(ListLists, ACoroutineThatReturnedIsDead) {
    ASSERT_EQ(Call("CreateCoroutine", [](vmstateinfo *S) { vm_PushNativeClosure(S, CoroutineBody, 0); }), 0);
    KeepResult("co");
    ASSERT_EQ(Call("GetCoroutineStatus", [](vmstateinfo *S) { PushGlobal(S, "co"); }), 0);
    // Status 1 is a coroutine that can be resumed, here one that has not started; after its body
    // has returned, the status is 2.
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Call("ResumeCoroutine",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "co");
                       // Values after the coroutine become the body's arguments on the first
                       // resume, and what the body returns becomes the result of the resume: 21
                       // goes in, 42 comes out.
                       vm_PushNumber(S, 21);
                   }),
              0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Result(), 42);
    ASSERT_EQ(Call("GetCoroutineStatus", [](vmstateinfo *S) { PushGlobal(S, "co"); }), 0);
    EXPECT_EQ(Result(), 2);
    EXPECT_EQ(Call("ResumeCoroutine", [](vmstateinfo *S) { PushGlobal(S, "co"); }), ERR_DEADRESUME);
}

} // namespace
