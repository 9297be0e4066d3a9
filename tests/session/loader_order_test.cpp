// The session build against the dynamic loader's lock: one host thread opens
// sessions, makes requests and closes them over and over while another loads
// and unloads a plug-in whose constructor opens a session and makes a request
// (inside dlopen, under the loader's lock), and whose destructor makes one and
// closes it (inside dlclose). The library calls the loader only while it
// holds none of its own locks, and its I/O thread never waits for the loader,
// so neither host thread waits for the other for ever and every request is
// answered. Linux only.
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "bounded_threads.h"
#include "session_fixture.h"
#include "session_library.h"

// The loader allocates and frees its own records under its own lock, which
// it takes without going through the interposed pthread_mutex_lock: to
// ThreadSanitizer, two threads' unloads look like a race inside the loader's
// allocator. Only accesses made there are let through.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:rtld-malloc.h\n";
}
#endif

namespace tavrix::test {
namespace {

constexpr int ROUNDS = 300 / TAVRIX_TEST_TIME_SCALE;
// Far beyond what the rounds take; reached only when the two threads wait
// for each other.
constexpr auto BOUND = std::chrono::seconds(30 * TAVRIX_TEST_TIME_SCALE);
constexpr std::int32_t LIMIT_MS = 10000;

using LoadAnswer = std::int32_t (*)();
using ReportUnloadTo = void (*)(std::int32_t*);

TEST(SessionLoaderOrder, OpensBesideAPluginThatOpensWhileItLoadsAndClosesWhileItUnloads) {
    ASSERT_FALSE(Resident(TAVRIX_SESSION_LIBRARY_PATH)) << "nothing else holds the library";
    ReferencePeer server(7);
    ASSERT_EQ(setenv("TAVRIX_PLUGIN_PORT", std::to_string(server.Port()).c_str(), 1), 0);

    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::atomic<int> opens{0};
    std::atomic<int> answers{0};
    auto loader = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            void* plugin = dlopen(TAVRIX_OPEN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
            if (plugin == nullptr) break;
            LoadAnswer loadAnswer = nullptr;
            ReportUnloadTo reportUnloadTo = nullptr;
            FindExport(plugin, "OpenPlugin_LoadAnswer", loadAnswer);
            FindExport(plugin, "OpenPlugin_ReportUnloadTo", reportUnloadTo);
            std::int32_t unloaded[2] = {-100, -100};
            if (loadAnswer != nullptr && reportUnloadTo != nullptr) {
                if (loadAnswer() == 2) ++loads;
                reportUnloadTo(unloaded);
            }
            dlclose(plugin);
            if (unloaded[0] == 2 && unloaded[1] == TAVRIX_OK) ++unloads;
        }
    };
    // Loads the library for itself each round, so that either thread's
    // release may be the one that unloads it.
    auto host = [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            SessionLibrary lib = SessionLibrary_Load(TAVRIX_SESSION_LIBRARY_PATH);
            if (lib.handle == nullptr) break;
            std::int32_t session = lib.open("127.0.0.1", server.Port(), 0, nullptr);
            if (session > 0) {
                ++opens;
                if (lib.registration(session, 2, LIMIT_MS) == 1) ++answers;
                lib.close(session);
            }
            dlclose(lib.handle);
        }
    };
    RunWithin(BOUND, {loader, host}, [&] {
        std::fprintf(stderr, "%d plug-in loads, %d unloads; %d host opens, %d answers",
                     loads.load(), unloads.load(), opens.load(), answers.load());
    });
    unsetenv("TAVRIX_PLUGIN_PORT");

    EXPECT_EQ(loads.load(), ROUNDS) << "loaded, opened and answered inside dlopen";
    EXPECT_EQ(unloads.load(), ROUNDS) << "answered and closed inside dlclose";
    EXPECT_EQ(opens.load(), ROUNDS);
    EXPECT_EQ(answers.load(), ROUNDS);
    EXPECT_FALSE(Resident(TAVRIX_OPEN_PLUGIN_PATH));
    EXPECT_FALSE(Resident(TAVRIX_SESSION_LIBRARY_PATH))
        << "after the last close and both releases nothing holds the library";
}

} // namespace
} // namespace tavrix::test
