// The session build's threads on Windows: several at once, each with a
// record of its own that tells a stopper under the loader lock what a wait
// for the thread's handle cannot (whether the body has begun, whether it has
// returned), and each holding a pin on the module until it has left.
#include <atomic>
#include <new>

#include "poller.h"
#include "win32.h"

namespace tavrix::platform {
namespace {

enum : int {
    GUEST_STARTING,   // created, its body not begun
    GUEST_RUNNING,    // its body runs
    GUEST_ENDED,      // its body has returned
    GUEST_CALLED_OFF, // called off before its body began: it leaves without it
};

// Shared by the thread and the GuestThread record that names it; the last of
// the two to let go frees it.
struct GuestControl {
    std::atomic<int> phase;
    std::atomic<int> holders;
    void (*body)(void*);
    void* argument;
    HMODULE pin;
    HANDLE thread;
    HANDLE bodyReturned; // manual-reset event, set as the body returns
    DWORD threadId;
};

// How long a stopper waits, after the body has returned, for the thread to
// leave: a few milliseconds, unless the stopper holds the loader lock, which
// the thread needs to finish leaving. It then leaves on its own afterwards.
constexpr DWORD EXIT_GRACE_MS = 250;
// The threads' stack, reserved rather than committed: the host's default
// (often 1 MiB) is address space a 32-bit process may want for itself.
constexpr SIZE_T GUEST_STACK_BYTES = 256 * 1024;

void Control_Release(GuestControl* control) {
    if (control->holders.fetch_sub(1) != 1) return;
    CloseHandle(control->bodyReturned);
    delete control;
}

GuestControl* AsControl(ThreadHandle handle) {
    return reinterpret_cast<GuestControl*>(handle);
}

DWORD WINAPI GuestEntry(LPVOID argument) {
    GuestControl* control = static_cast<GuestControl*>(argument);
    HMODULE pin = control->pin;
    int expected = GUEST_STARTING;
    if (control->phase.compare_exchange_strong(expected, GUEST_RUNNING)) {
        control->body(control->argument);
        control->phase.store(GUEST_ENDED);
        SetEvent(control->bodyReturned);
    }
    Control_Release(control);
    // Releasing the pin may unload this code, so the system leaves the
    // thread on its way out of the module.
    if (pin != nullptr) FreeLibraryAndExitThread(pin, 0);
    return 0;
}

} // namespace

// Threads of Windows take no signals. The thread holds the pin and releases
// it itself as it leaves, so the record's pin stays 0.
bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin) {
    GuestControl* control = new (std::nothrow) GuestControl{};
    if (control == nullptr) return false;
    control->phase.store(GUEST_STARTING);
    control->holders.store(2);
    control->body = body;
    control->argument = argument;
    control->pin = reinterpret_cast<HMODULE>(pin);
    control->bodyReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (control->bodyReturned == nullptr) {
        delete control;
        return false;
    }
    control->thread = CreateThread(nullptr, GUEST_STACK_BYTES, GuestEntry, control,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &control->threadId);
    if (control->thread == nullptr) {
        CloseHandle(control->bodyReturned);
        delete control;
        return false;
    }
    pin = 0;
    thread.handle = reinterpret_cast<ThreadHandle>(control);
    thread.pin = 0;
    return true;
}

// Under the loader lock a thread that has not begun cannot begin, and one
// whose body has returned cannot finish leaving; neither is waited for for
// ever. A thread that has not begun within the grace is called off: it
// leaves as soon as it can, without its body. The thread releases its own
// pin, so the result is 0.
ModulePin GuestThread_Join(GuestThread& thread) {
    GuestControl* control = AsControl(thread.handle);
    if (control == nullptr) return 0;
    // At the end of the process the system has ended the thread already, and
    // its handle is signalled.
    HANDLE ends[2] = {control->thread, control->bodyReturned};
    for (;;) {
        DWORD ended = WaitForMultipleObjects(2, ends, FALSE, EXIT_GRACE_MS);
        if (ended == WAIT_OBJECT_0) break;
        if (ended == WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(control->thread, EXIT_GRACE_MS);
            break;
        }
        int expected = GUEST_STARTING;
        if (control->phase.compare_exchange_strong(expected, GUEST_CALLED_OFF)) break;
        // Its body runs and has been asked to return: it does so without
        // the loader.
    }
    CloseHandle(control->thread);
    Control_Release(control);
    thread = GuestThread{};
    return 0;
}

// Processes of Windows do not fork; a record is let go of without a wait.
ModulePin GuestThread_Forget(GuestThread& thread) {
    GuestControl* control = AsControl(thread.handle);
    if (control == nullptr) return 0;
    CloseHandle(control->thread);
    Control_Release(control);
    thread = GuestThread{};
    return 0;
}

// A thread that let go of its pin has ended its body; it may still be
// leaving, which a closed handle does not stop.
bool GuestThread_LetGoAtUnload(GuestThread& thread) {
    GuestControl* control = AsControl(thread.handle);
    if (control == nullptr) return true;
    if (control->phase.load() != GUEST_ENDED) return false;
    CloseHandle(control->thread);
    Control_Release(control);
    thread = GuestThread{};
    return true;
}

bool GuestThread_IsCurrent(const GuestThread& thread) {
    GuestControl* control = AsControl(thread.handle);
    return control != nullptr && control->threadId == GetCurrentThreadId();
}

} // namespace tavrix::platform
