#include "engine.h"

#include <atomic>
#include <new>

#include "callbacks.h"
#include "destinations.h"
#include "handle_table.h"
#include "log.h"
#include "timers.h"

namespace tavrix {
namespace {

struct Engine {
    platform::Lock lock;
    std::int32_t sessions;
    IoRun* io;
    platform::GuestThread ioThread;
    CallbackRun* callbacks;
    platform::GuestThread callbackThread;
    // Threads a last close on a library thread could not wait for.
    IoRun* strandedIo;
    platform::GuestThread strandedIoThread;
    CallbackRun* strandedCallbacks;
    platform::GuestThread strandedCallbackThread;
};

constinit Engine TheEngine{};
std::atomic<platform::PollerHandle> currentPoller{0};

// Threads taken out of the engine under its lock, ended after it.
struct Retiring {
    IoRun* io = nullptr;
    platform::GuestThread ioThread{};
    CallbackRun* callbacks = nullptr;
    platform::GuestThread callbackThread{};
};

void Retiring_TakeStranded(Retiring& retiring) {
    if (TheEngine.strandedIo == nullptr && TheEngine.strandedCallbacks == nullptr) return;
    // Only a thread other than the stranded ones may wait for them.
    if (platform::GuestThread_IsCurrent(TheEngine.strandedIoThread) ||
        platform::GuestThread_IsCurrent(TheEngine.strandedCallbackThread))
        return;
    retiring.io = TheEngine.strandedIo;
    retiring.ioThread = TheEngine.strandedIoThread;
    retiring.callbacks = TheEngine.strandedCallbacks;
    retiring.callbackThread = TheEngine.strandedCallbackThread;
    TheEngine.strandedIo = nullptr;
    TheEngine.strandedIoThread = platform::GuestThread{};
    TheEngine.strandedCallbacks = nullptr;
    TheEngine.strandedCallbackThread = platform::GuestThread{};
}

// Asks the threads to stop and waits for them; then releases their pins.
void Retiring_End(Retiring& retiring) {
    platform::ModulePin pins[2] = {0, 0};
    if (retiring.io != nullptr) {
        retiring.io->stop = true;
        platform::Poller_Wake(retiring.io->poller);
        pins[0] = platform::GuestThread_Join(retiring.ioThread);
        platform::Poller_Destroy(retiring.io->poller);
        delete retiring.io;
    }
    if (retiring.callbacks != nullptr) {
        Callbacks_Stop(retiring.callbacks);
        pins[1] = platform::GuestThread_Join(retiring.callbackThread);
        Callbacks_FreeRun(retiring.callbacks);
    }
    for (platform::ModulePin pin : pins)
        platform::Module_Unpin(pin);
}

// As the module unloads with stranded threads recorded: where they let go of
// their own pins (Windows), both have returned from their bodies, and what
// they leave (their records, the poller's port, the runs) is freed here,
// since no later open or close will come to this copy of the library.
void Engine_AtUnload() {
    platform::LockGuard hold(TheEngine.lock);
    if (TheEngine.strandedIo != nullptr &&
        platform::GuestThread_LetGoAtUnload(TheEngine.strandedIoThread)) {
        platform::Poller_Destroy(TheEngine.strandedIo->poller);
        delete TheEngine.strandedIo;
        TheEngine.strandedIo = nullptr;
    }
    if (TheEngine.strandedCallbacks != nullptr &&
        platform::GuestThread_LetGoAtUnload(TheEngine.strandedCallbackThread)) {
        Callbacks_FreeRun(TheEngine.strandedCallbacks);
        TheEngine.strandedCallbacks = nullptr;
    }
}

} // namespace

bool Engine_Enter(platform::ModulePin& pin) {
    Retiring retiring;
    bool entered = false;
    {
        platform::LockGuard hold(TheEngine.lock);
        Retiring_TakeStranded(retiring);
        if (TheEngine.io == nullptr) {
            IoRun* io = new (std::nothrow) IoRun{platform::Poller_Create(), false};
            if (io != nullptr && io->poller != 0 &&
                platform::GuestThread_Start(TheEngine.ioThread, IoThread_Body, io, pin)) {
                TheEngine.io = io;
                currentPoller.store(io->poller);
            } else if (io != nullptr) {
                platform::Poller_Destroy(io->poller);
                delete io;
            }
        }
        if (TheEngine.io != nullptr) {
            ++TheEngine.sessions;
            entered = true;
        }
    }
    Retiring_End(retiring);
    return entered;
}

void Engine_Leave() {
    Retiring stranded;
    Retiring last;
    {
        platform::LockGuard hold(TheEngine.lock);
        Retiring_TakeStranded(stranded);
        if (--TheEngine.sessions == 0) {
            last.io = TheEngine.io;
            last.ioThread = TheEngine.ioThread;
            last.callbacks = TheEngine.callbacks;
            last.callbackThread = TheEngine.callbackThread;
            TheEngine.io = nullptr;
            TheEngine.ioThread = platform::GuestThread{};
            TheEngine.callbacks = nullptr;
            TheEngine.callbackThread = platform::GuestThread{};
            currentPoller.store(0);
            if (platform::GuestThread_IsCurrent(last.callbackThread)) {
                // A callback closed the last session: its thread cannot wait
                // for itself, so both threads are asked to stop and waited
                // for by the next open or close, or let go of as the module
                // unloads.
                last.io->stop = true;
                platform::Poller_Wake(last.io->poller);
                Callbacks_Stop(last.callbacks);
                TheEngine.strandedIo = last.io;
                TheEngine.strandedIoThread = last.ioThread;
                TheEngine.strandedCallbacks = last.callbacks;
                TheEngine.strandedCallbackThread = last.callbackThread;
                last = Retiring{};
                platform::Module_OnUnload(Engine_AtUnload);
            }
        }
    }
    Retiring_End(stranded);
    Retiring_End(last);
}

bool Engine_HoldsStrandedThreads() {
    platform::LockGuard hold(TheEngine.lock);
    return TheEngine.strandedIo != nullptr || TheEngine.strandedCallbacks != nullptr;
}

platform::PollerHandle Engine_Poller() {
    return currentPoller.load(std::memory_order_relaxed);
}

bool Engine_StartCallbacks(platform::ModulePin& pin) {
    platform::LockGuard hold(TheEngine.lock);
    if (TheEngine.callbacks != nullptr) return true;
    if (TheEngine.io == nullptr) return false;
    CallbackRun* run = Callbacks_NewRun();
    if (run == nullptr) return false;
    if (!platform::GuestThread_Start(TheEngine.callbackThread, Callbacks_Body, run, pin)) {
        Callbacks_FreeRun(run);
        return false;
    }
    TheEngine.callbacks = run;
    return true;
}

bool Engine_OnCallbackThread() {
    platform::LockGuard hold(TheEngine.lock);
    return platform::GuestThread_IsCurrent(TheEngine.callbackThread) ||
           platform::GuestThread_IsCurrent(TheEngine.strandedCallbackThread);
}

namespace {

void Fork_Prepare() {
    platform::Lock_Acquire(TheEngine.lock);
    Table_LockForFork();
    Callbacks_LockForFork();
    Timers_LockForFork();
    Log_LockForFork();
}

void Fork_Parent() {
    Log_UnlockAfterFork();
    Timers_UnlockAfterFork();
    Callbacks_UnlockAfterFork();
    Table_UnlockAfterFork();
    platform::Lock_Release(TheEngine.lock);
}

// The child's one thread is the one that forked: the library's threads are
// gone, and so is every session open at the fork (see Table_ForgetAllInChild).
void Fork_Child() {
    Table_ForgetAllInChild();
    Callbacks_ForgetAllInChild();
    Timers_ForgetAllInChild();
    Destinations_ForgetAllInChild();
    Log_ForgetAllInChild();
    platform::GuestThread_Forget(TheEngine.ioThread);
    platform::GuestThread_Forget(TheEngine.callbackThread);
    platform::GuestThread_Forget(TheEngine.strandedIoThread);
    platform::GuestThread_Forget(TheEngine.strandedCallbackThread);
    // The runs' memory stays behind: the parent's threads used it, and the
    // child has no way to tell what they held. Their pollers' descriptors go.
    for (IoRun* io : {TheEngine.io, TheEngine.strandedIo})
        if (io != nullptr) platform::Poller_ForgetInChild(io->poller);
    TheEngine.io = nullptr;
    TheEngine.callbacks = nullptr;
    TheEngine.strandedIo = nullptr;
    TheEngine.strandedCallbacks = nullptr;
    TheEngine.sessions = 0;
    currentPoller.store(0);
    Log_UnlockAfterFork();
    Timers_UnlockAfterFork();
    Callbacks_UnlockAfterFork();
    Table_UnlockAfterFork();
    platform::Lock_Release(TheEngine.lock);
}

} // namespace

void Engine_InstallForkHandlers() {
    platform::Process_OnFork(Fork_Prepare, Fork_Parent, Fork_Child);
}

} // namespace tavrix
