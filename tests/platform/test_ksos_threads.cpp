// Threads with the start handshake, recursive mutexes and signals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/ksos_linux.h"
#include "platform/os/ksos.h"

namespace {

// Drives the ksos thread, mutex and signal calls and checks what another thread can see of them.
// ProbeEntry runs on the created thread and leaves its progress in a ThreadProbe on the test's
// stack, so a test must join the thread before the probe goes out of scope. The counters and flags
// that change while both threads run are atomics; the plain fields are written before the thread
// starts or before it reports its start. The signal tests share a fixture that holds one mutex and
// one signal.
struct ThreadProbe {
    int32_t setupresult = 0; // what the thread's set-up reports
    void *seenuserdata = nullptr;
    std::atomic<int> loops{0};
    std::atomic<bool> waitingforexit{false};
    std::atomic<bool> exited{false};
};

// Reports its set-up result; when that is 0 it works until stopped and waits for exit permission.
void *ProbeEntry(void *arg) {
    osthreadinfo *thread = ksos_GetThreadFromArg(arg);
    auto *probe = static_cast<ThreadProbe *>(ksos_GetThreadUserData(thread));
    probe->seenuserdata = probe;
    if (probe->setupresult != 0) {
        // This path neither signals a start nor waits for exit permission: CreateThread gives null
        // here, so the test has no handle with which to grant it.
        ksos_ReportThreadError(thread, probe->setupresult);
        probe->exited = true;
        return nullptr;
    }
    // The user data was recorded before this call, which is why the creator may read the plain
    // pointer once CreateThread has returned.
    ksos_SignalThreadStarted(thread);
    while (!ksos_ThreadStopRequested(thread)) {
        probe->loops++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set ahead of the wait, so a test can tell "left the loop" from "was allowed to exit".
    probe->waitingforexit = true;
    ksos_WaitThreadExit(thread);
    probe->exited = true;
    return nullptr;
}

} // namespace

TEST(KsosThread, FailedSetupJoinsAndGivesNull) {
    ThreadProbe probe;
    probe.setupresult = 3;
    EXPECT_EQ(ksos_CreateThread("probe", ProbeEntry, &probe, 0, 0, 0), nullptr);
    // CreateThread joined the thread before returning, so its last write is visible.
    EXPECT_TRUE(probe.exited);
}

// Default attributes and a real-time request (refused to ordinary users) both give a running thread.
TEST(KsosThread, StartsRunsStopsAndJoins) {
    // 1000 lies above Linux's highest real-time priority, 99, and must still give a running
    // thread.
    for (int32_t priority : {0, 50, 1000}) {
        SCOPED_TRACE(testing::Message() << "priority " << priority);
        ThreadProbe probe;
        osthreadinfo *thread = ksos_CreateThread("probe", ProbeEntry, &probe, 0, 0, priority);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(probe.seenuserdata, &probe); // set-up ran before CreateThread returned
        while (probe.loops == 0) std::this_thread::yield();
        EXPECT_FALSE(probe.exited);
        ksos_SignalThreadStop(thread);
        ksos_JoinThread(thread);
        EXPECT_TRUE(probe.waitingforexit);
        EXPECT_TRUE(probe.exited);
    }
}

TEST(KsosThread, ThreadWaitsForExitPermission) {
    ThreadProbe probe;
    osthreadinfo *thread = ksos_CreateThread("probe", ProbeEntry, &probe, 0, 0, 0);
    ASSERT_NE(thread, nullptr);
    ksos_SignalThreadStop(thread);
    while (!probe.waitingforexit) std::this_thread::yield();
    // Without permission the thread must stay in ksos_WaitThreadExit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(probe.exited);
    ksos_JoinThread(thread);
    EXPECT_TRUE(probe.exited);
}

TEST(KsosMutex, RecursiveLockHeldUntilLastUnlock) {
    osmutexinfo *mutex = ksos_AllocMutex();
    ASSERT_NE(mutex, nullptr);
    // The owner's own attempts succeed on a recursive mutex, so only a second thread can show that
    // it is held. A lock it does get is released again.
    auto tryFromOtherThread = [mutex] {
        int got = 0;
        std::thread other([&] {
            got = ksos_TryLockMutex(mutex);
            if (got) ksos_UnlockMutex(mutex);
        });
        other.join();
        return got;
    };

    ksos_LockMutex(mutex);
    ksos_LockMutex(mutex);
    // This is the third hold, so the other thread is refused after one and two unlocks and
    // succeeds after the third.
    EXPECT_EQ(ksos_TryLockMutex(mutex), 1); // the owner may take it again
    ksos_UnlockMutex(mutex);
    EXPECT_EQ(tryFromOtherThread(), 0);
    ksos_UnlockMutex(mutex);
    EXPECT_EQ(tryFromOtherThread(), 0);
    ksos_UnlockMutex(mutex);
    EXPECT_EQ(tryFromOtherThread(), 1);
    ksos_FreeMutex(mutex);
}

class KsosSignal : public ::testing::Test {
protected:
    void SetUp() override {
        mutex = ksos_AllocMutex();
        signal = ksos_AllocSignal();
        ASSERT_NE(mutex, nullptr);
        ASSERT_NE(signal, nullptr);
    }
    void TearDown() override {
        ksos_FreeSignal(signal);
        ksos_FreeMutex(mutex);
    }
    osmutexinfo *mutex = nullptr;
    ossignalinfo *signal = nullptr;
};

TEST_F(KsosSignal, SetBeforeWaitIsNotLostAndWaitClearsFlag) {
    ksos_LockMutex(mutex);
    EXPECT_EQ(signal->flag, 0u);
    ksos_SetSignal(signal);
    EXPECT_EQ(ksos_WaitSignal(signal, mutex, nullptr), 0);
    EXPECT_EQ(signal->flag, 0u);
    ksos_UnlockMutex(mutex);
}

TEST_F(KsosSignal, WakesWaiterOnAnotherThread) {
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        ksos_LockMutex(mutex);
        // Either order works: a signal set first leaves the flag for this wait, and a wait that
        // comes first must release the mutex or the setter could not lock it.
        ksos_WaitSignal(signal, mutex, nullptr);
        woke = true;
        ksos_UnlockMutex(mutex);
    });
    ksos_LockMutex(mutex);
    ksos_SetSignal(signal);
    ksos_UnlockMutex(mutex);
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(signal->flag, 0u);
}
