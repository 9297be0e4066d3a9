// The module (shared library) and the library's one thread, POSIX threads.
#include <atomic>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include "platform.h"

namespace tavrix::platform {
namespace {

// The pin held by the library's thread, handed back when it is joined.
ModulePin threadPin = 0;

std::atomic<void (*)()> unloadHandler{nullptr};

// Runs when the module is unloaded (dlclose) and at the end of the process.
__attribute__((destructor)) void Module_Unloading() {
    if (void (*handler)() = unloadHandler.load()) handler();
}

void* ThreadEntry(void* argument) {
    reinterpret_cast<void (*)()>(argument)();
    return nullptr;
}

} // namespace

// The module (shared library) holding this code, as dlopen knows it; 0 when
// the code is linked into the executable itself.
ModulePin Module_Pin() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Module_Pin), &info) == 0 || info.dli_fname == nullptr)
        return 0;
    return reinterpret_cast<ModulePin>(dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD));
}

void Module_Unpin(ModulePin pin) {
    if (pin != 0) dlclose(reinterpret_cast<void*>(pin));
}

bool Module_ReleaseReturningZeroReady() {
    return true; // dlclose returns 0 for a release that succeeds
}

void Module_OnUnload(void (*handler)()) {
    unloadHandler.store(handler);
}

ThreadHandle Thread_Start(void (*body)(), ModulePin& pin) {
    // The new thread inherits the mask in force here. glibc keeps the two
    // signals of its own thread machinery out of any mask.
    sigset_t everySignal;
    sigset_t callerMask;
    sigfillset(&everySignal);
    pthread_sigmask(SIG_SETMASK, &everySignal, &callerMask);
    pthread_t thread{};
    int failed = pthread_create(&thread, nullptr, ThreadEntry, reinterpret_cast<void*>(body));
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (failed != 0) return 0;
    threadPin = pin;
    pin = 0;
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle));
    return static_cast<ThreadHandle>(thread);
}

ModulePin Thread_Join(ThreadHandle thread) {
    if (thread == 0) return 0;
    pthread_join(static_cast<pthread_t>(thread), nullptr);
    ModulePin pin = threadPin;
    threadPin = 0;
    return pin;
}

ModulePin Thread_Forget(ThreadHandle thread) {
    if (thread == 0) return 0;
    ModulePin pin = threadPin;
    threadPin = 0;
    return pin;
}

} // namespace tavrix::platform
