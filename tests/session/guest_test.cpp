// The session build as a guest in the host's process: a host thread
// cancelled in a call, the signal mask of the library's threads, a child
// forked while calls wait, and the descriptors of generations of forks.
// Linux only.
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionGuest = SessionTest;

std::set<int> ThreadIds() {
    std::set<int> ids;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr)
        if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
    if (tasks != nullptr) closedir(tasks);
    return ids;
}

// The blocked-signal mask of a thread of this process, from /proc.
unsigned long long BlockedSignals(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

// Descriptors open in this process, the listing's own included.
int OpenDescriptors() {
    int count = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    while (dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr)
        if (entry->d_name[0] != '.') ++count;
    if (descriptors != nullptr) closedir(descriptors);
    return count;
}

struct CancelledCall {
    std::int32_t session;
    std::atomic<std::int32_t> result{-100};
};

void* ReadUntilCancelled(void* argument) {
    auto* self = static_cast<CancelledCall*>(argument);
    std::uint8_t data[4];
    self->result = Tavrix_Read(self->session, 1, 7, 4, data, 5000);
    pthread_testcancel(); // the first cancellation point after the call
    return nullptr;
}

TEST_F(SessionGuest, ACancelledHostThreadsCallRunsToItsAnswerAndFreesItsSlot) {
    ReferencePeer server(5);
    std::atomic<bool> hold{true};
    std::vector<Datagram> held;
    std::mutex heldLock;
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        if (!hold.load()) return false;
        std::lock_guard<std::mutex> guard(heldLock);
        held.push_back(d);
        return true;
    });
    OpenSession session(server.Port());
    CancelledCall call;
    call.session = session.Handle();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, ReadUntilCancelled, &call), 0);
    ASSERT_TRUE(server.Peer().WaitForCount(1, 2s));
    // The request is pending once pthread_cancel returns; the call still
    // waits, and answering it now ends it with the answer.
    ASSERT_EQ(pthread_cancel(thread), 0);
    Datagram request = FirstKept(held, heldLock);
    ASSERT_FALSE(request.bytes.empty()) << "the hook kept the request";
    hold = false;
    server.Peer().Reply(request, ReferencePeer::ReadAnswer(5, request.bytes));
    void* exit = nullptr;
    ASSERT_EQ(pthread_join(thread, &exit), 0);
    EXPECT_EQ(exit, PTHREAD_CANCELED);
    EXPECT_EQ(call.result.load(), 4) << "the call ran to its answer";
    std::uint8_t data[4];
    EXPECT_EQ(Tavrix_Read(session, 1, 7, 4, data, 2000), 4) << "the session is usable";
}

TEST_F(SessionGuest, TheLibrarysThreadsBlockEverySignal) {
    ReferencePeer server(1);
    std::set<int> before = ThreadIds();
    OpenSession session(server.Port());
    std::atomic<int> calls{0};
    ASSERT_EQ(Tavrix_SetCallback(
                  session,
                  [](std::int32_t, std::int32_t, void* c) {
                      static_cast<std::atomic<int>*>(c)->fetch_add(1);
                  },
                  &calls),
              TAVRIX_OK);
    std::set<int> after = ThreadIds();
    // What a thread of this process blocks when it blocks all it can: the
    // kernel keeps SIGKILL and SIGSTOP, glibc its two signals of thread
    // machinery, and a tool such as valgrind its own, out of any mask.
    unsigned long long everything = 0;
    std::thread reference([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        everything = BlockedSignals(static_cast<int>(gettid()));
    });
    reference.join();
    ASSERT_NE(everything, 0u);
    int libraryThreads = 0;
    for (int tid : after) {
        if (before.count(tid) != 0) continue;
        ++libraryThreads;
        // A thread still in its start shows the system's mask of that moment,
        // which blocks even the thread machinery's signals: read it once the
        // thread has set its own, or at the bound.
        unsigned long long mask = BlockedSignals(tid);
        for (auto deadline = std::chrono::steady_clock::now() + 2s;
             mask != everything && std::chrono::steady_clock::now() < deadline;
             mask = BlockedSignals(tid))
            std::this_thread::yield();
        EXPECT_EQ(mask, everything) << "thread " << tid << " blocks " << std::hex << mask;
    }
    EXPECT_EQ(libraryThreads, 2) << "the I/O thread and the callback thread";
}

// What a callback saw of its thread's mask: whether SIGUSR1 and SIGUSR2 were
// blocked while it ran.
struct MaskSeen {
    std::atomic<int> runs{0};
    std::atomic<bool> usr1Blocked{false}, usr2Blocked{false};
};

void TAVRIX_CALL NoteMask(std::int32_t, std::int32_t, void* context) {
    auto& seen = *static_cast<MaskSeen*>(context);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    seen.usr1Blocked = sigismember(&mask, SIGUSR1) == 1;
    seen.usr2Blocked = sigismember(&mask, SIGUSR2) == 1;
    ++seen.runs;
}

// A callback runs host code: with the signals the thread that set it lets
// through (a host runtime may stop its threads with one), not the library
// thread's, and each with its own setter's.
TEST_F(SessionGuest, ACallbackRunsWithTheSignalMaskOfTheThreadThatSetIt) {
    ReferencePeer server(1);
    OpenSession first(server.Port());
    OpenSession second(server.Port());
    MaskSeen seenFirst, seenSecond;
    auto setFrom = [](std::int32_t session, int blocked, MaskSeen& seen) {
        std::thread setter([&] {
            sigset_t mask;
            sigemptyset(&mask);
            sigaddset(&mask, blocked);
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            EXPECT_EQ(Tavrix_SetCallback(session, NoteMask, &seen), TAVRIX_OK);
        });
        setter.join();
    };
    setFrom(first, SIGUSR1, seenFirst);
    setFrom(second, SIGUSR2, seenSecond);
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(first, 1, 0, 1, &byte, 0), 1); // a link change: a callback
    ASSERT_TRUE(WaitUntil([&] { return seenFirst.runs.load() > 0; }));
    EXPECT_EQ(Tavrix_Read(second, 1, 0, 1, &byte, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return seenSecond.runs.load() > 0; }));
    EXPECT_TRUE(seenFirst.usr1Blocked.load());
    EXPECT_FALSE(seenFirst.usr2Blocked.load());
    EXPECT_FALSE(seenSecond.usr1Blocked.load()) << "the first setter's mask was not left behind";
    EXPECT_TRUE(seenSecond.usr2Blocked.load());
}

// Which thread ran host code last, and how often.
struct HostCodeRun {
    std::atomic<int> runs{0};
    std::atomic<int> tid{0};
};

void TAVRIX_CALL NoteThread(std::int32_t, std::int32_t, void* context) {
    auto& run = *static_cast<HostCodeRun*>(context);
    run.tid = static_cast<int>(gettid());
    ++run.runs;
}

void TAVRIX_CALL NoteLogThread(std::int32_t, std::int32_t, std::int32_t, const char*,
                               void* context) {
    NoteThread(0, 0, context);
}

// Once the callback thread has run host code, a host runtime counts it as
// its own, and may stop it with a signal at any time (Mono before each
// collection and at its exit), not only while a callback runs: the thread
// waits for the next one with the mask of the host code it ran last.
TEST_F(SessionGuest, TheCallbackThreadKeepsTheMaskOfTheHostCodeItRanLast) {
    // Valgrind runs every thread with masks of its own, which /proc shows.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind shows its own signal masks in /proc";
    ReferencePeer server(1);
    OpenSession session(server.Port());
    // Sets from a thread blocking `blocked` alone; that thread's mask as
    // /proc shows it.
    auto setFrom = [](int blocked, const std::function<void()>& set) {
        unsigned long long shown = 0;
        std::thread setter([&] {
            sigset_t mask;
            sigemptyset(&mask);
            sigaddset(&mask, blocked);
            pthread_sigmask(SIG_SETMASK, &mask, nullptr);
            shown = BlockedSignals(static_cast<int>(gettid()));
            set();
        });
        setter.join();
        return shown;
    };
    HostCodeRun callback, log;
    unsigned long long callbackMask = setFrom(
        SIGUSR1, [&] { EXPECT_EQ(Tavrix_SetCallback(session, NoteThread, &callback), TAVRIX_OK); });
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 0, 1, &byte, 0), 1); // a link change: a callback
    ASSERT_TRUE(WaitUntil([&] { return callback.runs.load() > 0; }));
    // Returns once the callback has.
    ASSERT_EQ(Tavrix_SetCallback(session, nullptr, nullptr), TAVRIX_OK);
    EXPECT_EQ(BlockedSignals(callback.tid.load()), callbackMask)
        << "after a callback the thread blocks " << std::hex << BlockedSignals(callback.tid.load());

    unsigned long long logMask = setFrom(SIGUSR2, [&] {
        EXPECT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_INFO, NoteLogThread, &log), TAVRIX_OK);
    });
    ASSERT_NE(logMask, callbackMask);
    { OpenSession another(server.Port()); } // its opening and closing lines
    ASSERT_TRUE(WaitUntil([&] { return log.runs.load() >= 2; }));
    ASSERT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_OFF, nullptr, nullptr),
              TAVRIX_OK); // once the line is handed over
    EXPECT_EQ(log.tid.load(), callback.tid.load()) << "one callback thread";
    EXPECT_EQ(BlockedSignals(log.tid.load()), logMask)
        << "after a log line the thread blocks " << std::hex << BlockedSignals(log.tid.load());
}

// AddressSanitizer's allocator (GCC 12's runtime) can leave a child of a
// multithreaded process holding an allocator lock, and ThreadSanitizer does
// not let a child of a multithreaded process start threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool FORK_CHILD_MAY_START_THREADS = false;
#else
constexpr bool FORK_CHILD_MAY_START_THREADS = true;
#endif

TEST_F(SessionGuest, AChildOfForkFindsItsParentsSessionsClosedAndOpensItsOwn) {
    if (!FORK_CHILD_MAY_START_THREADS)
        GTEST_SKIP() << "this sanitizer's runtime does not let a child of a multithreaded "
                        "process start threads safely";
    // The child leaves its copies of the parent's sessions allocated, which
    // memcheck reports as lost when the child exits.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "the child keeps its parent's sessions' memory";
    ReferencePeer server(6);
    OpenSession session(server.Port());
    ASSERT_EQ(Tavrix_Register(session, 2, 0), 1);
    // A call waits in another thread while the process forks.
    server.SetHook([](const Datagram& d, ScriptedPeer&) { return d.bytes[0] == MSG_REGISTER; });
    std::int32_t waiting = 0;
    std::thread waiter([&] { waiting = Tavrix_Register(session, 2, 400); });
    ASSERT_TRUE(server.Peer().WaitForCount(2, 2s));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        std::uint8_t data[2];
        if (Tavrix_Read(session.Handle(), 1, 1, 2, data, 100) != TAVRIX_CLOSED) failures |= 1;
        std::int32_t own = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
        if (own <= 0 || Tavrix_Read(own, 1, 1, 2, data, 2000) != 2 ||
            data[0] != ServerByte(6, 1, 0))
            failures |= 2;
        if (own > 0 && Tavrix_Close(own) != TAVRIX_OK) failures |= 4;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent's session not closed in the child, "
                                         "2: no read of its own, 4: no close";
    waiter.join();
    EXPECT_EQ(waiting, TAVRIX_TIMEOUT);
    std::uint8_t data[2];
    EXPECT_EQ(Tavrix_Read(session, 1, 1, 2, data, 2000), 2) << "the parent's session goes on";
}

// In a child of fork: its descriptors are those of its first ancestor before
// any session (`before`), opens a session of its own (the I/O thread and its
// poller with it, and a wait handle), and forks the next generation while
// the session is open, `left` times more. 0, or the first failure's
// generation * 4 + 1 (descriptors kept), 2 (no session of its own) or 3 (a
// child that did not exit).
int ForkedGeneration(int generation, int left, std::uint16_t port, int before) {
    int count = OpenDescriptors();
    if (count != before) {
        std::fprintf(stderr, "generation %d: %d descriptors, %d before any session\n", generation,
                     count, before);
        return generation * 4 + 1;
    }
    if (left == 0) return 0;
    std::int32_t own = Tavrix_Open("127.0.0.1", port, 0, nullptr);
    std::uint8_t data[2];
    intptr_t waitHandle = 0;
    if (own <= 0 || Tavrix_Read(own, 1, 3, 2, data, 2000) != 2 ||
        Tavrix_WaitHandle(own, &waitHandle) != TAVRIX_OK)
        return generation * 4 + 2;
    pid_t child = fork();
    if (child == 0) _exit(ForkedGeneration(generation + 1, left - 1, port, before));
    int status = 0;
    int result = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
                     ? WEXITSTATUS(status)
                     : generation * 4 + 3;
    Tavrix_Close(own);
    return result;
}

TEST_F(SessionGuest, EachGenerationOfForksClosesTheDescriptorsItsParentsSessionsHeld) {
    if (!FORK_CHILD_MAY_START_THREADS)
        GTEST_SKIP() << "this sanitizer's runtime does not let a child of a multithreaded "
                        "process start threads safely";
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "the children keep their parents' sessions' memory";
    ReferencePeer server(4);
    const int before = OpenDescriptors();
    constexpr int GENERATIONS = 4;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ForkedGeneration(0, GENERATIONS, server.Port(), before));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "generation * 4 + 1: descriptors kept, 2: no session, "
                                         "3: a child that did not exit";
}

} // namespace
} // namespace tavrix::test
