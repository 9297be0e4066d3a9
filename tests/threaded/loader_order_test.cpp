// The library against the dynamic loader's lock: one host thread connects
// and closes over and over while another loads and unloads a plug-in whose
// constructor connects (inside dlopen, under the loader's lock). The library
// calls the loader only while it holds none of its own locks, so neither
// thread waits for the other for ever. Linux only.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "bounded_threads.h"
#include "tavrix.h"

using namespace std::chrono_literals;

namespace {

constexpr int ROUNDS = 300;
// Far beyond what the rounds take; reached only when the two threads wait
// for each other.
constexpr auto BOUND = 30s;

TEST(LoaderOrder, ConnectsBesideAPluginThatConnectsWhileItLoads) {
    std::atomic<int> loads{0};
    std::atomic<int> connects{0};
    auto loader = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            void* plugin = dlopen(TAVRIX_CONNECT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
            if (plugin == nullptr) break;
            dlclose(plugin);
            ++loads;
        }
    };
    auto host = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            if (Mem_Connect("127.0.0.1", 9, 0) == 1) ++connects;
            Mem_Close();
        }
    };
    tavrix::test::RunWithin(BOUND, {loader, host}, [&] {
        std::fprintf(stderr, "%d loads and %d connects", loads.load(), connects.load());
    });
    EXPECT_EQ(loads.load(), ROUNDS) << dlerror();
    EXPECT_EQ(connects.load(), ROUNDS);
}

} // namespace
