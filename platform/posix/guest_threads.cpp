// The library's threads on POSIX threads: each record names a place of a
// static table that holds the thread and what it runs; the record keeps the
// module's pin. A join waits for ever: nothing here runs under a lock the
// thread needs to end.
#include <atomic>

#include <pthread.h>
#include <signal.h>

#include "guest_threads.h"

namespace tavrix::platform {
namespace {

struct Place {
    std::atomic<bool> held{false}; // by a record, from its start to its join or forget
    pthread_t thread{};
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
};
// Constant-initialised: a module's initialisers write their objects as it
// loads, and a copy loaded again may be in use by a thread before they ran.
constinit Place places[GUEST_THREADS_AT_ONCE];

Place* AsPlace(ThreadHandle handle) {
    return reinterpret_cast<Place*>(handle);
}

Place* Place_Claim() {
    for (Place& place : places) {
        bool free = false;
        if (place.held.compare_exchange_strong(free, true, std::memory_order_acquire))
            return &place;
    }
    return nullptr;
}

void Place_Free(Place* place) {
    place->held.store(false, std::memory_order_release);
}

void* GuestEntry(void* argument) {
    Place* place = static_cast<Place*>(argument);
    place->body(place->argument);
    return nullptr;
}

} // namespace

bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin) {
    Place* place = Place_Claim();
    if (place == nullptr) return false;
    place->body = body;
    place->argument = argument;
    // The new thread inherits the mask in force here; the caller's is put
    // back. glibc keeps the two signals of its own thread machinery out of
    // any mask.
    sigset_t everySignal;
    sigset_t callerMask;
    sigfillset(&everySignal);
    pthread_sigmask(SIG_SETMASK, &everySignal, &callerMask);
    int failed = pthread_create(&place->thread, nullptr, GuestEntry, place);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (failed != 0) {
        Place_Free(place);
        return false;
    }
    thread.handle = reinterpret_cast<ThreadHandle>(place);
    thread.pin = pin;
    pin = 0;
    return true;
}

ModulePin GuestThread_Join(GuestThread& thread) {
    if (thread.handle == 0) return 0;
    pthread_join(AsPlace(thread.handle)->thread, nullptr);
    return GuestThread_Forget(thread);
}

ModulePin GuestThread_Forget(GuestThread& thread) {
    ModulePin pin = thread.pin;
    if (thread.handle != 0) Place_Free(AsPlace(thread.handle));
    thread = GuestThread{};
    return pin;
}

// The record holds the pin: the module unloads with it held only at the end
// of the process.
bool GuestThread_LetGoAtUnload(GuestThread&) {
    return false;
}

bool GuestThread_IsCurrent(const GuestThread& thread) {
    return thread.handle != 0 && pthread_equal(AsPlace(thread.handle)->thread, pthread_self()) != 0;
}

} // namespace tavrix::platform
