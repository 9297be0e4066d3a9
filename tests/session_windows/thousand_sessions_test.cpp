// A thousand sessions open in one 32-bit process under wine, against a few
// reference servers: each answered with its own server's bytes, on the one
// I/O thread the first open started.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <memory>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

// Threads of this process now.
int ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

using ThousandSessions = SessionTest;

TEST_F(ThousandSessions, EachAnsweredByItsOwnServerOnOneIoThread) {
    constexpr int SESSIONS = 1000;
    constexpr int SERVERS = 4;
    constexpr int CALLERS = 8;
    std::vector<std::unique_ptr<ReferencePeer>> servers;
    for (int s = 0; s < SERVERS; ++s)
        servers.push_back(std::make_unique<ReferencePeer>(static_cast<std::uint8_t>(s + 1)));
    int threadsBefore = ThreadsOfThisProcess();

    std::vector<std::int32_t> sessions;
    for (int i = 0; i < SESSIONS; ++i) {
        std::int32_t session = Tavrix_Open("127.0.0.1", servers[i % SERVERS]->Port(), 0, nullptr);
        ASSERT_GT(session, 0) << "session " << i;
        sessions.push_back(session);
    }
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore + 1) << "the I/O thread alone";

    // Every session asked at once from a few callers, twice over.
    std::atomic<int> right{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 2; ++round)
                for (int i = c; i < SESSIONS; i += CALLERS) {
                    std::uint8_t data[4] = {};
                    auto address = static_cast<std::uint32_t>(i);
                    auto id = static_cast<std::uint8_t>(i % SERVERS + 1);
                    if (Tavrix_Read(sessions[i], 1, address, 4, data, 5000) == 4 &&
                        data[3] == ServerByte(id, address, 3))
                        ++right;
                }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(right.load(), 2 * SESSIONS);

    for (std::int32_t session : sessions)
        EXPECT_EQ(Tavrix_Close(session), TAVRIX_OK);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore) << "the last close ends the I/O thread";
}

} // namespace
} // namespace tavrix::test
