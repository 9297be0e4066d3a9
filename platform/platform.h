// The platform layer: everything tavrix needs from the operating system.
//
// These are the functions a platform must implement (posix/ and win32/, one
// file a job; CMake builds exactly one of the two folders), together with the
// test seams of test_seams.h. Nothing above this header knows which platform
// it runs on. Every function here is safe to call
// from any thread, never throws and never allocates, except Thread_Start,
// which lets the system create a thread.
//
// Sockets follow the Windows Sockets shape: a handle is a signed 32-bit value,
// -1 marks failure, and no function returns 0 as a valid handle, so callers can
// keep 0 for "no socket".
#pragma once

#include <cstdint>

namespace tavrix::platform {

using SocketHandle = std::int32_t;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// Takes one reference on the sockets library (Windows Sockets 2.0). The
// result is not reported: a failure shows in the next socket call. A no-op
// where the system needs no such start. On Windows the start, the cleanup
// and the first socket after them load and unload the library's provider
// DLLs, which takes the loader lock (see Module_Pin): neither is called while
// the calling thread holds a library lock.
void Sockets_Start();

// Releases one reference taken by Sockets_Start. After the last release, new
// socket calls fail until the next start (Windows); a no-op elsewhere. Under
// the Windows loader lock, where WSACleanup is forbidden, the reference is
// kept instead, and the next Sockets_Start takes it over; if the module is
// unloaded first, it stays with the process.
void Sockets_Cleanup();

// The two families of socket and address: IPv4 (AF_INET) and IPv6 (AF_INET6).
enum class AddressFamily : std::uint8_t { IPv4, IPv6 };

// An address of either family with its port, as the *Address socket calls
// below take and give it. Zero-filled, it is IPv4's any-address, port 0.
struct SocketAddress {
    AddressFamily family;
    std::uint8_t bytes[16]; // network order; IPv4 in the first four, the rest 0
    std::uint16_t port;     // host byte order
    std::uint32_t scope;    // IPv6 zone (an interface's index), 0 for none; IPv4 0
};

// An IPv4 address of four bytes in dotted order, with its port.
inline SocketAddress SocketAddress_IPv4(const std::uint8_t address[4], std::uint16_t port) {
    SocketAddress made{};
    made.family = AddressFamily::IPv4;
    for (int i = 0; i < 4; ++i)
        made.bytes[i] = address[i];
    made.port = port;
    return made;
}

// Creates an IPv4 datagram socket (AF_INET, SOCK_DGRAM, protocol 0). Returns
// its handle, never 0, or -1.
SocketHandle Socket_CreateUdp();

// Creates a datagram socket of `family`, as Socket_CreateUdp does. An IPv6
// socket takes IPv6 only (IPV6_V6ONLY set, whatever the system's default):
// IPv4 datagrams never reach it, as v4-mapped sources or otherwise, and it
// holds its port for IPv6 alone.
SocketHandle Socket_CreateUdpOf(AddressFamily family);

// Sets the send buffer size and then the receive buffer size to `bytes`.
// Failures are ignored.
void Socket_SetBufferSizes(SocketHandle socket, std::int32_t bytes);

// Binds to the IPv4 address `address` (four bytes in dotted order; 0.0.0.0 is
// every local address) and `port` (host byte order, 0 lets the system choose).
// Returns 0, or -1 when the bind fails.
std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port);

// Binds to `local`, which is of the socket's family (its zero bytes are every
// local address of that family, its port 0 lets the system choose). Returns
// 0, or -1 when the bind fails.
std::int32_t Socket_BindAddress(SocketHandle socket, const SocketAddress& local);

// The local port the socket is bound to, host byte order, either family; 0
// when unknown.
std::uint16_t Socket_LocalPort(SocketHandle socket);

// Switches the socket to non-blocking mode. Failures are ignored.
void Socket_SetNonBlocking(SocketHandle socket);

// Sends `length` bytes as one datagram to `address`:`port`, no flags. Returns
// the count sent or -1. Never blocks on a non-blocking socket.
std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port);

// Sends as Socket_SendTo does, to `to`, which is of the socket's family (its
// scope kept for a link-local IPv6 address).
std::int32_t Socket_SendToAddress(SocketHandle socket, const std::uint8_t* bytes,
                                  std::int32_t length, const SocketAddress& to);

// Socket_ReceiveFrom's result when no datagram is waiting.
inline constexpr std::int32_t RECEIVE_NOTHING_WAITING = -2;

// Takes the next waiting datagram off the socket into `buffer`. Returns its
// length (0 for an empty datagram) with its source address and port;
// RECEIVE_NOTHING_WAITING when nothing is waiting on a non-blocking socket; or
// -1 when the call fails and when the datagram was longer than `capacity` (it
// is taken off the socket all the same). Errors the system reports on
// unconnected datagram sockets, such as a reset after an unreachable port, are
// -1 like any other failure. Either negative result means nothing was
// received. Never blocks on a non-blocking socket.
std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort);

// Receives as Socket_ReceiveFrom does, on a socket of either family, with the
// datagram's source as the system gave it in `source` (untouched unless the
// result is 0 or more).
std::int32_t Socket_ReceiveFromAddress(SocketHandle socket, std::uint8_t* buffer,
                                       std::int32_t capacity, SocketAddress& source);

// Closes the socket.
void Socket_Close(SocketHandle socket);

// The module (shared library or DLL) that holds this code, held by a
// reference; 0 meaning none.
using ModulePin = std::uintptr_t;

// Takes one reference on the module that holds this code, so that it stays
// loaded until the matching Module_Unpin. Returns 0 when none was taken (on
// Linux, for code linked into the executable itself). These two, and on
// Windows Sockets_Start and Sockets_Cleanup, are the functions here that call
// into the system's dynamic loader. The loader holds
// a lock of its own while it runs a module's constructors, destructors and
// DllMain, which may call the library: so neither is called while the
// calling thread holds a library lock. Module_Unpin(0) does nothing. A
// release that may be the last, and so unload the code it would return into,
// ends an export instead (unpinning_entry.h).
ModulePin Module_Pin();
void Module_Unpin(ModulePin pin);
// Whether the loader's release that an export with a result may end in
// (unpinning_entry.h) is at hand: dlclose always; on Windows ntdll's
// LdrUnloadDll, found here the first time.
bool Module_ReleaseReturningZeroReady();

// Sets the function run when the host unloads the module: on Linux from the
// module's destructor (dlclose, and the end of the process); on Windows in
// DLL_PROCESS_DETACH of a FreeLibrary, never at the end of the process, when
// the system takes back every handle itself. It runs under the loader lock:
// it may close sockets, but not wait, start threads or call Sockets_Cleanup
// (WSACleanup is forbidden there). nullptr removes it.
void Module_OnUnload(void (*handler)());

// A thread, 0 meaning none.
using ThreadHandle = std::uintptr_t;

// The library's own thread: one at a time, and the calls below about it are
// serialised by their caller. None of them calls into the dynamic loader.
//
// Starts a thread running `body` with every signal blocked, so that no
// signal handler of the host runs on it; the caller's own mask is left as it
// was. The thread holds `pin` (from Module_Pin) for as long as it exists, so
// that unloading the library while it runs leaves its code in place. On
// success the thread takes the pin and `pin` becomes 0, except when a thread
// that was called off before it began (Thread_Join, Windows) is taken back
// into service: it holds a pin of its own, and `pin` stays the caller's. On
// failure `pin` stays the caller's. Returns the handle, or 0 when the thread
// could not be started.
ThreadHandle Thread_Start(void (*body)(), ModulePin& pin);

// Waits until `body`, which the caller has asked to return, has returned,
// and releases the handle. `body` reaches its end without calling into the
// loader. Returns the pin the thread held when the caller is to release it
// (Module_Unpin, once it holds no library lock), else 0. Never waits for
// ever under the Windows loader lock, where a thread cannot begin or end: a
// thread still waiting there to begin is called off (it leaves as soon as it
// can, unless the next Thread_Start takes it back); a thread whose body has
// returned is waited for a little longer and then left to end on its own,
// releasing its pin on the way out (FreeLibraryAndExitThread).
ModulePin Thread_Join(ThreadHandle thread);

// In a child of fork, where the thread does not exist: forgets it without
// waiting. Returns its pin for the caller to release later, else 0.
ModulePin Thread_Forget(ThreadHandle thread);

// Holds off cancellation of the calling thread (POSIX threads) until the
// matching Cancellation_Restore, so that a library call is never a
// cancellation point: a cancel request that comes during the call acts at
// the caller's next cancellation point after it. Returns a token for the
// previous state. Where threads cannot be cancelled, both do nothing.
std::int32_t Cancellation_Hold();
void Cancellation_Restore(std::int32_t token);

// Registers, once per loaded copy of the library, the functions the system
// runs around fork: `prepare` in the forking thread before the fork, `parent`
// in it afterwards, `child` in the child's one thread. Every call passes the
// same three. Nothing where processes do not fork.
void Process_OnFork(void (*prepare)(), void (*parent)(), void (*child)());

// True while the process ends on Windows (ExitProcess, a return from main):
// the system has ended every other thread, wherever it was, and runs the
// modules' detach. A lock or a count such a thread held is never given back.
// False elsewhere, and before.
bool Process_Ending();

// Pauses the calling thread for 1 ms, or the system's shortest pause beyond it.
void Pause_OneMillisecond();

// Makes the calling thread's pauses as exact as the system allows, without
// changing anything for other threads or for the whole system: on Linux the
// thread's timer slack, on Windows a high-resolution waitable timer for the
// thread (Sleep(1) where the system has none). Returns a token for the
// previous setting, to be handed to Pause_RestorePrecision on the same thread
// before it ends. On Windows the restore hands the thread's entry of a table
// of timers back; each entry keeps the timer it made, for the next thread
// that claims it, until the module is unloaded.
std::int64_t Pause_TightenPrecision();
void Pause_RestorePrecision(std::int64_t token);

// The time of day in UTC: whole seconds since 1970-01-01 00:00:00 as a signed
// 32-bit value (modulo 2^32), and the millisecond within the second, 0 to 999,
// from the most precise clock of the time of day the system has.
struct TimeOfDay {
    std::int32_t seconds;
    std::int32_t milliseconds;
};
TimeOfDay TimeOfDay_Now();

// A lock that is ready to use when its storage is all zero, as it is for
// records in static storage at load. Not recursive.
struct Lock {
    alignas(8) unsigned char storage[48];
};
void Lock_Acquire(Lock& lock);
void Lock_Release(Lock& lock);

// Holds a lock for the length of a scope.
class LockGuard {
  public:
    explicit LockGuard(Lock& lock) : lock_(lock) { Lock_Acquire(lock_); }
    ~LockGuard() { Lock_Release(lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock& lock_;
};

// Holds off cancellation of the calling thread for the length of a scope.
class CancellationGuard {
  public:
    CancellationGuard() : token_(Cancellation_Hold()) {}
    ~CancellationGuard() { Cancellation_Restore(token_); }
    CancellationGuard(const CancellationGuard&) = delete;
    CancellationGuard& operator=(const CancellationGuard&) = delete;

  private:
    std::int32_t token_;
};

} // namespace tavrix::platform
