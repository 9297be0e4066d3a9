// The library's threads on Windows, Win32 threads only: the DLL depends on no
// thread runtime of its own. Each record names a place of a static table that
// the thread shares with it; the thread holds the module's pin and releases it
// as it leaves (FreeLibraryAndExitThread), since that release may unload the
// code it would return into.
//
// Under the loader lock (a DllMain, a DLL's constructors and destructors) a
// new thread cannot begin and an ending one cannot finish leaving, so a
// place's phase tells a joiner what a wait for the handle cannot: whether the
// body has begun, and whether it has returned.
#include <atomic>

#include "guest_threads.h"
#include "win32.h"

namespace tavrix::platform {
namespace {

enum : int {
    PHASE_STARTING,   // created, or taken back, its body not begun
    PHASE_RUNNING,    // its body runs
    PHASE_ENDED,      // its body has returned, or it was called off and left
    PHASE_CALLED_OFF, // called off before its body began; not yet left
};
// Every change of phase, and who makes it:
//   from         to           by
//   (free)       STARTING     GuestThread_Start, before it creates a thread
//   CALLED_OFF   STARTING     GuestThread_Start, taking the called-off thread back
//   STARTING     RUNNING      GuestEntry, as the body begins
//   RUNNING      ENDED        GuestEntry, as the body returns
//   CALLED_OFF   ENDED        GuestEntry, leaving without the body
//   STARTING     CALLED_OFF   GuestThread_Join, when the thread is late to begin

// Shared by the thread and the record that names it, or, once the thread is
// called off, by the thread and this file, which keeps the record's share for
// the next start to take back. The last of the two to let go frees it.
struct Place {
    std::atomic<bool> inUse{false};
    std::atomic<int> holders{0};
    std::atomic<int> phase{PHASE_ENDED};
    std::atomic<bool> calledOffKept{false}; // this file holds the record's share
    void (*body)(void*) = nullptr;
    void* argument = nullptr;
    HMODULE pin = nullptr;
    HANDLE thread = nullptr;
    HANDLE bodyReturned = nullptr; // manual-reset event, set as the body returns
    DWORD threadId = 0;
};
// Constant-initialised: no initialiser of the DLL's runs for it at load.
constinit Place places[GUEST_THREADS_AT_ONCE];
std::atomic<void (*)()> entryHook{nullptr};

// The threads' stack, reserved rather than committed: the host's default
// (often 1 MiB) is address space a 32-bit process may want for itself.
constexpr SIZE_T GUEST_STACK_BYTES = 256 * 1024;
constexpr DWORD GRACE_MS = GUEST_THREAD_GRACE_MS;

Place* AsPlace(ThreadHandle handle) {
    return reinterpret_cast<Place*>(handle);
}

Place* Place_Claim() {
    for (Place& place : places) {
        bool free = false;
        if (!place.inUse.compare_exchange_strong(free, true)) continue;
        place.holders.store(2);
        place.calledOffKept.store(false);
        return &place;
    }
    return nullptr;
}

// Freed only once its clean-up is done: a start may claim it at once.
void Place_Release(Place* place) {
    if (place->holders.fetch_sub(1) != 1) return;
    CloseHandle(place->bodyReturned);
    place->inUse.store(false);
}

// The record's share of a place whose thread has left or leaves on its own.
void Place_LetGo(Place* place) {
    CloseHandle(place->thread);
    Place_Release(place);
}

DWORD WINAPI GuestEntry(LPVOID argument) {
    Place* place = static_cast<Place*>(argument);
    HMODULE pin = place->pin;
    if (void (*hook)() = entryHook.load()) hook();
    for (;;) {
        int expected = PHASE_STARTING;
        if (place->phase.compare_exchange_strong(expected, PHASE_RUNNING)) {
            place->body(place->argument);
            place->phase.store(PHASE_ENDED); // the body's last touch of the library's state
            SetEvent(place->bodyReturned);
            break;
        }
        // Called off: leave, unless the next start takes this thread back first.
        if (expected != PHASE_CALLED_OFF ||
            place->phase.compare_exchange_strong(expected, PHASE_ENDED))
            break;
    }
    Place_Release(place);
    // Releasing the pin may unload this code, so the system leaves the
    // thread on its way out of the module.
    if (pin != nullptr) FreeLibraryAndExitThread(pin, 0);
    return 0;
}

// A thread called off before it began, taken back into service for `body`
// with the pin it holds; or, where it has left or is leaving, let go of.
Place* CalledOff_TakeBack(void (*body)(void*), void* argument) {
    for (Place& place : places) {
        bool kept = true;
        if (!place.calledOffKept.compare_exchange_strong(kept, false)) continue;
        // The kept share is the caller's now: the place stays its own. The
        // thread reads the body only once it has seen the phase below.
        place.body = body;
        place.argument = argument;
        int expected = PHASE_CALLED_OFF;
        if (place.phase.compare_exchange_strong(expected, PHASE_STARTING)) return &place;
        Place_LetGo(&place);
    }
    return nullptr;
}

} // namespace

// Threads of Windows take no signals. The thread holds the pin and releases
// it itself as it leaves, so the record's pin stays 0.
bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin) {
    Place* place = CalledOff_TakeBack(body, argument);
    if (place == nullptr) {
        place = Place_Claim();
        if (place == nullptr) return false;
        place->phase.store(PHASE_STARTING);
        place->body = body;
        place->argument = argument;
        place->pin = reinterpret_cast<HMODULE>(pin);
        place->bodyReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        place->thread = place->bodyReturned == nullptr
                            ? nullptr
                            : CreateThread(nullptr, GUEST_STACK_BYTES, GuestEntry, place,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, &place->threadId);
        if (place->thread == nullptr) {
            if (place->bodyReturned != nullptr) CloseHandle(place->bodyReturned);
            place->holders.store(0);
            place->inUse.store(false);
            return false;
        }
        pin = 0;
    }
    thread.handle = reinterpret_cast<ThreadHandle>(place);
    thread.pin = 0;
    return true;
}

// Under the loader lock a thread that has not begun cannot begin, and one
// whose body has returned cannot finish leaving; neither is waited for for
// ever. At the end of the process the system has ended the thread already,
// and its handle is signalled.
ModulePin GuestThread_Join(GuestThread& thread) {
    Place* place = AsPlace(thread.handle);
    if (place == nullptr) return 0;
    HANDLE ends[2] = {place->thread, place->bodyReturned};
    for (;;) {
        DWORD ended = WaitForMultipleObjects(2, ends, FALSE, GRACE_MS);
        if (ended == WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(place->thread, GRACE_MS); // else it leaves on its own
            break;
        }
        if (ended != WAIT_TIMEOUT) break; // it has left (or the wait failed)
        int expected = PHASE_STARTING;
        if (place->phase.compare_exchange_strong(expected, PHASE_CALLED_OFF)) {
            place->calledOffKept.store(true); // with its handle, until taken back or unloaded
            thread = GuestThread{};
            return 0;
        }
        // Its body runs and has been asked to return: it does so without
        // the loader.
    }
    thread = GuestThread{};
    Place_LetGo(place);
    return 0;
}

// Processes of Windows do not fork; a record is let go of without a wait.
ModulePin GuestThread_Forget(GuestThread& thread) {
    Place* place = AsPlace(thread.handle);
    thread = GuestThread{};
    if (place != nullptr) Place_LetGo(place);
    return 0;
}

// A thread that let go of its pin has ended its body; it may still be
// leaving, which a closed handle does not stop.
bool GuestThread_LetGoAtUnload(GuestThread& thread) {
    Place* place = AsPlace(thread.handle);
    if (place == nullptr) return true;
    if (place->phase.load() != PHASE_ENDED) return false;
    thread = GuestThread{};
    Place_LetGo(place);
    return true;
}

bool GuestThread_IsCurrent(const GuestThread& thread) {
    Place* place = AsPlace(thread.handle);
    return place != nullptr && place->threadId == GetCurrentThreadId();
}

// As the module is unloaded: a thread called off before it began holds a pin
// on the module, so it has released it (its FreeLibraryAndExitThread may be
// running this very unload) and is leaving. Its handle is closed without a
// wait, which the loader lock would not allow; the thread ends all the same.
void GuestThreads_CloseCalledOff() {
    for (Place& place : places) {
        bool kept = true;
        if (place.calledOffKept.compare_exchange_strong(kept, false)) Place_LetGo(&place);
    }
}

void GuestThreads_InjectEntryHook(void (*hook)()) {
    entryHook.store(hook);
}

std::int32_t GuestThreads_SharesHeld() {
    std::int32_t shares = 0;
    for (Place& place : places)
        if (place.inUse.load()) shares += place.holders.load();
    return shares;
}

} // namespace tavrix::platform
