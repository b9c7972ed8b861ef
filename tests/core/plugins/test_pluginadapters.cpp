// The IPC adapter that a plugin sets while it initialises: when SetIPCAdapter accepts it (the
// capability, the start-up phase, a locked adapter before it), and how CreatePort and SendMessage
// reach its entry points, here functions of the test standing in a descriptor's slots.
#include "core/events/eventlib_base.h"
#include "core/events/ipcports.h"
#include "core/plugins/pluginadapters.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the adapter's entry points saw.
std::vector<std::string> g_calls;
int g_port;

void *CreateIPCPort(const char *name, uint32_t flags) {
    g_calls.push_back("create " + std::string(name) + " " + std::to_string(flags));
    return std::strcmp(name, "refused") == 0 ? nullptr : &g_port;
}

void FreeIPCPort(void *port) { g_calls.push_back(port == &g_port ? "free" : "free?"); }

int SendIPCMessage(const char *port, char *text, uint32_t size, uint32_t flags) {
    text[size - 1] = 0; // the whole buffer belongs to the adapter
    g_calls.push_back("send " + std::string(port) + " " + std::to_string(size) + " " + std::to_string(flags) +
                      " [" + text + "]");
    return std::strcmp(port, "nobody") != 0;
}

std::unique_ptr<plugindescinfo> Adapter(uint32_t capabilities, uint32_t callkind = 0) {
    auto d = std::make_unique<plugindescinfo>();
    std::memset(d.get(), 0, sizeof *d);
    d->capabilities = capabilities;
    d->callkind = callkind;
    d->CreateIPCPort = reinterpret_cast<void *>(CreateIPCPort);
    d->FreeIPCPort = reinterpret_cast<void *>(FreeIPCPort);
    d->SendIPCMessage = reinterpret_cast<void *>(SendIPCMessage);
    return d;
}

class IPCAdapterTest : public EventLibraryTest {
protected:
    void SetUp() override {
        EventLibraryTest::SetUp();
        g_calls.clear();
    }
    void TearDown() override {
        SetAdapterPhase(0);
        for (auto &d : plugins) ForgetPluginAdapter(d.get());
        EventLibraryTest::TearDown();
    }
    plugindescinfo *Plugin(uint32_t capabilities, uint32_t callkind = 0) {
        plugins.push_back(Adapter(capabilities, callkind));
        return plugins.back().get();
    }
    int CreatePort(const char *name) {
        return Call("createport", [name](vmstateinfo *S) { vm_PushString(S, name); });
    }
    int Send(const char *port, std::vector<const char *> words) {
        return Call("sendmessage", [&](vmstateinfo *S) {
            vm_PushString(S, port);
            for (const char *w : words) vm_PushString(S, w);
        });
    }
    std::vector<std::unique_ptr<plugindescinfo>> plugins;
};

TEST_F(IPCAdapterTest, OnlyAnIPCPluginWhileStartUpLoadsPluginsAndNoLockedOneBefore) {
    EXPECT_EQ(SetIPCAdapter(Plugin(PLUGINCAPS_IPCADAPTER), 0), ERR_SETADAPTER); // outside the phase
    SetAdapterPhase(1);
    EXPECT_EQ(SetIPCAdapter(Plugin(PLUGINCAPS_TIMERADAPTER), 0), ERR_WRONGUSAGE);
    EXPECT_EQ(SetIPCAdapter(nullptr, 0), ERR_WRONGUSAGE);
    plugindescinfo *first = Plugin(PLUGINCAPS_IPCADAPTER);
    ASSERT_EQ(SetIPCAdapter(first, 0), 0);
    plugindescinfo *locked = Plugin(PLUGINCAPS_IPCADAPTER | PLUGINCAPS_LIBRARY);
    ASSERT_EQ(SetIPCAdapter(locked, 1), 0); // an unlocked adapter gives way
    EXPECT_EQ(locked->ipcflags, 1u);
    EXPECT_EQ(SetIPCAdapter(Plugin(PLUGINCAPS_IPCADAPTER), 0), ERR_SETADAPTER);
    // The locked one stays; once it is gone the slot is free again.
    ForgetPluginAdapter(locked);
    EXPECT_EQ(GetIPCAdapterSlot(), nullptr);
    EXPECT_EQ(SetIPCAdapter(first, 0), 0);
}

TEST_F(IPCAdapterTest, PortsAndMessagesReachTheAdapter) {
    SetAdapterPhase(1);
    ASSERT_EQ(SetIPCAdapter(Plugin(PLUGINCAPS_IPCADAPTER), 0), 0);
    SetAdapterPhase(0);
    EXPECT_EQ(CreatePort("first"), 0);
    EXPECT_EQ(CreatePort("second"), 0); // frees the first
    EXPECT_EQ(CreatePort("refused"), ERR_CREATEPORT);
    EXPECT_EQ(Send("peer", {"open", "a b", ""}), 0);
    EXPECT_EQ(Send("peer", {"quit"}), 0);
    EXPECT_EQ(Send("nobody", {"x"}), ERR_SENDMESSAGE);
    EXPECT_EQ(Send("peer", {"a b"}), ERR_WRONGUSAGE);
    EXPECT_EQ(CreatePort("last"), 0);
    FreeEventLibrary(L); // shutdown frees the open port
    const std::vector<std::string> expected = {"create first 0", "free", "create second 0", "free",
                                               "create refused 0",
                                               // buffer: the command's length + 5, each argument's length + 4
                                               "send peer 20 0 [open \"a b\" \"\"]", "send peer 9 0 [quit]",
                                               "send nobody 6 0 [x]", "create last 0", "free"};
    EXPECT_EQ(g_calls, expected);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitEventLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
}

// The foreign-call gate calls nothing here: every call answers 0, so ports fail as refused.
TEST_F(IPCAdapterTest, AForeignConventionAdapterIsNeverCalledDirectly) {
    SetAdapterPhase(1);
    ASSERT_EQ(SetIPCAdapter(Plugin(PLUGINCAPS_IPCADAPTER, PLUGIN_CALLKIND_FOREIGN), 0), 0);
    EXPECT_EQ(CreatePort("port"), ERR_CREATEPORT);
    EXPECT_EQ(Send("peer", {"open"}), ERR_SENDMESSAGE);
    EXPECT_TRUE(g_calls.empty());
}

// Without an adapter the platform answers: no ports on this desktop.
TEST_F(IPCAdapterTest, WithoutAnAdapterThePlatformHasNoPorts) {
    EXPECT_EQ(CreatePort(std::string(127, 'p').c_str()), ERR_CREATEPORT);
    EXPECT_EQ(CreatePort(std::string(128, 'p').c_str()), ERR_WRONGUSAGE);
    EXPECT_EQ(Send("peer", {"open", "x"}), ERR_FINDPORT);
    EXPECT_STREQ(GetErrorString(), "peer");
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
