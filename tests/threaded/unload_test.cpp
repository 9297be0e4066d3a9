// The shared library unloaded by its host while its receiver thread runs:
// the thread keeps the library loaded until Mem_Close ends it, and that close
// returns into the host however the unload and the close meet. Linux only.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "loaded_library.h"
#include "scripted_peer.h"
#include "tavrix.h"
#include "timing.h"

using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

// pthread_create for every module of this process, the library's included
// (the program exports it): while `threadStartsToFail` is above 0, a call
// fails as the system would when out of threads.
std::atomic<int> threadStartsToFail{0};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int toFail = threadStartsToFail.load();
    if (toFail > 0 && threadStartsToFail.compare_exchange_strong(toFail, toFail - 1)) return EAGAIN;
    return next(thread, attributes, body, argument);
}

namespace {

// Under valgrind every round is many times slower: fewer rounds.
constexpr int ROUNDS = 200 / TAVRIX_TEST_TIME_SCALE;

struct Library {
    void* handle = nullptr;
    decltype(&Mem_Connect) connect = nullptr;
    decltype(&Mem_TransData) transData = nullptr;
    decltype(&Mem_Receive) receive = nullptr;
    decltype(&Mem_Close) close = nullptr;
    decltype(&Mem_Reg) reg = nullptr;
};

Library Load() {
    Library lib;
    lib.handle = OpenLibrary(TAVRIX_LIBRARY_PATH);
    if (lib.handle == nullptr) return lib;
    FindExport(lib.handle, "Mem_Connect", lib.connect);
    FindExport(lib.handle, "Mem_TransData", lib.transData);
    FindExport(lib.handle, "Mem_Receive", lib.receive);
    FindExport(lib.handle, "Mem_Close", lib.close);
    FindExport(lib.handle, "Mem_Reg", lib.reg);
    EXPECT_TRUE(lib.connect && lib.transData && lib.receive && lib.close && lib.reg);
    return lib;
}

bool Resident() {
    return tavrix::test::Resident(TAVRIX_LIBRARY_PATH);
}

// A peer that answers every registration with result 1.
class RegisteringPeer : public ScriptedPeer {
  public:
    RegisteringPeer() {
        SetResponder([](const Datagram& d, ScriptedPeer& self) {
            if (d.bytes.size() == 2 && d.bytes[0] == 6) self.Reply(d, B({7, 1}));
        });
    }
};

// Loads the library, connects it to `peer` and registers: the receiver runs.
Library LoadConnected(RegisteringPeer& peer) {
    Library lib = Load();
    if (lib.handle == nullptr) return lib;
    EXPECT_EQ(lib.connect("127.0.0.1", peer.Port(), 0), 1);
    EXPECT_EQ(lib.reg(1), 1);
    return lib;
}

// Two threads let go at once. The wait yields: under valgrind, which runs
// one thread at a time, a bare spin holds the other thread off.
struct Together {
    std::atomic<int> ready{0};
    void Arrive() {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    }
};

// Each test starts with the library unloaded: one that a test left held
// (HostExitsWithTheReceiverStillRunning does on purpose) is closed first.
class Unload : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Resident()) {
            Library lib = Load();
            ASSERT_NE(lib.handle, nullptr);
            lib.close();
            dlclose(lib.handle);
        }
        ASSERT_FALSE(Resident());
    }
    void TearDown() override { threadStartsToFail.store(0); }
};

TEST_F(Unload, ReceiverKeepsTheLibraryLoadedUntilClose) {
    ScriptedPeer peer;
    std::uint16_t port = FreePort();
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.connect("127.0.0.1", peer.Port(), port), 1);
    const std::uint8_t data[1] = {1};
    EXPECT_EQ(lib.transData(data, 1), 1);
    ASSERT_TRUE(peer.WaitForCount(1, 2s));

    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_TRUE(Resident()) << "the running receiver thread holds the library";

    // The thread goes on taking in pushed messages.
    for (int n = 0; n < 3; ++n)
        peer.SendTo(port, B({5, 1, 0, n}));

    lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    std::uint8_t destination[7999];
    for (int n = 0; n < 3; ++n) {
        std::int32_t got = 0;
        for (auto deadline = Clock::now() + 2s; got == 0 && Clock::now() < deadline;)
            if ((got = lib.receive(destination)) == 0) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(got, 3) << "same copy, same ring: " << n;
        EXPECT_EQ(destination[2], n);
    }
    lib.close();
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Resident()) << "after Mem_Close nothing holds the library";
}

TEST_F(Unload, LoadAndCloseWithoutConnectLeavesNothingLoaded) {
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    lib.close();
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Resident());
}

// The host unloads without Mem_Close and then closes through the pointer it
// kept: the close ends the receiver, returns, and the library is gone.
TEST_F(Unload, CloseThroughAKeptPointerAfterUnloadingUnloadsAsItReturns) {
    RegisteringPeer peer;
    Library lib = LoadConnected(peer);
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(dlclose(lib.handle), 0);
    ASSERT_TRUE(Resident());
    lib.close();
    EXPECT_FALSE(Resident());
}

// One thread closes while another unloads, the two let go at once; whichever
// comes last, the close returns and the library is gone after both.
TEST_F(Unload, CloseWhileAnotherThreadUnloadsOverManyRounds) {
    RegisteringPeer peer;
    for (int round = 0; round < ROUNDS; ++round) {
        Library lib = LoadConnected(peer);
        ASSERT_NE(lib.handle, nullptr);
        Together together;
        std::thread closer([&] {
            together.Arrive();
            lib.close();
        });
        together.Arrive();
        EXPECT_EQ(dlclose(lib.handle), 0);
        closer.join();
        ASSERT_FALSE(Resident()) << "round " << round;
    }
}

// What makes a Mem_Connect fail after the endpoint it had is closed.
struct ConnectFailure {
    const char* name;
    // Arranges the failure of the next connect; returns the local port it names.
    std::uint16_t (*arrange)(ScriptedPeer& taken);
};

const ConnectFailure CONNECT_FAILURES[] = {
    {"ReceiverFailsToStart",
     [](ScriptedPeer&) -> std::uint16_t {
         threadStartsToFail.store(1);
         return 0;
     }},
    {"PortTaken", [](ScriptedPeer& taken) { return taken.Port(); }},
};

class UnloadFailedConnect : public Unload, public ::testing::WithParamInterface<ConnectFailure> {};

// Mem_Connect through a kept pointer after unloading, failing: the connection
// had held the library, and the failed connect goes on holding it until
// Mem_Close, which unloads it as it returns.
TEST_P(UnloadFailedConnect, AfterUnloadingHoldsTheLibraryUntilClose) {
    RegisteringPeer peer;
    ScriptedPeer taken;
    Library lib = LoadConnected(peer);
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(dlclose(lib.handle), 0);
    std::uint16_t port = GetParam().arrange(taken);
    EXPECT_EQ(lib.connect("127.0.0.1", peer.Port(), port), -1);
    EXPECT_EQ(threadStartsToFail.load(), 0) << "the receiver's start was tried and refused";
    EXPECT_TRUE(Resident());
    lib.close();
    EXPECT_FALSE(Resident());
}

// The same while another thread unloads: the connect returns -1 whichever
// comes first, and the close that follows unloads the library.
TEST_P(UnloadFailedConnect, WhileAnotherThreadUnloadsOverManyRounds) {
    RegisteringPeer peer;
    ScriptedPeer taken;
    for (int round = 0; round < ROUNDS; ++round) {
        Library lib = LoadConnected(peer);
        ASSERT_NE(lib.handle, nullptr);
        Together together;
        std::int32_t connected = 0;
        std::thread connector([&] {
            std::uint16_t port = GetParam().arrange(taken);
            together.Arrive();
            connected = lib.connect("127.0.0.1", peer.Port(), port);
        });
        together.Arrive();
        EXPECT_EQ(dlclose(lib.handle), 0);
        connector.join();
        ASSERT_EQ(connected, -1) << "round " << round;
        ASSERT_TRUE(Resident()) << "round " << round;
        lib.close();
        ASSERT_FALSE(Resident()) << "round " << round;
    }
}

// On a library that was not connected, too, the failed connect holds it until
// Mem_Close, and the host's own unload then takes it away.
TEST_P(UnloadFailedConnect, OnAnUnconnectedLibraryHoldsItUntilClose) {
    RegisteringPeer peer;
    ScriptedPeer taken;
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    std::uint16_t port = GetParam().arrange(taken);
    EXPECT_EQ(lib.connect("127.0.0.1", peer.Port(), port), -1);
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_TRUE(Resident());
    lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    lib.close();
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Resident());
}

INSTANTIATE_TEST_SUITE_P(Causes, UnloadFailedConnect, ::testing::ValuesIn(CONNECT_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// The host unloads without Mem_Close and then ends: the process exits
// normally with the receiver thread still running in the pinned library.
TEST_F(Unload, HostExitsWithTheReceiverStillRunning) {
    ScriptedPeer peer;
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.connect("127.0.0.1", peer.Port(), 0), 1);
    ASSERT_EQ(dlclose(lib.handle), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Resident());
}

} // namespace
