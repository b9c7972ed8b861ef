// Raising an error unwinds to the innermost protected run, through C frames, running destructors.
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

extern "C" int ks_test_c_calls_back(void (*callback)(void *), void *arg);
extern "C" int ks_test_c_raises(vmstateinfo *L, int code);

namespace {
// Counts destructor runs through a pointer, because the count has to outlive the frame that an
// error unwinds.
struct Guard {
    int *count;
    ~Guard() { ++*count; }
};

// The callbacks capture nothing, so this reaches them through the void pointer. It lives in the
// test's own frame, outside the protected run, and can still be read after the error.
struct Ctx {
    vmstateinfo *L;
    int destroyed = 0;
    bool after = false;
};
} // namespace

TEST(Unwind, RaiseFromCFrameReachesTheProtectedRun) {
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    Ctx ctx{L};
    int rc = vm_RunProtected(
        L,
        [](vmstateinfo *L, void *d) {
            auto *c = static_cast<Ctx *>(d);
            Guard g{&c->destroyed};
            ks_test_c_raises(L, ERR_STACK);
            // Runs only if the raise returns, so a flag that is still false shows that control
            // left at the call above.
            c->after = true;
        },
        &ctx);
    EXPECT_EQ(rc, ERR_STACK);
    EXPECT_EQ(ctx.destroyed, 1);
    EXPECT_FALSE(ctx.after);
    vm_CloseState(L);
}

TEST(Unwind, RaiseInsideCallbackPassesThroughCFrame) {
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    Ctx ctx{L};
    int rc = vm_RunProtected(
        L,
        [](vmstateinfo *, void *d) {
            auto *c = static_cast<Ctx *>(d);
            Guard outer{&c->destroyed};
            ks_test_c_calls_back(
                [](void *d2) {
                    auto *c2 = static_cast<Ctx *>(d2);
                    Guard inner{&c2->destroyed};
                    vm_RaiseError(c2->L, ERR_MEM);
                },
                c);
            c->after = true;
        },
        &ctx);
    EXPECT_EQ(rc, ERR_MEM);
    // One guard sits on each side of the C helper, so a count of 2 shows that unwinding went on
    // past the C frame into the outer lambda.
    EXPECT_EQ(ctx.destroyed, 2);
    EXPECT_FALSE(ctx.after);
    vm_CloseState(L);
}

TEST(Unwind, NestedProtectedRunsCatchTheirOwnErrorsAndRestoreTheCurrentState) {
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    // Null before the run and L inside it differ, so the check at the end can tell a restored
    // state from one left at L.
    vm_SetCurrentState(nullptr);
    int inner = -1;
    int rc = vm_RunProtected(
        L,
        [](vmstateinfo *L, void *d) {
            EXPECT_EQ(vm_GetCurrentState(), L);
            *static_cast<int *>(d) = vm_RunProtected(
                L, [](vmstateinfo *L, void *) { vm_Throw(L, ERR_TABLEINDEX); }, nullptr);
            // The inner run puts back what it found, which is L here and not the outer run's null.
            EXPECT_EQ(vm_GetCurrentState(), L);
            EXPECT_EQ(vm_ErrorFlag, 0); // cleared once the error was caught
        },
        &inner);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(inner, ERR_TABLEINDEX);
    EXPECT_EQ(vm_GetCurrentState(), nullptr);
    EXPECT_EQ(L->errorJmp, nullptr);
    vm_CloseState(L);
}

TEST(Unwind, ErrorWithoutProtectedRunEndsTheProcessWithStatus1) {
    // The statement runs in a child process, so the exit does not end the test program.
    EXPECT_EXIT(
        {
            vmstateinfo *L = vm_OpenState();
            vm_Throw(L, ERR_STACK);
        },
        ::testing::ExitedWithCode(1), "");
}
