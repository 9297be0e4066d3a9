// The shared library unloaded by its host while its receiver thread runs:
// the thread keeps the library loaded until Mem_Close ends it. Linux only.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "tavrix.h"

using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

struct Library {
    void* handle = nullptr;
    decltype(&Mem_Connect) connect = nullptr;
    decltype(&Mem_TransData) transData = nullptr;
    decltype(&Mem_Receive) receive = nullptr;
    decltype(&Mem_Close) close = nullptr;
};

Library Load() {
    Library lib;
    lib.handle = dlopen(TAVRIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib.handle, nullptr) << dlerror();
    if (lib.handle == nullptr) return lib;
    lib.connect = reinterpret_cast<decltype(&Mem_Connect)>(dlsym(lib.handle, "Mem_Connect"));
    lib.transData = reinterpret_cast<decltype(&Mem_TransData)>(dlsym(lib.handle, "Mem_TransData"));
    lib.receive = reinterpret_cast<decltype(&Mem_Receive)>(dlsym(lib.handle, "Mem_Receive"));
    lib.close = reinterpret_cast<decltype(&Mem_Close)>(dlsym(lib.handle, "Mem_Close"));
    EXPECT_TRUE(lib.connect && lib.transData && lib.receive && lib.close);
    return lib;
}

bool Resident() {
    void* handle = dlopen(TAVRIX_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(Unload, ReceiverKeepsTheLibraryLoadedUntilClose) {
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

TEST(Unload, LoadAndCloseWithoutConnectLeavesNothingLoaded) {
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    lib.close();
    ASSERT_EQ(dlclose(lib.handle), 0);
    EXPECT_FALSE(Resident());
}

// The host unloads without Mem_Close and then ends: the process exits
// normally with the receiver thread still running in the pinned library.
TEST(Unload, HostExitsWithTheReceiverStillRunning) {
    ScriptedPeer peer;
    Library lib = Load();
    ASSERT_NE(lib.handle, nullptr);
    ASSERT_EQ(lib.connect("127.0.0.1", peer.Port(), 0), 1);
    ASSERT_EQ(dlclose(lib.handle), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Resident());
}

} // namespace
