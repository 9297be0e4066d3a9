// libtavrix-session.so unloaded by its host while sessions are open: the
// library's threads keep it loaded until the last session closes, also when
// that close comes through a pointer the host kept, or while another thread
// unloads. Linux only.
#include <dlfcn.h>

#include <thread>

#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "session_library.h"

using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

using Library = SessionLibrary;

Library Load() {
    return SessionLibrary_Load(TAVRIX_SESSION_LIBRARY_PATH);
}

bool Resident() {
    return tavrix::test::Resident(TAVRIX_SESSION_LIBRARY_PATH);
}

TEST(SessionUnload, OpenSessionsKeepTheLibraryLoadedUntilTheLastCloses) {
    ScriptedPeer peer;
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    std::int32_t first = lib.open("127.0.0.1", peer.Port(), 0, nullptr);
    std::int32_t second = lib.open("127.0.0.1", peer.Port(), 0, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    auto port = static_cast<std::uint16_t>(lib.localPort(first));

    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_TRUE(Resident()) << "the I/O thread holds the library";
    // The same copy goes on taking in pushed messages for the same sessions.
    peer.SendTo(port, B({5, 1, 0, 42}));
    lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[4];
    EXPECT_EQ(lib.receive(first, &message, payload, sizeof payload, 2000), 1);
    EXPECT_EQ(payload[0], 42);

    // Closing releases the threads' hold; the host's own reference keeps the
    // code in place while it calls.
    EXPECT_EQ(lib.close(first), TAVRIX_OK);
    EXPECT_EQ(lib.close(second), TAVRIX_OK);
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Resident()) << "after the last close nothing holds the library";
}

// The host has unloaded the library: the last close drops the threads' hold
// and with it the library, and still returns its result into the host.
TEST(SessionUnload, CloseThroughAKeptPointerAfterUnloadingUnloadsAsItReturns) {
    ScriptedPeer peer;
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    std::int32_t first = lib.open("127.0.0.1", peer.Port(), 0, nullptr);
    std::int32_t second = lib.open("127.0.0.1", peer.Port(), 0, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_EQ(lib.close(first), TAVRIX_OK);
    EXPECT_EQ(lib.close(first), TAVRIX_CLOSED);
    EXPECT_TRUE(Resident()) << "the second session's threads hold the library";
    EXPECT_EQ(lib.close(second), TAVRIX_OK);
    EXPECT_FALSE(Resident());
}

TEST(SessionUnload, LastCloseWhileAnotherThreadUnloadsOverManyRounds) {
    ScriptedPeer peer;
    for (int round = 0; round < 100; ++round) {
        Library lib = Load();
        ASSERT_NE(lib.handle, nullptr);
        std::int32_t session = lib.open("127.0.0.1", peer.Port(), 0, nullptr);
        ASSERT_GT(session, 0);
        std::int32_t closed = 0;
        std::thread closer([&] { closed = lib.close(session); });
        EXPECT_EQ(dlclose(lib.handle), 0);
        closer.join();
        EXPECT_EQ(closed, TAVRIX_OK);
        ASSERT_FALSE(Resident()) << "round " << round;
    }
}

} // namespace
