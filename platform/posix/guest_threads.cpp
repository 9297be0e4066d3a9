// The session build's threads on Linux: several at once, each holding the
// module's pin in its own record, every signal blocked.
#include <new>

#include <pthread.h>
#include <signal.h>

#include "poller.h"

namespace tavrix::platform {
namespace {

struct ThreadStart {
    void (*body)(void*);
    void* argument;
};

void* GuestThreadEntry(void* start) {
    ThreadStart begin = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    begin.body(begin.argument);
    return nullptr;
}

} // namespace

bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin) {
    ThreadStart* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) return false;
    // The new thread inherits the mask in force here; the caller's is put back.
    sigset_t everySignal;
    sigset_t callerMask;
    sigfillset(&everySignal);
    pthread_sigmask(SIG_SETMASK, &everySignal, &callerMask);
    pthread_t handle{};
    int failed = pthread_create(&handle, nullptr, GuestThreadEntry, start);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (failed != 0) {
        delete start;
        return false;
    }
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle));
    thread.handle = static_cast<ThreadHandle>(handle);
    thread.pin = pin;
    pin = 0;
    return true;
}

ModulePin GuestThread_Join(GuestThread& thread) {
    if (thread.handle == 0) return 0;
    pthread_join(static_cast<pthread_t>(thread.handle), nullptr);
    return GuestThread_Forget(thread);
}

ModulePin GuestThread_Forget(GuestThread& thread) {
    ModulePin pin = thread.pin;
    thread = GuestThread{};
    return pin;
}

// The record holds the pin: the module unloads with it held only at the end
// of the process.
bool GuestThread_LetGoAtUnload(GuestThread&) {
    return false;
}

bool GuestThread_IsCurrent(const GuestThread& thread) {
    return thread.handle != 0 &&
           pthread_equal(static_cast<pthread_t>(thread.handle), pthread_self()) != 0;
}

} // namespace tavrix::platform
