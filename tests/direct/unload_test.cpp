// The direct build unloaded by its host and loaded again: the unload closes
// the endpoint, so the new copy binds the same local port. Linux only.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "loaded_library.h"
#include "scripted_peer.h"
#include "tavrix_direct.h"

using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

bool Resident() {
    return tavrix::test::Resident(TAVRIX_DIRECT_LIBRARY_PATH);
}

TEST(DirectUnload, ACopyLoadedAgainConnectsOnTheSameLocalPort) {
    ScriptedPeer peer;
    const std::uint16_t port = FreePort();
    const std::uint8_t data[1] = {7};
    for (int load = 1; load <= 3; ++load) {
        void* handle = dlopen(TAVRIX_DIRECT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto connect = reinterpret_cast<decltype(&Mem_Connect)>(dlsym(handle, "Mem_Connect"));
        auto transData = reinterpret_cast<decltype(&Mem_TransData)>(dlsym(handle, "Mem_TransData"));
        ASSERT_TRUE(connect && transData);

        ASSERT_EQ(connect("127.0.0.1", peer.Port(), port), 1) << "load " << load;
        ASSERT_EQ(transData(data, 1), 1);
        ASSERT_TRUE(peer.WaitForCount(static_cast<std::size_t>(load), 2s));
        EXPECT_EQ(peer.Received().back().sourcePort, port) << "load " << load;

        ASSERT_EQ(dlclose(handle), 0);
        ASSERT_FALSE(Resident()) << "the copy is gone, and its endpoint with it";
    }
}

} // namespace
