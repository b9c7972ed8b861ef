// api_RuntimeTags' flags and readings: the quit flag and its reset, the event loop of CheckEvent,
// the script's error handler, the graphics library's frame-rate limit and the backing scale. Each
// tag counts as handled only when it did its work.
#include "core/errors/scriptpos.h"
#include "core/events/eventloop.h"
#include "core/plugins/pluginapi.h"
#include "core/vmstate_fixture.h"
#include "vm/vm_links.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class RuntimeTags : public VmStateTest {
protected:
    void TearDown() override {
        vm_SetUserAbort(0);
        SetNoEventLoop(0);
        vm_SetErrorHandlerSuppressed(0);
        SetPluginFrameLimitReader(nullptr);
        VmStateTest::TearDown();
    }
    static int Tags(uint32_t tag, uint64_t value) {
        plugintaginfo tags[] = {{tag, 0, value}, {0, 0, 0}};
        return GetPluginSysBase()->api_RuntimeTags(tags);
    }
    template <typename T>
    static uint64_t Address(T *p) {
        return uint64_t(uintptr_t(p));
    }
};

struct flagcase {
    const char *name;
    uint32_t on, off; // the tag and value that set the flag, and those that clear it
    uint64_t onvalue, offvalue;
    int (*read)();
};

class RuntimeTagFlags : public RuntimeTags, public ::testing::WithParamInterface<flagcase> {};

TEST_P(RuntimeTagFlags, SetAndClear) {
    const flagcase &c = GetParam();
    ASSERT_EQ(c.read(), 0);
    EXPECT_EQ(Tags(c.on, c.onvalue), 1);
    EXPECT_NE(c.read(), 0);
    EXPECT_EQ(Tags(c.off, c.offvalue), 1);
    EXPECT_EQ(c.read(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RuntimeTagFlags,
    ::testing::Values(flagcase{"QuitFlagAndItsReset", 38, 40, 1, 0, [] { return vm_GetUserAbort(); }},
                      flagcase{"CheckEventWithoutTheLoop", 39, 39, 1, 0, [] { return IsNoEventLoop(); }},
                      flagcase{"ErrorHandlerKeptFromBeingCalled", 43, 43, 1, 0,
                               [] { return vm_GetErrorHandlerSuppressed(); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RuntimeTags, ResetAlsoForgetsTheCurrentFunction) {
    std::strcpy(CurrentScriptPosition().function, "Somewhere");
    EXPECT_EQ(Tags(40, 0), 1);
    EXPECT_STREQ(CurrentScriptPosition().function, "----");
}

TEST_F(RuntimeTags, FrameLimitAndBackingScale) {
    uint32_t limit = 0;
    EXPECT_EQ(Tags(35, Address(&limit)), 0) << "no graphics library: nothing to read";
    SetPluginFrameLimitReader([]() -> uint32_t { return 25; });
    EXPECT_EQ(Tags(35, Address(&limit)), 1);
    EXPECT_EQ(limit, 25u);
    EXPECT_EQ(Tags(35, 0), 0) << "nowhere to store it";

    double scale = 0, expected = 0;
    ksos_GetBackingScale(&expected);
    EXPECT_EQ(Tags(46, Address(&scale)), 1);
    EXPECT_EQ(scale, expected);
    EXPECT_GT(scale, 0.0);
    EXPECT_EQ(Tags(46, 0), 0);
}

} // namespace
