// The completion-port poller: what a port does that a readiness poller does
// not (a receive of the poller's own per armed socket, into the entry's
// buffer), with many more sockets than a wait on handles takes (64).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform.h"
#include "poller.h"
#include "win32/poller_seams.h"

namespace tavrix::platform {
namespace {

constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};

class PollerIocpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Sockets_Start();
        watched_.reserve(1024); // Watch() hands out references into it
        poller_ = Poller_Create();
        ASSERT_NE(poller_, 0);
        sender_ = Socket_CreateUdp();
        ASSERT_EQ(Socket_Bind(sender_, LOOPBACK, 0), 0);
    }
    void TearDown() override {
        for (Watched& watched : watched_) {
            if (watched.entry != nullptr) Poller_Remove(poller_, watched.entry);
            Socket_Close(watched.socket);
        }
        Poller_Destroy(poller_);
        Socket_Close(sender_);
        Sockets_Cleanup();
    }

    struct Watched {
        SocketHandle socket;
        std::uint16_t port;
        PollerEntry* entry;
    };

    // A non-blocking socket on loopback in the poller, disarmed, with its
    // index as the key.
    Watched& Watch() {
        Watched watched{Socket_CreateUdp(), 0, nullptr};
        EXPECT_EQ(Socket_Bind(watched.socket, LOOPBACK, 0), 0);
        Socket_SetNonBlocking(watched.socket);
        watched.port = Socket_LocalPort(watched.socket);
        watched.entry = Poller_Add(poller_, watched.socket, watched_.size());
        EXPECT_NE(watched.entry, nullptr);
        watched_.push_back(watched);
        return watched_.back();
    }

    void SendTo(const Watched& watched, const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(Socket_SendTo(sender_, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                LOOPBACK, watched.port),
                  static_cast<std::int32_t>(bytes.size()));
    }

    // Waits until `count` keys have been reported or `limitMs` has passed.
    std::vector<std::uintptr_t> WaitForKeys(std::size_t count, std::int32_t limitMs = 5000) {
        std::vector<std::uintptr_t> found;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (found.size() < count && std::chrono::steady_clock::now() < until) {
            std::uintptr_t keys[64];
            std::int32_t got = Poller_Wait(poller_, keys, 64, 100);
            EXPECT_GE(got, 0);
            found.insert(found.end(), keys, keys + (got > 0 ? got : 0));
        }
        return found;
    }

    std::int32_t Receive(const Watched& watched, std::vector<std::uint8_t>& into,
                         std::uint16_t* sourcePort = nullptr) {
        into.assign(9000, 0);
        SocketAddress source{};
        std::int32_t length = Poller_Receive(watched.entry, into.data(), 8000, source);
        if (length >= 0) into.resize(static_cast<std::size_t>(length));
        if (sourcePort != nullptr) *sourcePort = source.port;
        return length;
    }

    PollerHandle poller_ = 0;
    SocketHandle sender_ = INVALID_SOCKET_HANDLE;
    std::vector<Watched> watched_;
};

std::vector<std::uint8_t> Numbered(std::size_t index) {
    return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0x5a};
}

// Each armed socket is reported once with its own datagram and then stays
// disarmed: a datagram that comes while it is disarmed waits on the socket
// and is reported as soon as the socket is armed again.
TEST_F(PollerIocpTest, ManySocketsEachReportedOnceWithItsOwnDatagram) {
    constexpr std::size_t SOCKETS = 300;
    for (std::size_t i = 0; i < SOCKETS; ++i)
        Poller_Arm(poller_, Watch().entry);
    std::uint16_t senderPort = Socket_LocalPort(sender_);
    for (std::size_t i = 0; i < SOCKETS; ++i)
        SendTo(watched_[i], Numbered(i));

    std::vector<std::uintptr_t> keys = WaitForKeys(SOCKETS);
    ASSERT_EQ(keys.size(), SOCKETS);
    EXPECT_EQ(std::set<std::uintptr_t>(keys.begin(), keys.end()).size(), SOCKETS);
    for (std::size_t i = 0; i < SOCKETS; ++i) {
        std::vector<std::uint8_t> bytes;
        std::uint16_t from = 0;
        ASSERT_EQ(Receive(watched_[i], bytes, &from), 3) << "socket " << i;
        EXPECT_EQ(bytes, Numbered(i));
        EXPECT_EQ(from, senderPort);
        EXPECT_EQ(Receive(watched_[i], bytes), RECEIVE_NOTHING_WAITING);
    }

    // Disarmed now: the next datagrams wait until their sockets are armed.
    for (std::size_t i = 0; i < 10; ++i)
        SendTo(watched_[i], Numbered(i + 1));
    std::uintptr_t spare[8];
    EXPECT_EQ(Poller_Wait(poller_, spare, 8, 50), 0);
    for (std::size_t i = 0; i < 10; ++i)
        Poller_Arm(poller_, watched_[i].entry);
    keys = WaitForKeys(10);
    EXPECT_EQ(std::set<std::uintptr_t>(keys.begin(), keys.end()).size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(Receive(watched_[i], bytes), 3);
        EXPECT_EQ(bytes, Numbered(i + 1));
    }
}

// After the datagram the receive completed, Poller_Receive takes the ones
// behind it straight off the socket, in order.
TEST_F(PollerIocpTest, DatagramsBehindTheCompletedOneComeInOrder) {
    Watched& watched = Watch();
    for (std::size_t i = 0; i < 5; ++i)
        SendTo(watched, Numbered(i));
    Poller_Arm(poller_, watched.entry);
    ASSERT_EQ(WaitForKeys(1).size(), 1u);
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<std::uint8_t> bytes;
        ASSERT_EQ(Receive(watched, bytes), 3);
        EXPECT_EQ(bytes, Numbered(i));
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Receive(watched, bytes), RECEIVE_NOTHING_WAITING);
}

// A datagram longer than the entry's buffer is a failed receive, whether it
// waited before the socket was armed or came while the receive was with the
// system, and the datagram after it comes whole.
TEST_F(PollerIocpTest, TooLongDatagramIsAFailedReceiveAndTheNextComesWhole) {
    for (bool waitingBeforeArm : {true, false}) {
        SCOPED_TRACE(waitingBeforeArm ? "waiting before the arm" : "arriving while armed");
        Watched& watched = Watch();
        std::vector<std::uint8_t> tooLong(8100, 0x11);
        if (waitingBeforeArm) SendTo(watched, tooLong);
        Poller_Arm(poller_, watched.entry);
        if (!waitingBeforeArm) SendTo(watched, tooLong);
        ASSERT_EQ(WaitForKeys(1).size(), 1u);
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(Receive(watched, bytes), -1);
        SendTo(watched, Numbered(7));
        Poller_Arm(poller_, watched.entry);
        ASSERT_EQ(WaitForKeys(1).size(), 1u);
        ASSERT_EQ(Receive(watched, bytes), 3);
        EXPECT_EQ(bytes, Numbered(7));
    }
}

// An entry armed again before its completed datagram was taken is reported
// again, and the datagram is still there.
TEST_F(PollerIocpTest, ArmedAgainWithItsDatagramUntakenIsReportedAgain) {
    Watched& watched = Watch();
    Poller_Arm(poller_, watched.entry);
    SendTo(watched, Numbered(1));
    ASSERT_EQ(WaitForKeys(1).size(), 1u);
    Poller_Arm(poller_, watched.entry);
    Poller_Arm(poller_, watched.entry); // armed already: nothing more
    ASSERT_EQ(WaitForKeys(1).size(), 1u);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(Receive(watched, bytes), 3);
    EXPECT_EQ(bytes, Numbered(1));
    std::uintptr_t spare[8];
    EXPECT_EQ(Poller_Wait(poller_, spare, 8, 50), 0);
}

// Removing an entry whose receive is with the system cancels it; its
// completion frees the entry and reports nothing, even when the socket's
// handle comes back at once for a socket of another entry.
TEST_F(PollerIocpTest, RemovedWhileReceivingReportsNothingAndIsFreedByItsCompletion) {
    Watched& first = Watch();
    Poller_Arm(poller_, first.entry);
    Poller_Remove(poller_, first.entry);
    first.entry = nullptr;
    Socket_Close(first.socket);
    first.socket = Socket_CreateUdp(); // for TearDown; the handle is often the same
    EXPECT_EQ(Poller_RemovedInFlight(poller_), 1);

    Watched& second = Watch();
    Poller_Arm(poller_, second.entry);
    SendTo(second, Numbered(2));
    std::vector<std::uintptr_t> keys = WaitForKeys(1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], 1u);
    EXPECT_EQ(Poller_RemovedInFlight(poller_), 0);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Receive(second, bytes), 3);
}

// With no waiter left, the poller's end takes the cancelled receives'
// completions itself.
TEST(PollerIocpEnd, DestroyTakesTheCompletionsOfRemovedEntries) {
    Sockets_Start();
    PollerHandle poller = Poller_Create();
    std::vector<SocketHandle> sockets;
    for (int i = 0; i < 50; ++i) {
        SocketHandle socket = Socket_CreateUdp();
        ASSERT_EQ(Socket_Bind(socket, LOOPBACK, 0), 0);
        Socket_SetNonBlocking(socket);
        PollerEntry* entry = Poller_Add(poller, socket, static_cast<std::uintptr_t>(i));
        Poller_Arm(poller, entry);
        Poller_Remove(poller, entry);
        Socket_Close(socket);
    }
    EXPECT_EQ(Poller_RemovedInFlight(poller), 50);
    auto began = std::chrono::steady_clock::now();
    Poller_Destroy(poller);
    // Well within the limit it gives up at (250 ms): nothing was waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
    Sockets_Cleanup();
}

// Under Windows since Vista a receive on a handle in a completion port
// outlives the thread that posted it.
TEST_F(PollerIocpTest, ArmedByAThreadThatHasEndedStillReports) {
    Watched& watched = Watch();
    std::thread([&] { Poller_Arm(poller_, watched.entry); }).join();
    SendTo(watched, Numbered(3));
    ASSERT_EQ(WaitForKeys(1).size(), 1u);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Receive(watched, bytes), 3);
}

// Wakes given while no thread waits end the next wait, all of them at once;
// a wake from another thread ends a wait without a limit.
TEST_F(PollerIocpTest, WakesEndOneWaitAndAWaitWithoutLimit) {
    std::uintptr_t keys[8];
    Poller_Wake(poller_);
    Poller_Wake(poller_);
    Poller_Wake(poller_);
    EXPECT_EQ(Poller_Wait(poller_, keys, 8, 5000), 0);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Poller_Wait(poller_, keys, 8, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(80));

    std::thread waker([&] { Poller_Wake(poller_); });
    EXPECT_EQ(Poller_Wait(poller_, keys, 8, -1), 0);
    waker.join();
}

// Wine refuses a non-blocking send ("would block") while another thread's
// send on the same socket is under way: sends within a limit wait for the
// socket and go out.
TEST_F(PollerIocpTest, SendsOfManyThreadsOnOneSocketAllGoOut) {
    Watched& receiver = Watch();
    SocketHandle shared = Socket_CreateUdp();
    ASSERT_EQ(Socket_Bind(shared, LOOPBACK, 0), 0);
    Socket_SetNonBlocking(shared);
    constexpr int THREADS = 8;
    constexpr int SENDS = 200;
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < THREADS; ++t)
        senders.emplace_back([&] {
            const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            for (int i = 0; i < SENDS; ++i)
                if (Socket_SendToWithin(shared, bytes, 8,
                                        SocketAddress_IPv4(LOOPBACK, receiver.port), 2000,
                                        nullptr) != 8)
                    ++refused;
        });
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(refused.load(), 0);
    Socket_Close(shared);
}

TEST(WakeEvent, TheNativeEventIsSignalledWhileTheWakeIsSet) {
    WakeHandle wake = Wake_Create();
    ASSERT_NE(wake, 0);
    HANDLE event = reinterpret_cast<HANDLE>(Wake_Native(wake));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    Wake_Set(wake);
    Wake_Set(wake);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0); // a wait does not clear it
    Wake_Clear(wake);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    Wake_Destroy(wake);
}

TEST(Condition, ASignalWakesEveryWaiter) {
    Lock lock{};
    Condition condition;
    Condition_Init(condition);
    int waiting = 0;
    bool signalled = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            LockGuard hold(lock);
            ++waiting;
            while (!signalled)
                Condition_Wait(condition, lock, 10000);
            --waiting;
        });
    for (;;) {
        LockGuard hold(lock);
        if (waiting == 3) {
            signalled = true;
            Condition_Signal(condition);
            break;
        }
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(waiting, 0);
    Condition_Destroy(condition);
}

} // namespace
} // namespace tavrix::platform
