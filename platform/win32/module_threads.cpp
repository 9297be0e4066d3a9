// The module's pins and the library's one thread, with the phases that let a
// stopper under the loader lock tell what a wait for the handle cannot. Win32
// threads only: the DLL depends on no thread runtime of its own.
#include <atomic>

#include "win32.h"

// The release an export with a result ends in (unpinning_entry.h), read by
// the entry's own instructions.
extern "C" {
void* volatile tavrixReleaseReturningZero = nullptr;
}

namespace tavrix::platform {
namespace {

// The library's one thread. Under the loader lock (a DllMain, a DLL's
// constructors and destructors) a new thread cannot begin and an ending one
// cannot finish, so the phase tells a stopper what a wait for the handle
// cannot: whether the body has begun, and whether it has returned.
enum : int {
    THREAD_NONE,       // no thread, or one that has left for good
    THREAD_STARTING,   // created, its body not begun
    THREAD_RUNNING,    // its body runs
    THREAD_ENDED,      // its body has returned, or it was called off and left
    THREAD_CALLED_OFF, // called off before its body began; not yet left
};
// Every change of phase, and who makes it:
//   from         to           by
//   NONE, ENDED  STARTING     Thread_Start, before it creates a thread
//   STARTING     NONE         Thread_Start, when no thread could be created
//   CALLED_OFF   STARTING     Thread_Start, taking the called-off thread back
//   STARTING     RUNNING      ThreadEntry, as the body begins
//   RUNNING      ENDED        ThreadEntry, as the body returns
//   CALLED_OFF   ENDED        ThreadEntry, leaving without the body
//   STARTING     CALLED_OFF   Thread_Join, when the thread is late to begin
std::atomic<int> threadPhase{THREAD_NONE};
std::atomic<void (*)()> threadBody{nullptr};
// A thread called off before it began, until it is taken back or known gone.
HANDLE calledOffThread = nullptr;

// How long a stopper waits for a thread to begin its body, and for the handle
// of a thread whose body has returned. Either comes within a few
// milliseconds unless the stopper holds the loader lock, which the thread
// needs to begin and to finish leaving.
constexpr DWORD EXIT_GRACE_MS = 250;

DWORD WINAPI ThreadEntry(LPVOID argument) {
    HMODULE pin = static_cast<HMODULE>(argument);
    for (;;) {
        int expected = THREAD_STARTING;
        if (threadPhase.compare_exchange_strong(expected, THREAD_RUNNING)) {
            threadBody.load()();
            threadPhase.store(THREAD_ENDED); // the body's last touch of the library's state
            break;
        }
        // Called off: leave, unless the next start takes this thread back first.
        if (expected != THREAD_CALLED_OFF ||
            threadPhase.compare_exchange_strong(expected, THREAD_ENDED))
            break;
    }
    // Releasing the pin may unload this code, so the system leaves the
    // thread on its way out of the module.
    if (pin != nullptr) FreeLibraryAndExitThread(pin, 0);
    return 0;
}

} // namespace

static_assert(sizeof(HANDLE) <= sizeof(ThreadHandle));

ModulePin Module_Pin() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&Module_Pin), &module))
        return 0;
    return reinterpret_cast<ModulePin>(module);
}

void Module_Unpin(ModulePin pin) {
    if (pin != 0) FreeLibrary(reinterpret_cast<HMODULE>(pin));
}

// FreeLibrary returns TRUE; LdrUnloadDll, which it calls, returns 0
// (STATUS_SUCCESS) for the same release, which is what an export whose
// success is 0 must leave its caller. ntdll is in every process.
bool Module_ReleaseReturningZeroReady() {
    if (tavrixReleaseReturningZero != nullptr) return true;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC release = ntdll != nullptr ? GetProcAddress(ntdll, "LdrUnloadDll") : nullptr;
    if (release == nullptr) return false;
    InterlockedExchangePointer(&tavrixReleaseReturningZero, reinterpret_cast<void*>(release));
    return true;
}

// Threads of Windows take no signals.
ThreadHandle Thread_Start(void (*body)(), ModulePin& pin) {
    threadBody.store(body);
    if (calledOffThread != nullptr) {
        HANDLE waiting = calledOffThread;
        calledOffThread = nullptr;
        int expected = THREAD_CALLED_OFF;
        // Taken back into service, with the pin it holds; or it has left, or
        // is leaving, and a new thread is made.
        if (threadPhase.compare_exchange_strong(expected, THREAD_STARTING))
            return reinterpret_cast<ThreadHandle>(waiting);
        CloseHandle(waiting);
    }
    threadPhase.store(THREAD_STARTING);
    HANDLE thread =
        CreateThread(nullptr, 0, ThreadEntry, reinterpret_cast<LPVOID>(pin), 0, nullptr);
    if (thread == nullptr) {
        threadPhase.store(THREAD_NONE);
        return 0;
    }
    pin = 0;
    return reinterpret_cast<ThreadHandle>(thread);
}

ModulePin Thread_Join(ThreadHandle thread) {
    if (thread == 0) return 0;
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    // The handle is signalled once the thread has left: at once at the end of
    // the process, where the system has ended it already.
    DWORD since = GetTickCount();
    bool ended = false;
    while (WaitForSingleObject(handle, 1) == WAIT_TIMEOUT) {
        int phase = threadPhase.load();
        if (phase == THREAD_STARTING && GetTickCount() - since >= EXIT_GRACE_MS) {
            int expected = THREAD_STARTING;
            if (threadPhase.compare_exchange_strong(expected, THREAD_CALLED_OFF)) {
                calledOffThread = handle; // it holds its pin until it leaves
                return 0;
            }
        } else if (phase == THREAD_ENDED && !ended) {
            ended = true;
            since = GetTickCount();
        } else if (ended && GetTickCount() - since >= EXIT_GRACE_MS) {
            break; // it leaves on its own, releasing its pin
        }
    }
    CloseHandle(handle);
    return 0; // the thread releases its pin itself
}

// As the module is unloaded: a thread called off before it began holds a pin
// on the module, so it has released it (its FreeLibraryAndExitThread may be
// running this very unload) and is leaving. Its handle is closed without a
// wait, which the loader lock would not allow; the thread ends all the same.
void CalledOffThread_Close() {
    if (calledOffThread == nullptr) return;
    CloseHandle(calledOffThread);
    calledOffThread = nullptr;
}

ModulePin Thread_Forget(ThreadHandle thread) {
    if (thread != 0) CloseHandle(reinterpret_cast<HANDLE>(thread));
    return 0;
}

std::int32_t Cancellation_Hold() {
    return 0;
}
void Cancellation_Restore(std::int32_t) {}

void Process_OnFork(void (*)(), void (*)(), void (*)()) {}

// The loader's own flag for the process's end, which it sets before the
// detach it runs then.
bool Process_Ending() {
    using ShutdownQuery = BOOLEAN(WINAPI*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    // Through void (*)(): the cast between unrelated function types that a
    // looked-up export needs.
    auto query = reinterpret_cast<ShutdownQuery>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
    return query != nullptr && query() != FALSE;
}

} // namespace tavrix::platform
