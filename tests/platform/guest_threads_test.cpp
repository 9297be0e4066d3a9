// The library's thread records, as both builds use them: several at once,
// each knowing itself, a bounded table of places, and where each keeps the
// module's pin.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "guest_threads.h"

namespace tavrix::platform {
namespace {

// On Windows the thread holds the pin and releases it as it leaves: a test
// gives it none, or the thread would release a module the test never took.
#ifdef _WIN32
constexpr bool THREAD_KEEPS_PIN = true;
#else
constexpr bool THREAD_KEEPS_PIN = false;
#endif

// A body that waits until the test lets it return, and records whether it
// ran on the thread its record names.
struct HeldBody {
    GuestThread thread{};
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool began = false;
    bool knewItself = false;

    // Asks before the test may join: a join lets go of the record.
    static void Run(void* argument) {
        HeldBody& self = *static_cast<HeldBody*>(argument);
        std::unique_lock<std::mutex> hold(self.lock);
        self.knewItself = GuestThread_IsCurrent(self.thread);
        self.began = true;
        self.changed.notify_all();
        self.changed.wait(hold, [&] { return self.released; });
    }
    bool Start(ModulePin& pin) {
        std::lock_guard<std::mutex> hold(lock); // the body reads the record under it
        return GuestThread_Start(thread, Run, this, pin);
    }
    bool WaitBegan() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return began; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
};

ModulePin PinForTest(std::uintptr_t value) {
    return THREAD_KEEPS_PIN ? 0 : value;
}

TEST(GuestThreads, SeveralRunAtOnceEachKnowingItselfAndHandingBackItsOwnPin) {
    constexpr int COUNT = 4;
    HeldBody bodies[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        ModulePin pin = PinForTest(0x1000 + static_cast<std::uintptr_t>(i));
        ASSERT_TRUE(bodies[i].Start(pin)) << i;
        EXPECT_EQ(pin, 0u) << "the thread or its record took the pin";
        EXPECT_EQ(bodies[i].thread.pin, PinForTest(0x1000 + static_cast<std::uintptr_t>(i)));
        EXPECT_FALSE(GuestThread_IsCurrent(bodies[i].thread));
    }
    for (HeldBody& body : bodies)
        ASSERT_TRUE(body.WaitBegan());
    // Ended in reverse order: each join waits for its own thread alone.
    for (int i = COUNT - 1; i >= 0; --i) {
        bodies[i].Release();
        EXPECT_EQ(GuestThread_Join(bodies[i].thread),
                  PinForTest(0x1000 + static_cast<std::uintptr_t>(i)));
        EXPECT_EQ(bodies[i].thread.handle, 0u);
        EXPECT_TRUE(bodies[i].knewItself) << i;
    }
}

TEST(GuestThreads, AStartBeyondThePlacesFailsAndLeavesThePinTheCallers) {
    std::vector<HeldBody> bodies(GUEST_THREADS_AT_ONCE);
    for (HeldBody& body : bodies) {
        ModulePin pin = 0;
        ASSERT_TRUE(body.Start(pin));
    }
    HeldBody beyond;
    ModulePin pin = PinForTest(0x77);
    EXPECT_FALSE(beyond.Start(pin));
    EXPECT_EQ(pin, PinForTest(0x77));
    EXPECT_EQ(beyond.thread.handle, 0u);

    bodies.front().Release();
    GuestThread_Join(bodies.front().thread);
    ModulePin again = 0;
    EXPECT_TRUE(beyond.Start(again)) << "a joined thread's place serves the next start";
    beyond.Release();
    GuestThread_Join(beyond.thread);
    for (HeldBody& body : bodies) {
        body.Release();
        GuestThread_Join(body.thread);
    }
}

TEST(GuestThreads, AnEmptyRecordIsNoThread) {
    GuestThread none{};
    EXPECT_FALSE(GuestThread_IsCurrent(none));
    EXPECT_EQ(GuestThread_Join(none), 0u);
    EXPECT_EQ(GuestThread_Forget(none), 0u);
}

} // namespace
} // namespace tavrix::platform
