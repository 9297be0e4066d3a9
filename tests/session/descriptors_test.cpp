// The descriptors sessions take from the process's limit (RLIMIT_NOFILE):
// two a session (its reader's wake and its socket), a third with a wait
// handle, and two for the library's I/O thread (its poller and its wake).
// What an open gives when the descriptors run out. Linux only.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

// AddressSanitizer's allocator (GCC 12's runtime) can leave a child of a
// multithreaded process holding an allocator lock, and ThreadSanitizer does
// not let a child of a multithreaded process start threads.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool FORK_CHILD_MAY_START_THREADS = false;
#else
constexpr bool FORK_CHILD_MAY_START_THREADS = true;
#endif

constexpr int SESSIONS = 6;            // sessions the lowered limit leaves room for
constexpr int LIBRARY_DESCRIPTORS = 2; // the I/O thread's poller and its wake

std::set<int> OpenDescriptorNumbers() {
    std::set<int> numbers;
    DIR* descriptors = opendir("/proc/self/fd");
    int own = descriptors != nullptr ? dirfd(descriptors) : -1;
    while (dirent* entry = descriptors != nullptr ? readdir(descriptors) : nullptr)
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            numbers.insert(std::atoi(entry->d_name));
    if (descriptors != nullptr) closedir(descriptors);
    return numbers;
}

// The lowest limit below which exactly `free` descriptor numbers are unused.
rlim_t LimitLeaving(int free) {
    std::set<int> open = OpenDescriptorNumbers();
    int number = 0;
    for (int unused = 0; unused < free || open.count(number) != 0; ++number)
        if (open.count(number) == 0) ++unused;
    return static_cast<rlim_t>(number);
}

struct Outcome {
    std::int32_t opened;  // sessions opened (and wait handles made, when asked)
    std::int32_t refusal; // the result of the call that failed first
};

// In a child: lowers the limit so that the library's descriptors, SESSIONS
// sessions of `perSession` and `spare` more fit, opens sessions (each with
// a wait handle when `perSession` is 3) until a call fails, and writes the
// Outcome to `out`.
void OpenUntilRefused(int perSession, int spare, int out) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = LimitLeaving(LIBRARY_DESCRIPTORS + SESSIONS * perSession + spare);
    Outcome outcome{0, 0};
    std::vector<std::int32_t> sessions;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) outcome.refusal = 1;
    // Nothing is sent by opening: port 9 hears nothing.
    for (int attempt = 0; outcome.refusal == 0 && attempt <= SESSIONS + 1; ++attempt) {
        std::int32_t session = Tavrix_Open("127.0.0.1", 9, 0, nullptr);
        if (session < 0) {
            outcome.refusal = session;
            break;
        }
        sessions.push_back(session);
        intptr_t handle = 0;
        std::int32_t made = perSession == 3 ? Tavrix_WaitHandle(session, &handle) : TAVRIX_OK;
        if (made != TAVRIX_OK) {
            outcome.refusal = made;
            break;
        }
        ++outcome.opened;
    }
    for (std::int32_t session : sessions)
        Tavrix_Close(session);
    ssize_t written = write(out, &outcome, sizeof outcome);
    _exit(written == sizeof outcome ? 0 : 1);
}

TEST(SessionDescriptors, EachSessionTakesTwoAndAWaitHandleOneMoreAndTheNextOpenIsRefused) {
    if (!FORK_CHILD_MAY_START_THREADS)
        GTEST_SKIP() << "this sanitizer's runtime does not let a child of a multithreaded "
                        "process start threads safely";
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind keeps descriptors of its own";
    struct Case {
        const char* what;
        int perSession; // 2, or 3 with a wait handle
        int spare;      // descriptors left over beyond SESSIONS sessions
        std::int32_t refusal;
    };
    const Case cases[] = {
        {"none left: the next session's wake", 2, 0, TAVRIX_NO_RESOURCES},
        {"one left: the wake, not the socket", 2, 1, TAVRIX_SOCKET_FAILED},
        {"wait handles, none left: the wake", 3, 0, TAVRIX_NO_RESOURCES},
        {"wait handles, one left: the socket", 3, 1, TAVRIX_SOCKET_FAILED},
        {"wait handles, two left: the wait handle", 3, 2, TAVRIX_NO_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            OpenUntilRefused(c.perSession, c.spare, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        Outcome outcome{-1, -1};
        ssize_t got = read(pipeEnds[0], &outcome, sizeof outcome);
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof outcome));
        EXPECT_EQ(outcome.opened, SESSIONS);
        EXPECT_EQ(outcome.refusal, c.refusal) << Tavrix_ResultText(outcome.refusal);
    }
}

} // namespace
} // namespace tavrix::test
