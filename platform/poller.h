// What the session build needs from the operating system beyond platform.h:
// one thread waiting on the sockets of many sessions, wakes for waiting
// callers, condition variables, a monotonic clock and library threads of
// which several run at once.
//
// These are the functions a platform must implement for the session build
// (POSIX: epoll and eventfd; Win32: an I/O completion port and events). Only
// the session library links them; the legacy builds never do. Like
// platform.h, every function here is safe to call from any thread, never
// throws, and allocates only where it says so (Poller_Add, the threads).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace tavrix::platform {

// ---- Clock

// Microseconds of a clock that never goes back and does not follow the time
// of day, from an arbitrary start: for deadlines and round trips.
std::int64_t Monotonic_Microseconds();

// ---- Wakes

// A signal with two states, set and clear, that a thread can wait on
// together with a socket (Socket_WaitReadable) and a host can wait on in its
// own loop (Wake_Native): an eventfd on Linux, a manual-reset event on
// Windows. 0 means none.
using WakeHandle = std::intptr_t;

// Makes a clear wake. Returns 0 when the system has none to give.
WakeHandle Wake_Create();
// Destroys a wake no thread waits on any longer. 0 does nothing.
void Wake_Destroy(WakeHandle wake);
// Sets it; it stays set until Wake_Clear. Setting a set wake does nothing.
void Wake_Set(WakeHandle wake);
// Clears it. Clearing a clear wake does nothing.
void Wake_Clear(WakeHandle wake);
// What a host waits on: the file descriptor, readable while set (Linux), or
// the event handle, signalled while set (Windows).
std::intptr_t Wake_Native(WakeHandle wake);

// ---- Condition variables

// A condition variable used with a platform::Lock, by one waiting thread or
// several (Condition_Signal wakes them all). A condition is made with
// Condition_Init before use and ended with Condition_Destroy once no thread
// waits on it.
struct Condition {
    alignas(8) unsigned char storage[64];
};
void Condition_Init(Condition& condition);
void Condition_Destroy(Condition& condition);
// Called with `lock` held: releases it, waits until the condition is
// signalled or `timeoutMs` (0 or more) has passed, and takes the lock again.
// It may return early without either: the caller tests its state again and
// measures the time left on Monotonic_Microseconds. A cancellation point
// nowhere (callers hold cancellation off in any case).
void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs);
// Wakes every thread waiting on it (none may). Called with the lock of its
// waits held, so that a signal given after a state change cannot fall
// between the waiter's test of that state and its wait.
void Condition_Signal(Condition& condition);

// ---- Waiting on many sockets

// A poller: one thread (the I/O thread) waits in Poller_Wait for datagrams
// on any of the sockets added to it, and for Poller_Wake. 0 means none.
using PollerHandle = std::intptr_t;
// A socket's place in a poller, made by the platform (it may hold a receive
// buffer and an operation of the system's of its own).
struct PollerEntry;

// Makes a poller. Returns 0 on failure.
PollerHandle Poller_Create();
// Ends a poller whose every entry has been removed and whose waiter has
// returned for the last time.
void Poller_Destroy(PollerHandle poller);

// Adds `socket` (non-blocking) with `key`, which waits report. The entry
// starts disarmed. May allocate. Returns null on failure.
PollerEntry* Poller_Add(PollerHandle poller, SocketHandle socket, std::uintptr_t key);
// Arms the entry, once: the next wait that finds a datagram on the socket
// (one waiting now included) reports the key once and disarms the entry.
// Arming an armed entry does nothing; any thread may arm.
void Poller_Arm(PollerHandle poller, PollerEntry* entry);
// Takes the entry out, before its socket is closed. A wait under way may
// still report its key once; the waiter ignores keys it no longer knows.
// The platform frees the entry as soon as the system no longer refers to it.
void Poller_Remove(PollerHandle poller, PollerEntry* entry);

// Waits until an armed entry has a datagram, Poller_Wake is called, or
// `timeoutMs` (-1: no limit) passes. Puts the keys of the entries found (each
// now disarmed) in `keys`, at most `capacity`, and returns their count; 0
// after a wake or the time; -1 when the wait failed. One thread waits at a
// time. A wake that comes while no thread waits ends the next wait.
std::int32_t Poller_Wait(PollerHandle poller, std::uintptr_t* keys, std::int32_t capacity,
                         std::int32_t timeoutMs);
// Makes the poller's waiter return from its current or next wait.
void Poller_Wake(PollerHandle poller);
// In a child of fork, for a poller of the parent's: closes the descriptors
// the child inherited with it, touching neither its entries nor its waiter (a
// thread of the parent's, absent in the child); its memory stays, and the
// child never uses it again. Does nothing where processes do not fork.
void Poller_ForgetInChild(PollerHandle poller);

// Takes the next datagram of an entry that a wait reported, as
// Socket_ReceiveFromAddress does (its length, RECEIVE_NOTHING_WAITING, or -1,
// and its source, of either family), on the
// thread the wait reported it to and before the entry is armed again. Where
// the poller holds a receive of its own, the datagram it completed comes
// first, and RECEIVE_NOTHING_WAITING may come while more wait on the socket
// (a look at an empty socket costs as much as a receive there): the next
// arm reports them.
std::int32_t Poller_Receive(PollerEntry* entry, std::uint8_t* buffer, std::int32_t capacity,
                            SocketAddress& source);

// True when a datagram has reached the entry's socket that no
// Poller_Receive has handed over yet: one on the socket, or one a receive of
// the poller's own has completed (where the poller holds one). Any thread may
// ask; it calls nothing that waits.
bool Poller_Undelivered(PollerEntry* entry);

// True where a caller may take datagrams off a socket itself, with
// Socket_ReceiveFrom and Socket_WaitReadable, while the socket is in a poller,
// armed or not: each datagram goes to whoever receives it first and none is
// lost (readiness pollers: epoll). False where the poller holds a receive of
// its own on every armed socket (I/O completion ports): there only the
// poller's waiter takes datagrams in, with Poller_Receive.
bool Poller_CallersMayRead();

// Results of Socket_WaitReadable: bits.
inline constexpr std::int32_t READY_NONE = 0;
inline constexpr std::int32_t READY_SOCKET = 1;
inline constexpr std::int32_t READY_WAKE = 2;

// Waits until `socket` has a datagram waiting, `wake` (0: none) is set, or
// `timeoutMs` (0 or more) passes. Returns the READY_ bits that hold (none
// after the time or a failure). Leaves the wake set. Only where
// Poller_CallersMayRead.
std::int32_t Socket_WaitReadable(SocketHandle socket, WakeHandle wake, std::int32_t timeoutMs);

// Sends `length` bytes as one datagram to `to`, as Socket_SendToAddress does, on a
// non-blocking socket that several threads may send on at once. Where the
// system has no room for the datagram at this moment ("would block": a full
// send buffer; under wine also while another thread's send on the same
// socket is under way), waits until the socket can take it, at most
// `timeoutMs` (0 or more) in all, and tries again. While it waits it looks at
// `*stop` (null: never stops) at least every SEND_STOP_LOOK_MS (on Windows
// the system timer may stretch a look to its tick) and gives up once it is
// true. Returns the count sent, or -1: refused, or no room in time.
inline constexpr std::int32_t SEND_STOP_LOOK_MS = 2;
std::int32_t Socket_SendToWithin(SocketHandle socket, const std::uint8_t* bytes,
                                 std::int32_t length, const SocketAddress& to,
                                 std::int32_t timeoutMs, const std::atomic<bool>* stop);

// Sets the socket's receive and send buffer sizes, each where above 0;
// failures are ignored.
void Socket_SetEachBufferSize(SocketHandle socket, std::int32_t receiveBytes,
                              std::int32_t sendBytes);

// ---- Library threads, several at once

// One of the session build's own threads (the I/O thread, the callback
// thread). Every rule of Thread_Start, Thread_Join and Thread_Forget
// (platform.h) holds for each, with the pin kept in its record instead of
// one per module. The calls about one record are serialised by the caller.
struct GuestThread {
    ThreadHandle handle; // 0 = none
    ModulePin pin;
};
// Starts `body(argument)` with every signal blocked; on success the record
// takes `pin` and `pin` becomes 0. Returns false when no thread started.
// May allocate (the system's thread).
bool GuestThread_Start(GuestThread& thread, void (*body)(void*), void* argument, ModulePin& pin);
// Waits for a thread whose body has been asked to return, clears the record
// and returns the pin for the caller to release outside its locks.
ModulePin GuestThread_Join(GuestThread& thread);
// In a child of fork: clears the record without waiting; returns the pin.
ModulePin GuestThread_Forget(GuestThread& thread);
// True on the thread the record names.
bool GuestThread_IsCurrent(const GuestThread& thread);
// As the module is unloaded (the handler of Module_OnUnload), for a record
// still held. Where the thread holds its pin itself and lets go of it as it
// leaves (Windows), the module unloads only once the body has returned: the
// record is let go of without a wait, which the loader lock forbids there,
// and the result is true. Where the record holds the pin (POSIX), a module
// unloads with a record held only at the end of the process, its thread
// perhaps still running: nothing is done, and the result is false.
bool GuestThread_LetGoAtUnload(GuestThread& thread);

} // namespace tavrix::platform
