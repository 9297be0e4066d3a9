// The library's own threads: guests in the host's process. The threaded
// build's receiver and the session build's I/O and callback threads are each
// one record of this type.
//
// A thread starts with every signal blocked, so that no signal handler of the
// host runs on it, and holds a pin on the module (Module_Pin) for as long as
// it exists, so that unloading the library while it runs leaves its code in
// place. Where the pin is kept differs, and the calls say which: on POSIX the
// record keeps it and Join hands it back for the caller to release; on
// Windows the thread keeps it and releases it itself as it leaves
// (FreeLibraryAndExitThread), and Join hands back 0.
//
// Under the Windows loader lock (a DllMain, a DLL's constructors and
// destructors) a new thread cannot begin and an ending one cannot finish
// leaving, so no call here waits for ever there: see GuestThread_Join. None
// of them calls into the dynamic loader, and none allocates: a record names
// one of GUEST_THREADS_AT_ONCE places in static storage, the system's thread
// aside.
//
// The calls about one record are serialised by its caller; records may be
// copied, and the copy then stands for the thread.
#pragma once

#include <cstdint>

#include "module_pins.h"

namespace tavrix::platform {

// A thread, 0 meaning none.
using ThreadHandle = std::uintptr_t;

struct GuestThread {
    ThreadHandle handle; // 0 = none
    ModulePin pin;       // the thread's pin where the record keeps it (POSIX), else 0
};

// How many records may hold a thread at once, in the whole process's copy of
// the library (a thread called off on Windows keeps its place until it has
// left or is taken back).
inline constexpr std::int32_t GUEST_THREADS_AT_ONCE = 16;

// How long a join under the Windows loader lock waits for a thread to begin
// its body, and for one whose body has returned to leave. Either comes
// within a few milliseconds unless the joiner holds the loader lock, which
// the thread needs to begin and to finish leaving.
inline constexpr std::int32_t GUEST_THREAD_GRACE_MS = 250;

// Starts `body(argument)` on a new thread with every signal blocked; the
// caller's own mask is left as it was. On success the thread takes `pin` and
// `pin` becomes 0, except when a thread that was called off before it began
// (GuestThread_Join, Windows) is taken back into service for `body`: it holds
// a pin of its own, and `pin` stays the caller's. Returns false, `pin` still
// the caller's, when no thread could be started (the system refused, or
// GUEST_THREADS_AT_ONCE records hold one).
bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin);

// Waits until the body, which the caller has asked to return, has returned,
// clears the record and returns the pin for the caller to release (outside
// its locks), or 0 where the thread releases it itself. The body reaches its
// end without calling into the loader. Under the Windows loader lock a
// thread still waiting to begin after GUEST_THREAD_GRACE_MS is called off: it
// leaves as soon as it can without running the body, unless the next
// GuestThread_Start takes it back; a thread whose body has returned is
// waited for GUEST_THREAD_GRACE_MS more and then left to end on its own,
// releasing its pin on the way out.
ModulePin GuestThread_Join(GuestThread& thread);

// In a child of fork, where the thread does not exist: clears the record
// without waiting and returns its pin for the caller to release later.
ModulePin GuestThread_Forget(GuestThread& thread);

// True on the thread the record names.
bool GuestThread_IsCurrent(const GuestThread& thread);

// As the module is unloaded (the handler of Module_OnUnload), for a record
// still held. Where the thread holds its pin itself (Windows), the module
// unloads only once the body has returned: the record is let go of without a
// wait, which the loader lock forbids there, and the result is true; false
// while the body has not returned. Where the record holds the pin (POSIX), a
// module unloads with a record held only at the end of the process, its
// thread perhaps still running: nothing is done, and the result is false.
bool GuestThread_LetGoAtUnload(GuestThread& thread);

} // namespace tavrix::platform
