// The main-loop wake-up with and without a display adapter's link: the adapter's turn replaces the
// pump's wake-up, a link that wakes again is not re-entered, and removing the link waits for a call
// that another thread is making.
#include "platform/os/ksos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> g_pumpWakes, g_adapterTurns;

void PumpWake() { g_pumpWakes++; }
int AdapterTakes() { return ++g_adapterTurns, 1; }
int NoAdapter() { return ++g_adapterTurns, 0; }
int WakesAgain() {
    g_adapterTurns++;
    ksos_WakeMainLoop();
    return 1;
}

class WakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pumpWakes = g_adapterTurns = 0;
        ksos_SetWakeMainLoopHandler(PumpWake);
    }
    void TearDown() override {
        ksos_SetAdapterWakeLink(nullptr);
        ksos_SetWakeMainLoopHandler(nullptr);
    }
};

TEST_F(WakeTest, TheAdaptersTurnReplacesThePumpsWakeUp) {
    struct Case {
        const char *name;
        ksos_adapterwakefunc link;
        int turns, pumpwakes;
    } cases[] = {
        {"no adapter", nullptr, 0, 1},
        {"adapter", AdapterTakes, 1, 0},
        {"link without an adapter", NoAdapter, 1, 1},
        {"adapter that wakes again", WakesAgain, 1, 0},
    };
    for (const Case &c : cases) {
        g_pumpWakes = g_adapterTurns = 0;
        ksos_SetAdapterWakeLink(c.link);
        ksos_WakeMainLoop();
        EXPECT_EQ(g_adapterTurns, c.turns) << c.name;
        EXPECT_EQ(g_pumpWakes, c.pumpwakes) << c.name;
    }
}

// A link that holds on until released, so that the test can remove it while another thread is inside.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_entered = false, g_released = false;

int HoldingLink() {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_entered = true;
    g_changed.notify_all();
    g_changed.wait(lock, [] { return g_released; });
    return 1;
}

TEST_F(WakeTest, RemovingTheLinkWaitsForACallInProgress) {
    ksos_SetAdapterWakeLink(HoldingLink);
    std::thread waker(ksos_WakeMainLoop);
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        g_changed.wait(lock, [] { return g_entered; });
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ksos_SetAdapterWakeLink(nullptr);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_released = true;
    }
    g_changed.notify_all();
    waker.join();
    remover.join();
    EXPECT_TRUE(removed);
    // Once removed, the pump is woken again.
    ksos_WakeMainLoop();
    EXPECT_EQ(g_pumpWakes, 1);
}

} // namespace
