// Threads and processes the host owns: a host thread cancelled in a call, the
// signal mask of the library's own thread, children forked while the library
// is busy. Linux only.
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// The timer slack a host thread runs with before it calls, in ns.
constexpr unsigned long HOST_SLACK_NS = 123456;

std::uint8_t readDestination[16];
const Bytes SOURCE = Pattern(4, 1);

struct WaitingCall {
    const char* name;
    std::uint8_t type;
    std::int32_t (*call)();
    Bytes (*answer)(const Bytes& request);
    std::int32_t answered;
};
void PrintTo(const WaitingCall& c, std::ostream* os) {
    *os << c.name;
}

const WaitingCall WAITING_CALLS[] = {
    {"Register", MSG_REGISTER, [] { return Mem_Reg(1); },
     [](const Bytes&) { return RegisterReply(2); }, 2},
    {"Read", MSG_READ, [] { return Mem_Read(1, 0x100, 16, readDestination); },
     [](const Bytes& r) { return ReadReply(r, Pattern(16, 3)); }, 16},
    {"Write", MSG_WRITE, [] { return Mem_Write(1, SOURCE.data(), 0x100, 4); },
     [](const Bytes& r) { return WriteReply(r, 9); }, 9},
};

// A host thread that makes one call and is cancelled: what the call
// returned, and the thread's timer slack when the cancellation acted.
struct CancelledThread {
    std::int32_t (*call)();
    std::atomic<std::int32_t> result{-100};
    std::atomic<long> slackWhenCancelled{-1};
    std::atomic<bool> cancelPending{false}; // cancel before the call, not during it
    std::atomic<bool> mayCall{false};
};

void RecordSlack(void* argument) {
    static_cast<CancelledThread*>(argument)->slackWhenCancelled =
        prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

void* CallUntilCancelled(void* argument) {
    auto* self = static_cast<CancelledThread*>(argument);
    prctl(PR_SET_TIMERSLACK, HOST_SLACK_NS, 0, 0, 0);
    if (self->cancelPending) {
        // Held off until the request is in: the call is entered with it pending.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        while (!self->mayCall)
            std::this_thread::yield();
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    }
    pthread_cleanup_push(RecordSlack, self);
    self->result = self->call();
    pthread_testcancel(); // the first cancellation point after the call
    pthread_cleanup_pop(0);
    return nullptr;
}

class CancelledWait : public ConnectedClient, public ::testing::WithParamInterface<WaitingCall> {};

// The call goes on to its answer as if no cancel had come, and the thread
// is cancelled right after it, with its own slack: the kind is free again.
TEST_P(CancelledWait, TheCallEndsBeforeTheCancelActsAndTheKindIsFreeAgain) {
    const WaitingCall& c = GetParam();
    CancelledThread host;
    host.call = c.call;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, CallUntilCancelled, &host), 0);
    ASSERT_TRUE(peer.WaitForCount(1, 2s)) << "the request is sent";
    ASSERT_EQ(pthread_cancel(thread), 0);
    // Its resend a second later shows the wait went on through the cancel.
    EXPECT_TRUE(peer.WaitForCount(2, 3s)) << "the wait was cut short by the cancel";
    std::vector<Datagram> sent = Sent(c.type);
    ASSERT_FALSE(sent.empty());
    peer.Reply(sent.back(), c.answer(sent.back().bytes));
    void* exit = nullptr;
    ASSERT_EQ(pthread_join(thread, &exit), 0);
    EXPECT_EQ(exit, PTHREAD_CANCELED);
    EXPECT_EQ(host.result.load(), c.answered) << "the call ran to its answer";
    EXPECT_EQ(host.slackWhenCancelled.load(), static_cast<long>(HOST_SLACK_NS))
        << "the thread's own timer slack is back when the cancel acts";

    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == c.type) p.Reply(d, c.answer(d.bytes));
    });
    EXPECT_EQ(c.call(), c.answered) << "a later call of the kind is not refused";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CancelledWait, ::testing::ValuesIn(WAITING_CALLS),
                         [](const auto& info) { return std::string(info.param.name); });

struct PendingCancelCase {
    const char* name;
    std::int32_t (*call)();
    std::int32_t result;
};
void PrintTo(const PendingCancelCase& c, std::ostream* os) {
    *os << c.name;
}

const std::uint8_t ONE_BYTE[1] = {1};
std::uint16_t reconnectPeerPort = 0;
const PendingCancelCase PENDING_CANCEL_CASES[] = {
    {"TransData", [] { return Mem_TransData(ONE_BYTE, 1); }, 1},
    {"Connect", [] { return Mem_Connect("127.0.0.1", reconnectPeerPort, 0); }, 1},
    {"Close",
     [] {
         Mem_Close();
         return 0;
     },
     0},
};

class CancelPending : public ConnectedClient,
                      public ::testing::WithParamInterface<PendingCancelCase> {};

// Entered with a cancel pending, a call that sends, closes or joins runs to
// its end, and leaves connectionLock free.
TEST_P(CancelPending, TheCallRunsToItsEndAndLeavesTheLibraryUsable) {
    const PendingCancelCase& c = GetParam();
    reconnectPeerPort = peer.Port();
    CancelledThread host;
    host.call = c.call;
    host.cancelPending = true;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, CallUntilCancelled, &host), 0);
    ASSERT_EQ(pthread_cancel(thread), 0);
    host.mayCall = true;
    void* exit = nullptr;
    ASSERT_EQ(pthread_join(thread, &exit), 0);
    EXPECT_EQ(exit, PTHREAD_CANCELED);
    if (host.result.load() != c.result) {
        // Cancelled inside the call, with connectionLock held: the next call
        // would wait for it for ever.
        ADD_FAILURE() << c.name << " was cut short by the cancel";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, CancelPending, ::testing::ValuesIn(PENDING_CANCEL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The process's threads, by id.
std::set<long> Tasks() {
    std::set<long> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tasks;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') tasks.insert(std::strtol(entry->d_name, nullptr, 10));
    closedir(dir);
    return tasks;
}

// The SigBlk line of a thread's status: its blocked signals in hex.
std::string BlockedSignals(const std::string& statusPath) {
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return line.substr(7);
    return "";
}

// Blocks `signal` alone on the calling thread for the length of a test.
class CallerBlocksOneSignal {
  public:
    explicit CallerBlocksOneSignal(int signal) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        pthread_sigmask(SIG_SETMASK, &one, &previous_);
    }
    ~CallerBlocksOneSignal() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_;
};

TEST(ReceiverSignals, TheReceiverBlocksEverySignalAndTheCallersMaskIsKept) {
    ScriptedPeer peer;
    // What a thread that blocks every signal it can shows.
    std::string everySignal;
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        everySignal = BlockedSignals("/proc/thread-self/status");
    }).join();
    ASSERT_FALSE(everySignal.empty());

    CallerBlocksOneSignal caller(SIGUSR1);
    const std::string callerMask = BlockedSignals("/proc/thread-self/status");
    std::set<long> before = Tasks();
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
    std::set<long> after = Tasks();
    EXPECT_EQ(BlockedSignals("/proc/thread-self/status"), callerMask)
        << "the caller's mask is its own";

    // Once a pushed message has gone through, the receiver's body runs: the
    // thread has left its start, where the system blocks everything for a
    // moment.
    peer.SendTo(LocalPortOf(Client.link.endpoint), B({MSG_DATA, 1, 0, 7}));
    std::uint8_t taken[MAX_RECEIVE_BYTES];
    std::int32_t received = 0;
    for (auto deadline = Clock::now() + 2s; received == 0 && Clock::now() < deadline;) {
        received = Mem_Receive(taken);
        if (received == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(received, 3);

    std::vector<long> started;
    for (long task : after)
        if (before.count(task) == 0) started.push_back(task);
    ASSERT_EQ(started.size(), 1u) << "one new thread: the receiver";
    std::string receiverMask =
        BlockedSignals("/proc/self/task/" + std::to_string(started[0]) + "/status");
    Mem_Close();
    EXPECT_EQ(receiverMask, everySignal);
    EXPECT_NE(receiverMask, callerMask);
}

// A child of fork waits at most this long for its first calls.
constexpr int CHILD_BOUND_MS = 10000;

// Waits for the child to end, within `boundMs`; its exit status, or -1 when it
// had to be killed.
int AwaitChild(pid_t child, int boundMs) {
    int status = 0;
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        if (poll(&ended, 1, boundMs) != 1) kill(child, SIGKILL);
        close(pidfd);
    } else { // a system without process descriptors: look now and then
        auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) kill(child, SIGKILL);
            std::this_thread::sleep_for(1ms);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Children forked while pushed messages keep the receiver busy and a host
// thread keeps registering: whatever lock or kind the parent held, each
// child's first Mem_Connect opens an endpoint of its own and starts a
// receiver, and its registration is answered.
class Fork : public ConnectedClient {};

// AddressSanitizer's allocator (GCC 12's runtime) keeps no lock across fork:
// a child of a process whose other threads allocate can inherit one of its
// locks held and hang in its first thread start, before any library code runs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FORK_SAFE_ALLOCATOR = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool FORK_SAFE_ALLOCATOR = false;
#else
constexpr bool FORK_SAFE_ALLOCATOR = true;
#endif
#else
constexpr bool FORK_SAFE_ALLOCATOR = true;
#endif

TEST_F(Fork, ChildrenForkedDuringAPushFloodConnectAndRegister) {
    if (!FORK_SAFE_ALLOCATOR)
        GTEST_SKIP() << "the sanitizer's allocator can leave a forked child of a "
                        "multithreaded process holding its lock";
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == MSG_REGISTER) p.Reply(d, RegisterReply(1));
    });
    std::atomic<bool> stop{false};
    std::atomic<int> pushesStored{0};
    std::atomic<int> registrations{0};
    // The receiver takes one datagram from the peer a pass: each push waits
    // until the ring has it, so that the socket buffer never fills and drops
    // the answers to the registering thread.
    std::thread flood([&] {
        const Bytes pushed = B({MSG_DATA, 2, 0, 0xAA, 0xBB});
        while (!stop) {
            std::int32_t before = RingWriteCursor();
            peer.SendTo(clientPort, pushed);
            while (!stop && RingWriteCursor() == before)
                std::this_thread::sleep_for(100us);
            ++pushesStored;
        }
    });
    std::thread registering([&] {
        while (!stop) {
            std::int32_t result = Mem_Reg(1);
            EXPECT_EQ(result, 1);
            if (result == 1) ++registrations;
        }
    });
    // Both threads are under way before the first fork. A thread's first
    // allocations take the allocator's shared locks, and a sanitizer's
    // allocator without fork handlers would leave a child with one of them
    // held for ever.
    auto deadline = Clock::now() + 5s;
    while ((pushesStored < 2 || registrations < 2) && Clock::now() < deadline)
        std::this_thread::sleep_for(100us);
    bool underWay = pushesStored >= 2 && registrations >= 2;
    EXPECT_TRUE(underWay) << "pushes stored " << pushesStored << ", registrations answered "
                          << registrations;

    for (int round = 0; underWay && round < 40; ++round) {
        pid_t child = fork();
        EXPECT_GE(child, 0);
        if (child < 0) break;
        if (child == 0) {
            int code = 0;
            if (Mem_Connect("127.0.0.1", peer.Port(), 0) != 1)
                code = 2;
            else if (Mem_Reg(1) != 1)
                code = 3;
            Mem_Close();
            _exit(code);
        }
        int status = AwaitChild(child, CHILD_BOUND_MS);
        EXPECT_EQ(status, 0) << "round " << round
                             << (status == -1 ? ": the child hung"
                                              : ": 2 connect, 3 register failed");
        if (status != 0) break;
    }
    stop = true;
    flood.join();
    registering.join();
}

} // namespace
