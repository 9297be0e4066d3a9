// What a thread record does where a new thread cannot begin, as under the
// Windows loader lock: a join calls the thread off, and the next start takes
// it back into service or, once it has left, lets go of it. A hook the
// thread waits in as it begins makes it late here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <windows.h>

#include "guest_threads.h"
#include "test_seams.h"

namespace tavrix::platform {
namespace {

HANDLE beginAllowed = nullptr;

void WaitToBegin() {
    WaitForSingleObject(beginAllowed, 20000);
}

// Each new thread waits at its beginning until Allow.
class LateThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GuestThreads_SharesHeld(), 0);
        beginAllowed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        GuestThreads_InjectEntryHook(WaitToBegin);
    }
    void TearDown() override {
        Allow();
        GuestThreads_InjectEntryHook(nullptr);
        EXPECT_TRUE(SharesComeTo(0)) << "every thread has left and let go of its place";
        CloseHandle(beginAllowed);
    }
    static void Allow() { SetEvent(beginAllowed); }
    // Waits until the places' shares come to `count`; false after 10 s.
    static bool SharesComeTo(std::int32_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (GuestThreads_SharesHeld() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Sleep(1);
        }
        return true;
    }
};

struct Ran {
    std::atomic<int> calls{0};
};
void Count(void* argument) {
    ++static_cast<Ran*>(argument)->calls;
}

TEST_F(LateThreads, OneLateToBeginIsCalledOffAndTakenBackByTheNextStart) {
    Ran first;
    Ran second;
    GuestThread thread{};
    ModulePin none = 0;
    ASSERT_TRUE(GuestThread_Start(thread, Count, &first, none));
    EXPECT_EQ(GuestThread_Join(thread), 0u) << "called off after the grace";
    EXPECT_EQ(thread.handle, 0u);
    EXPECT_EQ(GuestThreads_SharesHeld(), 2) << "the thread's share and the one kept for a start";

    // A pin of the caller's own: the thread taken back holds the one it had.
    HMODULE module = LoadLibraryW(L"ws2_32.dll");
    ASSERT_NE(module, nullptr);
    ModulePin pin = reinterpret_cast<ModulePin>(module);
    ASSERT_TRUE(GuestThread_Start(thread, Count, &second, pin));
    EXPECT_EQ(pin, reinterpret_cast<ModulePin>(module)) << "still the caller's";
    EXPECT_EQ(GuestThreads_SharesHeld(), 2) << "no second thread";
    Allow();
    EXPECT_EQ(GuestThread_Join(thread), 0u);
    EXPECT_EQ(first.calls.load(), 0) << "the body it was called off from never runs";
    EXPECT_EQ(second.calls.load(), 1);
    FreeLibrary(module);
}

TEST_F(LateThreads, OneCalledOffAndNotTakenBackLeavesWithoutItsBody) {
    Ran first;
    Ran next;
    GuestThread thread{};
    ModulePin none = 0;
    ASSERT_TRUE(GuestThread_Start(thread, Count, &first, none));
    GuestThread_Join(thread);
    Allow();
    ASSERT_TRUE(SharesComeTo(1)) << "it left; its record's share stays kept";
    EXPECT_EQ(first.calls.load(), 0);
    ASSERT_TRUE(GuestThread_Start(thread, Count, &next, none));
    GuestThread_Join(thread);
    EXPECT_EQ(next.calls.load(), 1) << "on a thread of its own";
    EXPECT_EQ(first.calls.load(), 0);
}

} // namespace
} // namespace tavrix::platform
