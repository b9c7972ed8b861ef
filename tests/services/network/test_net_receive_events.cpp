// The receive and disconnect stages of the event poller against a real peer: every unread arrival
// raises one OnReceiveData, bytes left in the socket by a partial read raise the next one, data
// that arrives before ReceiveData is returned by it, and OnDisconnect comes once, after the data.
#include "net_fixture.h"

#include "core/events/dispatch.h"
#include "platform/os/ksos_netwatch.h"

namespace {

class NetReceiveEvents : public NetLibraryTest {
protected:
    void SetUp() override {
        NetLibraryTest::SetUp();
        Run([&](vmstateinfo *S) {
            vm_PushNativeClosure(
                S, [](vmstateinfo *) { return 0; }, 0);
            slot_.handler = uint32_t(vm_CreateRef(S, VM_REGISTRYINDEX));
        });
    }
    // Runs the receive and disconnect stages until one queues an event (its kind) or the deadline
    // (0). The events are taken off the queue.
    uint32_t NextEvent(int ms = 10000) {
        Deadline d(ms);
        for (;;) {
            EXPECT_EQ(PollNetworkStage(L, NETPOLL_RECEIVE, &slot_), 0);
            EXPECT_EQ(PollNetworkStage(L, NETPOLL_DISCONNECT, &slot_), 0);
            callbackeventinfo event{};
            if (PopCallbackEvent(L, &event) == 0 && event.kind) return event.kind;
            if (d.left() == 0) return 0;
            pollfd none{-1, 0, 0};
            poll(&none, 0, 2); // the stages take the sockets' reports themselves
        }
    }
    evtfuncinfo slot_{KS_NOREF, KS_NOREF};
};

TEST_F(NetReceiveEvents, EveryArrivalIsReportedUntilItIsReadAndTheCloseComesLast) {
    TcpListener peer;
    ASSERT_EQ(Cmd("OpenConnection", {"1", "$127.0.0.1", std::to_string(peer.port)}), 0);
    const int s = peer.Accept();
    ASSERT_GE(s, 0);
    EXPECT_EQ(NextEvent(50), 0u); // nothing arrived

    // 20000 bytes at once, read 3000 at a time: each partial read leaves bytes for the next event.
    std::string sent(20000, 0);
    for (size_t i = 0; i < sent.size(); i++) sent[i] = char('a' + i % 26);
    ASSERT_TRUE(SendAll(s, sent));
    std::string got;
    while (got.size() < sent.size()) {
        ASSERT_EQ(NextEvent(), uint32_t(CBK_RECEIVEDATA)) << got.size();
        const size_t want = std::min<size_t>(3000, sent.size() - got.size());
        ASSERT_EQ(Cmd("ReceiveData", {"1", "1", std::to_string(want)}), 0);
        got += ResultText(1);
    }
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(NextEvent(50), 0u);

    // An arrival while the last one is unread raises no second event, and ReceiveData without
    // waiting returns both.
    ASSERT_TRUE(SendAll(s, "one"));
    ASSERT_EQ(NextEvent(), uint32_t(CBK_RECEIVEDATA));
    ASSERT_TRUE(SendAll(s, "two"));
    clientarrayinfo *client = nullptr;
    ASSERT_EQ(FindClient(ksidinfo{1, nullptr}, &client), 0);
    Deadline d;
    while (!__atomic_load_n(&client->conn->watchready, __ATOMIC_ACQUIRE) && d.left() > 0) {
        ksos_NetWatchHarvest(); // the event pump's way of taking the reports
        pollfd none{-1, 0, 0};
        poll(&none, 0, 2);
    }
    EXPECT_EQ(NextEvent(50), 0u);
    ASSERT_EQ(Cmd("ReceiveData", {"1", "0", "0"}), 0);
    EXPECT_EQ(ResultText(1), "onetwo");
    EXPECT_EQ(NextEvent(50), 0u);

    // The close after unread data: the data's event first, OnDisconnect once the data is read.
    ASSERT_TRUE(SendAll(s, "last"));
    close(s);
    ASSERT_EQ(NextEvent(), uint32_t(CBK_RECEIVEDATA));
    EXPECT_EQ(NextEvent(50), 0u);
    ASSERT_EQ(Cmd("ReceiveData", {"1", "0", "0"}), 0);
    EXPECT_EQ(ResultText(1), "last");
    EXPECT_EQ(NextEvent(), uint32_t(CBK_DISCONNECT));
    EXPECT_EQ(NextEvent(50), 0u);
}

} // namespace
