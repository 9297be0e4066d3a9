// Fork handlers and the cancellation of POSIX threads.
#include <atomic>

#include <pthread.h>

#include "fork_cancellation.h"

namespace tavrix::platform {
namespace {

// Forwards the phases of a fork to handlers held in atomics, and lets a thread hold off its own
// cancellation. Process_OnFork stores the handlers before it registers the functions that call
// them, so all three must be non-null. Once the flag is set, later calls leave them unchanged.
std::atomic<void (*)()> forkPrepare{nullptr};
std::atomic<void (*)()> forkParent{nullptr};
std::atomic<void (*)()> forkChild{nullptr};
pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;
std::atomic<bool> forkHandlersSet{false};

void Fork_Prepare() {
    forkPrepare.load()();
}
void Fork_Parent() {
    forkParent.load()();
}
void Fork_Child() {
    forkChild.load()();
}
// glibc drops a module's handlers when the module is unloaded.
void Fork_Register() {
    pthread_atfork(Fork_Prepare, Fork_Parent, Fork_Child);
}

} // namespace

// The token is the state before this call, so with nested holds restored in reverse order, only
// the outermost restore can enable cancellation again.
std::int32_t Cancellation_Hold() {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    return previous;
}

void Cancellation_Restore(std::int32_t token) {
    int ignored = 0;
    pthread_setcancelstate(token, &ignored);
}

void Process_OnFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    if (forkHandlersSet.load(std::memory_order_acquire)) return;
    forkPrepare.store(prepare);
    forkParent.store(parent);
    forkChild.store(child);
    pthread_once(&forkHandlersOnce, Fork_Register);
    forkHandlersSet.store(true, std::memory_order_release);
}

} // namespace tavrix::platform
