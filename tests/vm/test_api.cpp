// The native stack API, the auxiliary library, registration of commands and constants, and the debug
// interface, as commands and plugins use them.
#include "exec_test_util.h"
#include "vm/vm_aux.h"
#include "vm/vm_links.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

using exec_test::ExecTest;
using exec_test::Val;

namespace {

// The body of the native function under test; it runs inside a protected call with its arguments.
using Body = void (*)(vmstateinfo *L);
// RunBody reads the body from here because a native closure takes a plain function pointer and so
// has no place for a second one. Native sets it before each call, so a body must not start another
// Native before its own work is done.
Body g_body;
int RunBody(vmstateinfo *L) {
    g_body(L);
    // Whatever the body leaves in its frame is returned as results. A body that ends with
    // vm_SetTop(L, 0) returns none, and one that raises does not get here.
    return vm_GetTop(L);
}

// Runs a captureless lambda as a native function on the fixture's machine. Errors raised in the
// body come back as a status code, so a test can compare them with the ERR_ constants.
class ApiTest : public ExecTest {
protected:
    // Calls body as a native function with the given arguments; returns 0 or the error code.
    int Native(Body body, const std::vector<Val> &args = {}) {
        g_body = body;
        // Clearing the stack first puts the closure in the lowest slot, so its results start at
        // Result(0) and nothing from an earlier call in the same test is counted.
        vm_SetTop(L, 0);
        // The closure has to lie below its arguments, which vm_ProtectedCall finds by their count.
        // It is made with no upvalues, and the index test relies on that.
        vm_PushNativeClosure(L, RunBody, 0);
        for (const Val &a : args) Push(a);
        int status = vm_ProtectedCall(L, int(args.size()), -1, 0);
        results = vm_GetTop(L);
        return status;
    }
};

// The error links are plain function pointers, so the lambdas installed as links cannot capture
// and leave what they receive in these two globals. Tests clear the number before a call, so that
// a value left by an earlier one cannot pass.
int g_lastErrorNumber;
std::string g_lastErrorString;

} // namespace

TEST_F(ApiTest, IndicesBeyondTheFrameRaiseOrNameNoValue) {
    ASSERT_EQ(Native(
                  [](vmstateinfo *L) {
                      // Two arguments were passed, so index 3 is the first slot past the top.
                      // Asking for its type gives VMT_NONE and does not raise, which is how an
                      // absent argument differs from an explicit nil.
                      EXPECT_EQ(vm_GetType(L, 3), VMT_NONE);
                      EXPECT_STREQ(vm_GetTypeName(L, vm_GetType(L, 3)), "no value");
                      // The closure that runs the body was pushed with 0 upvalues, so even the
                      // first upvalue index names nothing.
                      EXPECT_EQ(vm_GetType(L, VM_UPVALUEINDEX(1)), VMT_NONE);
                      vm_SetTop(L, 0);
                  },
                  {1, "two"}),
              0);
    // Index 0 names no slot at all, so even the type query, which tolerates index 3 above, raises
    // here.
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_GetType(L, 0); }), ERR_STACK);
    // With two arguments, -1 and -2 are the valid negative indices and -3 would reach below the
    // frame. The next line tries the other end, where 3 is one past the top: a slot that
    // vm_GetType accepts but vm_PushValue cannot copy from.
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_PushValue(L, -3); }, {1, 2}), ERR_STACK);
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_PushValue(L, 3); }, {1, 2}), ERR_STACK);
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_RawSet(L, 1); }, {1, 2, 3}), ERR_STACK); // not a table
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_Concat(L, 3); }, {1}), ERR_STACK);       // too few values
}

TEST_F(ApiTest, TwentyFreeSlotsThenEnsureStack) {
    // A native function may push 20 values without asking for room. The next case pushes a 21st
    // and gets ERR_STACK.
    EXPECT_EQ(Native([](vmstateinfo *L) {
                  for (int i = 0; i < 20; i++) vm_PushNumber(L, i);
                  vm_SetTop(L, 0);
              }),
              0);
    EXPECT_EQ(Native([](vmstateinfo *L) {
                  for (int i = 0; i < 21; i++) vm_PushNumber(L, i);
              }),
              ERR_STACK);
    EXPECT_EQ(Native([](vmstateinfo *L) {
                  // A request that is too large is refused with 0 and raises nothing, so the body
                  // goes on. The limit lies between 2048, which is granted, and 2049.
                  EXPECT_EQ(vm_EnsureStack(L, 2049), 0);
                  // Stopping here on failure matters, since the 2048 pushes below would otherwise
                  // run without reserved room. ASSERT_EQ leaves only the lambda, not the whole
                  // test.
                  ASSERT_EQ(vm_EnsureStack(L, 2048), 1);
                  for (int i = 0; i < 2048; i++) vm_PushNumber(L, i);
                  EXPECT_EQ(vm_ToNumber(L, -1), 2047);
                  vm_SetTop(L, 0);
              }),
              0);
}

namespace {
// g_depth counts the calls that were entered, and g_refusedAt is the level of the first refused
// call, with 0 meaning none yet. Both are cleared before a run.
int g_depth, g_refusedAt;
// Calls itself through a protected call until the machine refuses one. The refusal is the only
// thing that ends the recursion, after which each level returns normally.
int NestedProtectedCall(vmstateinfo *L) {
    // The level is kept in a local because g_depth has already grown to the deepest level when the
    // inner call returns.
    int here = ++g_depth;
    vm_PushNativeClosure(L, NestedProtectedCall, 0);
    int rc = vm_ProtectedCall(L, 0, 0, 0);
    // When level 51 tries to start level 52 the call returns ERR_STACK, here is 51 and 52 is
    // recorded. The outer levels see status 0, because level 51 took the error as a return code
    // and ended normally.
    if (rc == ERR_STACK && g_refusedAt == 0) g_refusedAt = here + 1;
    return 0;
}
} // namespace

TEST_F(ApiTest, AtMost51ProtectedCallsRunNested) {
    g_depth = g_refusedAt = 0;
    vm_SetTop(L, 0);
    vm_PushNativeClosure(L, NestedProtectedCall, 0);
    // The outermost call succeeds although a call deep inside was refused, since that error does
    // not travel past the protected call that reports it.
    ASSERT_EQ(vm_ProtectedCall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_depth, 51);
    EXPECT_EQ(g_refusedAt, 52);
    // The count went back down: the same nesting works again.
    g_depth = g_refusedAt = 0;
    vm_PushNativeClosure(L, NestedProtectedCall, 0);
    ASSERT_EQ(vm_ProtectedCall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_depth, 51);
}

TEST_F(ApiTest, ConversionsAndComparisons) {
    ASSERT_EQ(Native(
                  [](vmstateinfo *L) {
                      // Arguments: nil, 0, "12", "abc"
                      EXPECT_EQ(vm_ToNumber(L, 1), 0);
                      // Nil passes as a number, in line with its conversion to 0 above, but it
                      // does not pass as a string.
                      EXPECT_EQ(vm_IsNumber(L, 1), 1);
                      EXPECT_EQ(vm_IsString(L, 1), 0);
                      EXPECT_EQ(vm_ToBoolean(L, 2), 1); // unlike the script's truth test
                      EXPECT_EQ(vm_ToBoolean(L, 1), 0);
                      EXPECT_EQ(vm_Equal(L, 1, 2), 0); // no nil/0 coercion here
                      EXPECT_EQ(vm_RawEqual(L, 2, 2), 1);
                      // Index 9 is past the top; the comparison answers 0 for it and does not
                      // raise.
                      EXPECT_EQ(vm_RawEqual(L, 2, 9), 0);
                      EXPECT_EQ(vm_ToNumber(L, 3), 12);
                      EXPECT_EQ(vm_IsNumber(L, 4), 0);
                      // Both operands are strings, so "12" is not taken as a number: the byte '1'
                      // (0x31) sorts before 'a' (0x61).
                      EXPECT_EQ(vm_LessThan(L, 3, 4, 0), 1); // "12" < "abc" byte-wise
                      // This changes slot 1 from nil to a string, so the checks that need nil at
                      // index 1 have to stand above it.
                      EXPECT_STREQ(vm_ToString(L, 1), "");
                      EXPECT_EQ(vm_GetType(L, 1), VMT_STRING); // converted in its slot
                      // Asking for the length converts as well: the number 0 in slot 2 becomes
                      // "0", one byte long. The checks that need a number there come earlier for
                      // that reason.
                      EXPECT_EQ(vm_GetStringLength(L, 2), 1u);
                      EXPECT_EQ(vm_GetType(L, 2), VMT_STRING);
                      vm_SetTop(L, 0);
                  },
                  {exec_test::kNil, 0, "12", "abc"}),
              0);
}

TEST_F(ApiTest, TablesMetatablesAndConcat) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  vm_PushNumber(L, 7);
                  vm_NewTable(L);
                  EXPECT_EQ(vm_SetMetatable(L, 1), 0); // a number: the table is popped all the same
                  EXPECT_EQ(vm_GetTop(L), 1);
                  vm_NewTable(L);                      // 2: t
                  EXPECT_EQ(vm_GetMetatable(L, 2), 0); // the default metatable counts as none
                  vm_NewTable(L);
                  vm_PushString(L, "__index");
                  vm_NewTable(L);
                  vm_PushString(L, "x");
                  vm_PushNumber(L, 42);
                  // Here -3 is the innermost table, below "x" and 42. The store pops both, so the
                  // same -3 on the next line is the metatable, with "__index" and the inner table
                  // above it.
                  vm_RawSet(L, -3);
                  vm_RawSet(L, -3);
                  EXPECT_EQ(vm_SetMetatable(L, 2), 1);
                  vm_PushString(L, "x");
                  // vm_GetTable follows __index and finds 42 in the inner table. The raw read of
                  // the same key below sees only the table's own fields and gives nil.
                  vm_GetTable(L, 2);
                  EXPECT_EQ(vm_ToNumber(L, -1), 42);
                  vm_PushString(L, "x");
                  vm_RawGet(L, 2);
                  EXPECT_EQ(vm_GetType(L, -1), VMT_NIL);
                  vm_SetTop(L, 0);
                  vm_Concat(L, 0);
                  EXPECT_STREQ(vm_ToString(L, -1), "");
                  vm_PushString(L, "a");
                  // Joining a single value leaves it where it is, so the stack holds the result of
                  // the empty concatenation and "a".
                  vm_Concat(L, 1);
                  EXPECT_EQ(vm_GetTop(L), 2);
                  vm_PushNumber(L, 1.5);
                  vm_PushNil(L);
                  // Takes "a", 1.5 and nil from the top. The number is written as text and nil
                  // adds nothing, which gives "a1.5".
                  vm_Concat(L, 3);
                  EXPECT_STREQ(vm_ToString(L, -1), "a1.5");
                  vm_SetTop(L, 0);
                  vm_PushNumber(L, 1);
                  vm_PushNativeClosure(L, RunBody, 1);
                  // A found upvalue is pushed on the stack, which moves the closure from -1 to -2
                  // for the next call. There is no second upvalue, so that call returns a null
                  // pointer. The closure itself is not called here.
                  EXPECT_STREQ(vm_GetUpvalue(L, -1, 1), "");
                  EXPECT_EQ(vm_GetUpvalue(L, -2, 2), nullptr);
                  vm_SetTop(L, 0);
              }),
              0);
}

// Reading a number from an array slot pushes nothing, skips metamethods and leaves the output alone
// unless the slot holds a number.
TEST_F(ApiTest, RawIndexedNumbersAreReadInPlace) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  vm_NewTable(L); // 1: {[0] = 2.5, [1] = "7", [3] = -4}, with an __index that answers 99
                  vm_PushNumber(L, 2.5);
                  vm_RawSetIndex(L, 1, 0);
                  vm_PushString(L, "7");
                  vm_RawSetIndex(L, 1, 1);
                  vm_PushNumber(L, -4);
                  vm_RawSetIndex(L, 1, 3);
                  vm_NewTable(L);
                  vm_PushString(L, "__index");
                  vm_NewTable(L);
                  vm_PushNumber(L, 99);
                  // Key 2 is missing from the outer table but holds 99 in the __index table, so a
                  // read that followed metamethods would show up in the row for key 2.
                  vm_RawSetIndex(L, -2, 2);
                  vm_RawSet(L, -3);
                  EXPECT_EQ(vm_SetMetatable(L, 1), 1);
                  // The rows cover a number at key 0, a string that looks like a number and is
                  // still not converted, a gap, a number behind the gap, and keys far outside the
                  // array. For the rows without a number the expected 123 is the untouched
                  // starting value of out.
                  struct row {
                      int key, type;
                      double value; // what *out holds afterwards (it starts at 123)
                  } rows[] = {{0, VMT_NUMBER, 2.5}, {1, VMT_STRING, 123}, {2, VMT_NIL, 123},
                              {3, VMT_NUMBER, -4},  {-1, VMT_NIL, 123},   {1000000, VMT_NIL, 123}};
                  const int top = vm_GetTop(L);
                  for (const row &r : rows) {
                      double out = 123;
                      EXPECT_EQ(vm_RawGetIndexNumber(L, 1, r.key, &out), r.type) << r.key;
                      EXPECT_EQ(out, r.value) << r.key;
                      EXPECT_EQ(vm_GetTop(L), top);
                  }
                  vm_SetTop(L, 0);
              }),
              0);
}

// Long results are written into the string's own block: the bytes, the order of the pieces and the
// identity with an equal existing string are those of the short path.
TEST_F(ApiTest, ConcatOfLongTextsKeepsOrderAndIdentity) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  const std::string a(3000, 'a'), b(2000, 'b');
                  const std::string want = a + "7" + b + "0.25" + a;
                  // The expected text, 3000 + 1 + 2000 + 4 + 3000 = 8005 bytes, exists in the
                  // machine before the concatenation, so joining the pieces has to find that
                  // string and not keep a second copy.
                  vm_PushString(L, want.c_str()); // 1: the text made before
                  vm_PushString(L, a.c_str());
                  vm_PushNumber(L, 7);
                  vm_PushString(L, b.c_str());
                  vm_PushNumber(L, 0.25);
                  vm_PushString(L, a.c_str());
                  vm_Concat(L, 5);
                  EXPECT_EQ(vm_GetTop(L), 2);
                  EXPECT_EQ(vm_GetStringLength(L, 2), want.size());
                  EXPECT_EQ(std::string(vm_ToString(L, 2)), want);
                  // Comparing the addresses of the bytes, not their contents, proves that both
                  // slots refer to the same string object.
                  EXPECT_EQ(static_cast<const void *>(vm_ToString(L, 1)), vm_ToString(L, 2)); // one object
                  // No string equal to b + a was made before, so this concatenation covers the
                  // case where a long result is new.
                  vm_PushString(L, b.c_str());
                  vm_PushString(L, a.c_str());
                  vm_Concat(L, 2);
                  EXPECT_EQ(std::string(vm_ToString(L, -1)), b + a);
                  vm_SetTop(L, 0);
              }),
              0);
}

// A run of strings and numbers is built in a local buffer while it fits and in the scratch buffer or
// its own block when it does not: a leading text of every length around the local buffer's size,
// followed by numbers of every kind, gives the same text either way.
TEST_F(ApiTest, ConcatOfMixedRunsAroundTheLocalBuffersSize) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  // As text these are 7, -123456789012, 0.1, -0, 4294967296, 1e+100 and 99. With a
                  // colon after each they add 44 bytes, so the whole text runs from 194 to 344
                  // bytes as lead goes from 150 to 300.
                  const double numbers[] = {7, -123456789012.0, 0.1, -0.0, 4294967296.0, 1e100, 99};
                  for (size_t lead = 150; lead <= 300; lead++) {
                      const std::string head(lead, 'h');
                      std::string want = head;
                      vm_PushString(L, head.c_str());
                      for (double n : numbers) {
                          char text[64];
                          // The expected text is made with %.14g, so this also pins the format in
                          // which the machine writes numbers, including the sign of -0.
                          snprintf(text, sizeof text, "%.14g", n);
                          want += text;
                          want += ":";
                          vm_PushNumber(L, n);
                          vm_PushString(L, ":");
                      }
                      vm_PushNil(L); // nil adds nothing
                      // The count is the head, a number and a colon for each of the 7 values, and
                      // the final nil: 2 + 2 * 7 = 16. That stays within the 20 slots a native
                      // function has without reserving more.
                      vm_Concat(L, 2 + 2 * int(std::size(numbers)));
                      ASSERT_EQ(vm_GetTop(L), 1) << lead;
                      // The string is built with its recorded length, so a wrong length fails here
                      // even if the bytes up to the terminator agree.
                      ASSERT_EQ(std::string(vm_ToString(L, 1), vm_GetStringLength(L, 1)), want) << lead;
                      vm_SetTop(L, 0);
                  }
              }),
              0);
}

TEST_F(ApiTest, NextWalksAndRefusesUnknownKeys) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  vm_NewTable(L);
                  // Stores 0, 10 and 20 under the keys 0, 1 and 2, so a complete walk visits 3
                  // pairs and sums to 30 whatever their order.
                  for (int i = 0; i < 3; i++) {
                      vm_PushNumber(L, i);
                      vm_PushNumber(L, 10 * i);
                      vm_RawSet(L, 1);
                  }
                  // Nil as the key starts the walk. Each step replaces the key on top with the
                  // next key and its value.
                  vm_PushNil(L);
                  double sum = 0;
                  int n = 0;
                  while (vm_Next(L, 1)) {
                      sum += vm_ToNumber(L, -1);
                      n++;
                      // Drops the value and leaves the key, which the next step needs. The key
                      // must stay as it is: a conversion such as vm_ToString changes the slot and
                      // could make it a key the table does not hold.
                      vm_SetTop(L, -2);
                  }
                  EXPECT_EQ(n, 3);
                  EXPECT_EQ(sum, 30);
                  // The last step takes the key away and pushes nothing, so only the table is
                  // left.
                  EXPECT_EQ(vm_GetTop(L), 1);
                  // A key that is not in the table gives the walk no place to go on from, so
                  // vm_Next raises and the body ends there with the expected code.
                  vm_PushString(L, "missing");
                  vm_Next(L, 1);
              }),
              ERR_INVNEXTKEY);
}

TEST_F(ApiTest, ArgumentChecksSetTheArgumentNumber) {
    // The second link receives the number of the offending argument. It is taken out again at the
    // end of the test.
    vm_SetErrorArgumentLinks(nullptr, [](int n) { g_lastErrorNumber = n; });
    g_lastErrorNumber = 0;
    ASSERT_EQ(Native(
                  [](vmstateinfo *L) {
                      EXPECT_EQ(vm_OptNumber(L, 5, 5), 5); // absent
                      // The default stands in only for an absent argument. An explicit nil is
                      // converted like other nils and gives 0, not 5.
                      EXPECT_EQ(vm_OptNumber(L, 1, 5), 0); // explicit nil
                      EXPECT_EQ(vm_OptNumber(L, 2, 5), 12);
                      // Conversion to an integer cuts toward zero, so -1.7 gives -1 and not -2.
                      EXPECT_EQ(vm_CheckInteger(L, 4), -1);
                      vm_CheckNumber(L, 5); // absent: raises with its index
                  },
                  {exec_test::kNil, "12", "abc", -1.7}),
              ERR_NUMEXPECTED);
    EXPECT_EQ(g_lastErrorNumber, 5);
    struct Case {
        Val arg;
        int type;
        int code;
    } cases[] = {
        {3.9, VMT_THREAD, ERR_UDEXPECTED},     {3.9, VMT_TABLE, ERR_TABEXPECTED},
        {3.9, VMT_FUNCTION, ERR_FUNCEXPECTED}, {3.9, VMT_STRING, ERR_STREXPECTED},
        {"x", VMT_NUMBER, ERR_NUMEXPECTED},
    };
    // Static, so that the captureless lambda below can read the type of the current row.
    static int s_type;
    for (const Case &c : cases) {
        s_type = c.type;
        // Clearing the number for each row shows that the link was called for this row, because
        // the expected 1 would otherwise remain from the row before.
        g_lastErrorNumber = 0;
        EXPECT_EQ(Native([](vmstateinfo *L) { vm_CheckType(L, 1, s_type); }, {c.arg}), c.code);
        EXPECT_EQ(g_lastErrorNumber, 1);
    }
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_CheckNumber(L, 2); }, {1, "abc"}), ERR_NUMEXPECTED);
    EXPECT_EQ(g_lastErrorNumber, 2);
    ASSERT_EQ(Native(
                  [](vmstateinfo *L) {
                      EXPECT_EQ(vm_CheckInteger(L, 1), -1);
                      EXPECT_EQ(vm_CheckInteger(L, 2), 3);
                      // 4294967295 does not fit a signed int. The conversion keeps its 32 bits,
                      // which read as unsigned give 0xFFFFFFFF again.
                      EXPECT_EQ(static_cast<unsigned>(vm_CheckInteger(L, 3)), 0xFFFFFFFFu);
                      // Starts at a value that none of the checks expect, so the length 0 is known
                      // to have been written.
                      size_t len = 99;
                      EXPECT_STREQ(vm_CheckString(L, 4, &len), "");
                      EXPECT_EQ(len, 0u);
                      // For an absent argument the default itself is returned, and the length is
                      // that of the default: 4 for "dflt".
                      EXPECT_STREQ(vm_OptString(L, 9, "dflt", &len), "dflt");
                      EXPECT_EQ(len, 4u);
                      vm_SetTop(L, 0);
                  },
                  {-1.7, 3.9, 4294967295.0, exec_test::kNil}),
              0);
    vm_SetErrorArgumentLinks(nullptr, nullptr);
}

TEST_F(ApiTest, FieldChecksNameTheField) {
    // The first link receives the field's name. Assigning it to a std::string copies the text, so
    // the check after the call does not depend on the pointer still being valid.
    vm_SetErrorArgumentLinks([](const char *s) { g_lastErrorString = s; }, nullptr);
    // The value checked is the one at the index; "width" only names it in the error report. "wide"
    // is not a number, so the check raises.
    EXPECT_EQ(Native([](vmstateinfo *L) { vm_CheckFieldNumber(L, 1, "width"); }, {"wide"}), ERR_NUMTABLEARG);
    EXPECT_EQ(g_lastErrorString, "width");
    EXPECT_EQ(Native([](vmstateinfo *L) {
                  vm_NewTable(L);
                  vm_CheckFieldString(L, -1, nullptr, "title");
              }),
              ERR_STRTABLEARG);
    EXPECT_EQ(g_lastErrorString, "title");
    ASSERT_EQ(Native(
                  [](vmstateinfo *L) {
                      int err = -1;
                      vm_NewTable(L);
                      // Unlike the field checks above, the callback readers do not raise. They
                      // return 0 or a null pointer and put the code in err, so the caller has to
                      // look at err to tell a failure from a real 0.
                      EXPECT_EQ(vm_GetCallbackNumber(L, -1, &err), 0);
                      EXPECT_EQ(err, ERR_NUMCALLBACK);
                      EXPECT_EQ(vm_GetCallbackString(L, -1, nullptr, &err), nullptr);
                      EXPECT_EQ(err, ERR_STRCALLBACK);
                      EXPECT_EQ(vm_GetCallbackNumber(L, 1, &err), 0); // nil counts as 0
                      // err still held ERR_STRCALLBACK from the read before, so a successful read
                      // has to clear it.
                      EXPECT_EQ(err, 0);
                      vm_SetTop(L, 0);
                  },
                  {Val()}),
              0);
    vm_SetErrorArgumentLinks(nullptr, nullptr);
}

TEST_F(ApiTest, ReferencesReuseReleasedKeys) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  vm_PushString(L, "a");
                  int r1 = vm_CreateRef(L, VM_REGISTRYINDEX);
                  // The registry of a fresh machine hands out 3 as its first reference. Creating a
                  // reference also takes the value off the stack.
                  EXPECT_EQ(r1, 3);
                  vm_PushString(L, "b");
                  EXPECT_EQ(vm_CreateRef(L, VM_REGISTRYINDEX), 4);
                  vm_ReleaseRef(L, VM_REGISTRYINDEX, r1);
                  vm_PushString(L, "c");
                  // The released key 3 is used again before a new key 5 would be taken. A
                  // reference kept after its release would therefore read "c", a value that
                  // belongs to someone else.
                  EXPECT_EQ(vm_CreateRef(L, VM_REGISTRYINDEX), 3);
                  vm_RawGetIndex(L, VM_REGISTRYINDEX, 3);
                  EXPECT_STREQ(vm_ToString(L, -1), "c");
                  vm_SetTop(L, 0);
                  vm_PushNil(L);
                  // Nil gets no key of its own but the fixed answer -1, and is popped all the
                  // same. Releasing -1 does nothing, so callers need not test for it.
                  EXPECT_EQ(vm_CreateRef(L, VM_REGISTRYINDEX), -1);
                  EXPECT_EQ(vm_GetTop(L), 0);
                  vm_ReleaseRef(L, VM_REGISTRYINDEX, -1); // ignored
              }),
              0);
}

TEST_F(ApiTest, RegistryKeysMetatablesAndSizes) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  EXPECT_STREQ(vm_GetRegistryString(L, "nothing"), "");
                  vm_SetRegistryNumber(L, "n", 12);
                  EXPECT_EQ(vm_GetRegistryNumber(L, "n"), 12);
                  // The number is stored as a number and turned into text when it is read as a
                  // string.
                  EXPECT_STREQ(vm_GetRegistryString(L, "n"), "12");
                  // Only the address of x is stored and compared; its value is not read.
                  int x;
                  vm_SetRegistryPointer(L, "p", &x);
                  EXPECT_EQ(vm_GetRegistryPointer(L, "p"), &x);
                  EXPECT_EQ(vm_GetTop(L), 0);

                  // The first call creates the table and returns 1, the second finds it and
                  // returns 0. Both push it, and the raw comparison confirms that it is the same
                  // table.
                  EXPECT_EQ(vm_NewMetatable(L, "File"), 1);
                  EXPECT_EQ(vm_NewMetatable(L, "File"), 0);
                  EXPECT_EQ(vm_RawEqual(L, -1, -2), 1);
                  vm_SetTop(L, 0);
                  vm_NewUserdata(L, 16);
                  vm_GetNamedMetatable(L, "File");
                  vm_SetMetatable(L, 1);
                  EXPECT_NE(vm_CheckUserdataType(L, 1, "File"), nullptr);
                  // A userdata of another type gives a null pointer and raises nothing, so the
                  // caller must check the result.
                  EXPECT_EQ(vm_CheckUserdataType(L, 1, "Dir"), nullptr);
                  vm_SetTop(L, 0);

                  vm_NewTable(L);
                  // -1 means that no size has been recorded, which is different from a recorded
                  // size of 0.
                  EXPECT_EQ(vm_GetRecordedTableSize(L, 1), -1);
                  for (int i = 1; i <= 3; i++) {
                      vm_PushNumber(L, i);
                      vm_RawSetIndex(L, 1, i);
                  }
                  EXPECT_EQ(vm_GetTableSize(L, 1), 3);
                  // A recorded size takes precedence over the contents: the three elements are
                  // still there, but the reported size is now 0.
                  vm_SetTableSize(L, 1, 0);
                  EXPECT_EQ(vm_GetTableSize(L, 1), 0);
                  vm_SetTop(L, 0);
              }),
              0);
}

TEST_F(ApiTest, StringBuilderMakesOneStringAndLeavesNothingElse) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  vmbufferinfo b;
                  vm_InitBuffer(L, &b);
                  // 3000 separate one-byte additions, then a single value of 5000 bytes, take the
                  // builder through both very small and very large pieces.
                  for (int i = 0; i < 3000; i++) vm_AddBufferBytes(&b, "x", 1);
                  vm_PushString(L, std::string(5000, 'y').c_str());
                  // Takes the value to add from the top of the stack, so the string has to be
                  // pushed directly before it.
                  vm_AddBufferValue(&b);
                  vm_PushString(L, "end");
                  vm_AddBufferValue(&b);
                  vm_PushBufferResult(&b);
                  EXPECT_EQ(vm_GetTop(L), 1);
                  EXPECT_EQ(vm_GetStringLength(L, 1), 8003u);
                  std::string s = vm_ToString(L, 1);
                  // Positions 2998 and 2999 are the last of the x bytes and 3000 is the first y,
                  // so "xxyy" shows that nothing was lost or reordered where the two pieces meet.
                  EXPECT_EQ(s.substr(2998, 4), "xxyy");
                  EXPECT_EQ(s.substr(8000), "end");
                  vm_SetTop(L, 0);
              }),
              0);
}

namespace {
int g_first, g_second;
// The comma expression counts the call and then yields 0, the number of results returned to the
// script.
int First(vmstateinfo *) { return ++g_first, 0; }
int Second(vmstateinfo *) { return ++g_second, 0; }
} // namespace

TEST_F(ApiTest, RegistrationIsCaseInsensitive) {
    // The first two names differ only in case and so compete for one global. The row with a null
    // function registers nothing, and the row with a null name ends the table.
    static const commandinfo commands[] = {
        {"DrawThing", First}, {"drawthing", Second}, {"NoFunc", nullptr}, {nullptr, nullptr}};
    static const constantinfo constants[] = {
        {"CRANE", nullptr, 3}, {"KS_WINDOWS", nullptr, 1}, {"NAME", "text", 0}, {nullptr, nullptr, 0}};
    // Static, because the lambda cannot capture and the constant table below keeps only a pointer
    // to these characters.
    static const std::string longName = std::string(200, 'Q');
    static const constantinfo longConstant[] = {{longName.c_str(), nullptr, 9}, {nullptr, nullptr, 0}};
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  EXPECT_EQ(vm_FindLabel(L, "start"), -1);
                  // Puts the globals table on top as the place to register into, since no library
                  // name is given. It is still there after the call.
                  vm_PushValue(L, VM_GLOBALSINDEX);
                  EXPECT_EQ(vm_RegisterLibrary(L, nullptr, commands, 0), 1);
                  EXPECT_EQ(vm_GetTop(L), 1);
                  static const commandinfo empty[] = {{"x", nullptr}, {nullptr, nullptr}};
                  EXPECT_EQ(vm_RegisterLibrary(L, nullptr, empty, 0), 0);
                  vm_SetTop(L, 0);
                  vm_RegisterConstants(L, constants, 0);
                  vm_RegisterConstants(L, longConstant, 1);
                  double n = 0;
                  // Starts as a text, so that the null pointer expected for a numeric constant is
                  // known to have been written.
                  const char *s = "unset";
                  for (const char *name : {"crane", "Crane", "CRANE"}) {
                      EXPECT_EQ(vm_FindConstant(L, name, &s, &n), 1) << name;
                      EXPECT_EQ(n, 3);
                      EXPECT_EQ(s, nullptr);
                  }
                  EXPECT_EQ(vm_FindConstant(L, "name", &s, &n), 1);
                  EXPECT_STREQ(s, "text");
                  // The name was registered with 200 characters but is found under its first 127
                  // in lower case, so names are cut to that length. Two names that agree in the
                  // first 127 characters would be one constant.
                  EXPECT_EQ(vm_FindConstant(L, std::string(127, 'q').c_str(), &s, &n), 1);
                  EXPECT_EQ(n, 9);
                  EXPECT_EQ(vm_FindConstant(L, "ks_windows", &s, &n), 1);
                  // Takes out KS_WINDOWS, while the ordinary constant CRANE stays.
                  vm_RemovePlatformConstants(L);
                  EXPECT_EQ(vm_FindConstant(L, "ks_windows", &s, &n), 0);
                  EXPECT_EQ(vm_FindConstant(L, "crane", &s, &n), 1);
                  EXPECT_EQ(vm_GetTop(L), 0);
              }),
              0);
    // The one global holds the second row's function.
    g_first = g_second = 0;
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"drawthing\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n"), 0);
    EXPECT_EQ(g_first, 0);
    EXPECT_EQ(g_second, 1);
}

// ---- debug interface ----

namespace {
std::string g_name, g_kind, g_what, g_source;
int g_line;
// Level 0 is this function itself, where "n" asks for the name the caller used. Level 1 is the
// caller, where "Sl" asks for its source and current line. It returns nothing to the script and
// leaves its findings in the globals above.
int Probe(vmstateinfo *L) {
    vmdebuginfo ar{};
    if (vm_GetStack(L, 0, &ar) && vm_GetInfo(L, "n", &ar)) {
        // The name can be a null pointer, which must not be assigned to a std::string.
        g_name = ar.name ? ar.name : "(null)";
        g_kind = ar.namewhat;
    }
    vmdebuginfo caller{};
    if (vm_GetStack(L, 1, &caller) && vm_GetInfo(L, "Sl", &caller)) {
        g_what = caller.what;
        g_source = caller.short_src;
        g_line = caller.currentline;
    }
    return 0;
}
} // namespace

namespace {
int g_sourceCalls;
// A source that yields its table only when asked. The table is static, so the pointer stays valid
// after the return, and the counter shows when and how often the machine asks.
const constantinfo *LateTable() {
    static const constantinfo table[] = {{"X", nullptr, 2}, {"Y", "late", 0}, {nullptr, nullptr, 0}};
    ++g_sourceCalls;
    return table;
}
} // namespace

// Static tables wait until the first look-up, and are then entered as if they had been registered
// at once: a later registration of any kind overrides an earlier one, and the removal of the platform
// constants applies to what came before it only.
TEST_F(ApiTest, StaticConstantTablesKeepTheOrderOfRegistration) {
    g_sourceCalls = 0;
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  // Static tables are read after the registering call has returned, so they must
                  // outlive it. The table named copied can be an ordinary local because
                  // vm_RegisterConstants enters it at once.
                  static const constantinfo first[] = {{"X", nullptr, 1},
                                                       {"KS_WINDOWS", nullptr, 1},
                                                       {"Z", "first", 0},
                                                       {nullptr, nullptr, 0}};
                  static const constantinfo last[] = {{"KS_WINDOWS", nullptr, 5}, {nullptr, nullptr, 0}};
                  const constantinfo copied[] = {{"Y", nullptr, 3}, {nullptr, nullptr, 0}};
                  vm_RegisterStaticConstants(L, first);
                  vm_RegisterConstantSource(L, LateTable);
                  // The removal takes its place in the order of the waiting tables: it covers
                  // KS_WINDOWS from the first table, but not the one registered later with the
                  // value 5.
                  vm_RemovePlatformConstants(L);
                  EXPECT_EQ(g_sourceCalls, 0);
                  vm_RegisterConstants(L, copied, 0); // enters the waiting tables first
                  EXPECT_EQ(g_sourceCalls, 1);
                  vm_RegisterStaticConstants(L, last);
                  double n = 0;
                  const char *s = nullptr;
                  EXPECT_EQ(vm_FindConstant(L, "x", &s, &n), 1);
                  // X was 1 in the first table and 2 in the later source, so the later one wins.
                  EXPECT_EQ(n, 2);
                  EXPECT_EQ(vm_FindConstant(L, "y", &s, &n), 1);
                  // Y was the text "late" and is now the number 3. The override replaces the kind
                  // as well as the value, so no text may remain.
                  EXPECT_EQ(s, nullptr);
                  EXPECT_EQ(n, 3);
                  EXPECT_EQ(vm_FindConstant(L, "z", &s, &n), 1);
                  EXPECT_STREQ(s, "first");
                  EXPECT_EQ(vm_FindConstant(L, "KS_WINDOWS", &s, &n), 1);
                  EXPECT_EQ(n, 5);
                  EXPECT_EQ(vm_GetTop(L), 0);
                  // A removal while tables wait removes what they hold.
                  static const constantinfo platform[] = {{"KS_AMIGA", nullptr, 1}, {nullptr, nullptr, 0}};
                  vm_RegisterStaticConstants(L, platform);
                  vm_RemovePlatformConstants(L);
                  EXPECT_EQ(vm_FindConstant(L, "ks_amiga", &s, &n), 0);
                  // This entry, with the value 5, was already looked up, so the removal reaches
                  // constants that have been entered as well as those still waiting.
                  EXPECT_EQ(vm_FindConstant(L, "ks_windows", &s, &n), 0);
                  EXPECT_EQ(vm_FindConstant(L, "x", &s, &n), 1);
              }),
              0);
    // Several look-ups and registrations later the count is still 1, so a source is asked once and
    // its table is not entered again.
    EXPECT_EQ(g_sourceCalls, 1);
}

// More static tables than the waiting record holds are all found, in order.
TEST_F(ApiTest, ManyStaticConstantTablesAreAllEntered) {
    ASSERT_EQ(Native([](vmstateinfo *L) {
                  // Both vectors are static and get their full size at once. The rows point into
                  // the strings, and a vector that grew would move them and leave those pointers
                  // dangling before the tables are read.
                  static std::vector<std::array<constantinfo, 3>> tables(40);
                  static std::vector<std::string> names(40);
                  for (size_t i = 0; i < tables.size(); i++) {
                      names[i] = "C" + std::to_string(i);
                      tables[i] = {{{names[i].c_str(), nullptr, double(i)},
                                    {"LAST", nullptr, double(i)},
                                    {nullptr, nullptr, 0}}};
                      vm_RegisterStaticConstants(L, tables[i].data());
                  }
                  double n = -1;
                  for (size_t i = 0; i < tables.size(); i++) {
                      EXPECT_EQ(vm_FindConstant(L, names[i].c_str(), nullptr, &n), 1) << i;
                      EXPECT_EQ(n, double(i));
                  }
                  // Each table defines LAST with its own number. The result 39, from the last of
                  // the 40 tables, shows that they were entered in the order of registration.
                  EXPECT_EQ(vm_FindConstant(L, "last", nullptr, &n), 1);
                  EXPECT_EQ(n, 39);
              }),
              0);
}

TEST_F(ApiTest, CalledFunctionsAreNamedByHowTheScriptReachedThem) {
    // The three programs reach this same function, so the expected names differ only by the way
    // the call is written: from a global, through the local helper that holds it, and as the
    // method "go" of a table.
    SetGlobalNative("probe", Probe);
    struct Case {
        const char *program;
        const char *name;
        const char *kind;
    } cases[] = {
        {".function main\n.line 4\n  GETGLOBAL r0 \"probe\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n", "probe",
         "global"},
        {".function main\n.local helper 1 4\n  GETGLOBAL r0 \"probe\"\n  MOVE r0 r0\n  CALL r0 1 1\n  RETURN "
         "r0 1\n.end\n",
         "helper", "local"},
        {".function main\n  NEWTABLE r1 0 0\n  GETGLOBAL r2 \"probe\"\n  SETINDEX r1 \"go\" r2\n  METHOD r2 "
         "r1 \"go\"\n"
         "  CALL r2 2 1\n  RETURN r2 1\n.end\n",
         "go", "method"},
    };
    for (const Case &c : cases) {
        // Clears what the previous program left, so a probe that found no name cannot pass with an
        // old one.
        g_name = g_kind = "";
        ASSERT_EQ(Run(c.program), 0) << c.program;
        EXPECT_EQ(g_name, c.name) << c.program;
        EXPECT_EQ(g_kind, c.kind) << c.program;
        EXPECT_EQ(g_what, "main");
    }
}

TEST_F(ApiTest, ALostTailCallIsItsOwnLevel) {
    SetGlobalNative("probe", Probe);
    // inner looks up "probe" by name when it runs, so putting another function in that global
    // later is enough and inner need not be defined again.
    DefineGlobalProgram("inner",
                        ".function inner\n  GETGLOBAL r0 \"probe\"\n  CALL r0 1 1\n  RETURN r0 1\n.end\n");
    g_what = "";
    // The tail call gives up the frame of main, so inner runs in its place and main can no longer
    // be seen as a caller.
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"inner\"\n  TAILCALL r0 1 0\n  RETURN r0 0\n.end\n"), 0);
    // Level 1 seen from the probe is inner (a main chunk); level 2 would be the lost tail call.
    EXPECT_EQ(g_what, "main");
    static std::string s_tailWhat, s_tailSource;
    static int s_tailLine;
    // Replaces the probe with one that looks at level 2. Level 0 is the probe and level 1 is
    // inner, so level 2 is where main would have been.
    SetGlobalNative("probe", [](vmstateinfo *L) {
        vmdebuginfo ar{};
        if (vm_GetStack(L, 2, &ar) && vm_GetInfo(L, "Sl", &ar)) {
            s_tailWhat = ar.what;
            s_tailSource = ar.source;
            s_tailLine = ar.currentline;
        }
        return 0;
    });
    ASSERT_EQ(Run(".function main\n  GETGLOBAL r0 \"inner\"\n  TAILCALL r0 1 0\n  RETURN r0 0\n.end\n"), 0);
    EXPECT_EQ(s_tailWhat, "tail");
    EXPECT_EQ(s_tailSource, "=(tail call)");
    // The lost call has no code position left to report, so its line is -1.
    EXPECT_EQ(s_tailLine, -1);
}

// Needs no machine, so it does without the fixture. The first character picks the form: '=' gives
// the rest as it is, '@' marks a file name, and other sources are quoted and cut at the first line
// break.
TEST(ChunkId, ShortSourcesForMessages) {
    struct Case {
        std::string source;
        std::string expected;
    } cases[] = {
        {"=[C]", "[C]"},
        {"=(tail call)", "(tail call)"},
        {"@main.kss", "main.kss"},
        {"@" + std::string(60, 'a') + "tail.kss", "..." + std::string(44, 'a') + "tail.kss"},
        {"x = 1", "[string \"x = 1\"]"},
        {"line1\nline2", "[string \"line1...\"]"},
        {std::string(50, 'b'), "[string \"" + std::string(43, 'b') + "...\"]"},
    };
    for (const Case &c : cases) {
        // The 60 bytes set the cuts in the table. The long file name keeps its end, 44 + 8
        // characters after "...", 55 in all. The long text keeps its start: 9 + 43 + 3 + 2 = 57
        // characters. Both leave room for the terminator.
        char out[60];
        vm_MakeChunkId(out, c.source.c_str(), sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << c.source;
    }
}
