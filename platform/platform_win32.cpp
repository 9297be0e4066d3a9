// Win32 implementation of the platform layer: Windows Sockets 2, Win32 threads
// and SRW locks. Nothing here uses the compiler's thread library, so the DLL
// depends on no thread runtime of its own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include "platform.h"

#include <atomic>
#include <cstring>

namespace tavrix::platform {
namespace {

// References taken by a successful WSAStartup and not yet released.
std::atomic<std::int32_t> socketsReferences{0};
// Starts that failed and whose matching Sockets_Cleanup has not come yet. A
// failed WSAStartup holds no reference, so its cleanup must not release one:
// that would take away a reference of the host or of another caller.
std::atomic<std::int32_t> failedStarts{0};
std::atomic<ReceiveFault> receiveFault{nullptr};
std::atomic<void (*)()> socketsCallHook{nullptr};
std::atomic<std::int32_t> startsToFail{0};

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later; older
// systems refuse the flag. Not every header names it.
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002;
// 1 ms as a relative due time, in 100 ns intervals.
constexpr LONGLONG ONE_MILLISECOND_DUE = -10000;
// Longest a pause waits on its timer, should the timer never be signalled.
constexpr DWORD PAUSE_TIMER_LIMIT_MS = 100;

// The high-resolution timers of the threads that pause now: the receiver and
// the host threads waiting in a confirmed request (one a kind), with room to
// spare. A thread without one pauses with Sleep(1). Each entry makes its
// timer at its first claim and keeps it: a claim and a release change only
// the owner, so a request makes no kernel object of its own.
constexpr int PAUSE_TIMERS = 8;
struct PauseTimer {
    std::atomic<DWORD> owner; // thread id, 0 when free (Windows gives no thread the id 0)
    HANDLE timer;             // nullptr until made; read and written by the owner alone
};
PauseTimer pauseTimers[PAUSE_TIMERS];
// The system refused the high-resolution flag: it predates it.
std::atomic<bool> highResolutionRefused{false};
// Test seam: act as a system with neither the flag nor the precise clock.
std::atomic<bool> fallbacksForced{false};

using FileTimeQuery = VOID(WINAPI*)(LPFILETIME);
// GetSystemTimePreciseAsFileTime (Windows 8 and later): 0 not looked up yet,
// 1 not there, otherwise its address.
std::atomic<std::uintptr_t> preciseClock{0};
constexpr std::uintptr_t PRECISE_CLOCK_ABSENT = 1;

// 100 ns intervals from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000LL;
constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10000000;
constexpr std::int64_t FILETIME_TICKS_PER_MILLISECOND = 10000;

sockaddr_in MakeAddress(const std::uint8_t address[4], std::uint16_t port) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    std::memcpy(&destination.sin_addr.s_addr, address, 4);
    return destination;
}

SOCKET AsSocket(SocketHandle socket) {
    return static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
}

std::atomic<void (*)()> unloadHandler{nullptr};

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

static_assert(sizeof(SRWLOCK) <= sizeof(Lock::storage));
static_assert(alignof(SRWLOCK) <= alignof(Lock));
static_assert(sizeof(HANDLE) <= sizeof(ThreadHandle));

// Test seam of this platform alone: the next `count` starts fail as a
// refused WSAStartup would, without calling it.
void Sockets_FailNextStarts(std::int32_t count) {
    startsToFail.store(count);
}

void Sockets_InjectCallHook(void (*hook)()) {
    socketsCallHook.store(hook);
}

void Sockets_Start() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    WSADATA data;
    std::int32_t toFail = startsToFail.load();
    bool refused = toFail > 0 && startsToFail.compare_exchange_strong(toFail, toFail - 1);
    if (!refused && WSAStartup(MAKEWORD(2, 0), &data) == 0)
        socketsReferences.fetch_add(1);
    else
        failedStarts.fetch_add(1);
}

void Sockets_Cleanup() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    std::int32_t failed = failedStarts.load();
    while (failed > 0) {
        if (failedStarts.compare_exchange_weak(failed, failed - 1)) return;
    }
    if (WSACleanup() == 0) socketsReferences.fetch_sub(1);
}

std::int32_t Sockets_References() {
    return socketsReferences.load();
}

// A SOCKET is a kernel handle, and Windows never hands out 0 as one. Handles
// are kept to 32 significant bits even on 64-bit Windows, so the narrowing
// keeps them whole. Should a layered provider still return 0, that socket is
// kept open while a second one is made, and the 0 is closed afterwards.
SocketHandle Socket_CreateUdp() {
    SOCKET made = socket(AF_INET, SOCK_DGRAM, 0);
    if (made == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    if (made == 0) {
        SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
        closesocket(made);
        if (second == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
        made = second;
    }
    return static_cast<SocketHandle>(static_cast<std::uint32_t>(made));
}

void Socket_SetBufferSizes(SocketHandle socket, std::int32_t bytes) {
    int value = bytes;
    setsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&value),
               sizeof value);
    setsockopt(AsSocket(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&value),
               sizeof value);
}

std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port) {
    sockaddr_in local = MakeAddress(address, port);
    return bind(AsSocket(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0
               ? 0
               : -1;
}

std::uint16_t Socket_LocalPort(SocketHandle socket) {
    sockaddr_in local{};
    int size = sizeof local;
    if (getsockname(AsSocket(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

void Socket_SetNonBlocking(SocketHandle socket) {
    u_long nonBlocking = 1;
    ioctlsocket(AsSocket(socket), FIONBIO, &nonBlocking);
}

std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port) {
    if (length < 0) return -1;
    sockaddr_in destination = MakeAddress(address, port);
    int sent = sendto(AsSocket(socket), reinterpret_cast<const char*>(bytes), length, 0,
                      reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// WSAEWOULDBLOCK is "nothing waiting". Every other failure is -1:
// WSAEMSGSIZE (the datagram was longer than the buffer; Windows has taken it
// off the socket), WSAECONNRESET (an earlier send met an unreachable port;
// unconnected UDP sockets report that on a later receive) and anything else.
std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort) {
    ReceiveFault fault = receiveFault.load(std::memory_order_relaxed);
    if (fault != nullptr && fault()) return -1;
    if (capacity < 0) return -1;
    sockaddr_in source{};
    int size = sizeof source;
    int received = recvfrom(AsSocket(socket), reinterpret_cast<char*>(buffer), capacity, 0,
                            reinterpret_cast<sockaddr*>(&source), &size);
    if (received == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? RECEIVE_NOTHING_WAITING : -1;
    if (received < 0 || received > capacity) return -1;
    std::memcpy(sourceAddress, &source.sin_addr.s_addr, 4);
    if (sourcePort != nullptr) *sourcePort = ntohs(source.sin_port);
    return received;
}

void Socket_Close(SocketHandle socket) {
    closesocket(AsSocket(socket));
}

void Socket_InjectReceiveFault(ReceiveFault fault) {
    receiveFault.store(fault);
}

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

void Module_OnUnload(void (*handler)()) {
    unloadHandler.store(handler);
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

// Test seam of this platform alone: while set, timers made from then on are
// refused as on a system before Windows 10 1803, and the time of day comes
// from GetSystemTimeAsFileTime as before Windows 8.
void Timing_ForceFallbacks(bool force) {
    fallbacksForced.store(force);
}

// For tests: the timers held now, whether the calling thread's pauses use a
// high-resolution timer, and whether the time of day comes from the precise
// clock.
std::int32_t Pause_TimersInUse() {
    std::int32_t inUse = 0;
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load() != 0) ++inUse;
    return inUse;
}

bool Pause_IsHighResolution() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load(std::memory_order_relaxed) == self) return true;
    return false;
}

// Sleep(1) lasts until the next tick of the system timer, 15.6 ms at the
// default rate, and the rate is a setting of the whole system that a library
// does not change (timeBeginPeriod; since Windows 10 2004 another program's
// setting no longer shortens this process's sleeps either). A high-resolution
// waitable timer waits 1 ms whatever the rate. The calling thread owns an
// entry until Pause_RestorePrecision of the token; the token is 0 when it got
// none (already has one, the system refused the flag, no entry free, or the
// entry's timer could not be made), and its pauses are then Sleep(1) unless
// it has one. An entry whose timer could not be made tries again at its next
// claim.
std::int64_t Pause_TightenPrecision() {
    if (highResolutionRefused.load(std::memory_order_relaxed) ||
        fallbacksForced.load(std::memory_order_relaxed) || Pause_IsHighResolution())
        return 0;
    DWORD self = GetCurrentThreadId();
    for (int i = 0; i < PAUSE_TIMERS; ++i) {
        PauseTimer& entry = pauseTimers[i];
        DWORD free = 0;
        if (!entry.owner.compare_exchange_strong(free, self, std::memory_order_acquire)) continue;
        if (entry.timer == nullptr) {
            entry.timer =
                CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS);
            if (entry.timer == nullptr) {
                if (GetLastError() == ERROR_INVALID_PARAMETER) highResolutionRefused.store(true);
                entry.owner.store(0, std::memory_order_release);
                return 0;
            }
        }
        return i + 1;
    }
    return 0;
}

void Pause_RestorePrecision(std::int64_t token) {
    if (token < 1 || token > PAUSE_TIMERS) return;
    pauseTimers[token - 1].owner.store(0, std::memory_order_release);
}

// For tests: the calling thread's timer, 0 when it has none.
std::uintptr_t Pause_TimerOfThisThread() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load(std::memory_order_relaxed) == self)
            return reinterpret_cast<std::uintptr_t>(entry.timer);
    return 0;
}

void Pause_OneMillisecond() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers) {
        if (entry.owner.load(std::memory_order_relaxed) != self) continue;
        LARGE_INTEGER due{};
        due.QuadPart = ONE_MILLISECOND_DUE;
        if (SetWaitableTimer(entry.timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(entry.timer, PAUSE_TIMER_LIMIT_MS) == WAIT_OBJECT_0)
            return;
        break;
    }
    Sleep(1);
}

namespace {

// GetSystemTimeAsFileTime advances once a timer tick, 15.6 ms at the default
// rate; the precise clock does not. Looked up once, at the first reading.
FileTimeQuery TimeOfDay_Query() {
    std::uintptr_t known = preciseClock.load(std::memory_order_acquire);
    if (known == 0) {
        known = PRECISE_CLOCK_ABSENT;
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
            if (FARPROC found = GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime"))
                known = reinterpret_cast<std::uintptr_t>(found);
        preciseClock.store(known, std::memory_order_release);
    }
    if (known == PRECISE_CLOCK_ABSENT || fallbacksForced.load(std::memory_order_relaxed))
        return GetSystemTimeAsFileTime;
    return reinterpret_cast<FileTimeQuery>(known);
}

} // namespace

// As the module is unloaded no thread runs its code, and no entry is owned:
// the timers the entries kept go back to the system.
void PauseTimers_Close() {
    for (PauseTimer& entry : pauseTimers) {
        if (entry.timer == nullptr || entry.owner.load() != 0) continue;
        CloseHandle(entry.timer);
        entry.timer = nullptr;
    }
}

bool TimeOfDay_IsPrecise() {
    return TimeOfDay_Query() != GetSystemTimeAsFileTime;
}

TimeOfDay TimeOfDay_Now() {
    FILETIME now{};
    TimeOfDay_Query()(&now);
    std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                  now.dwLowDateTime) -
        UNIX_EPOCH_AS_FILETIME;
    std::int64_t seconds = ticks / FILETIME_TICKS_PER_SECOND;
    std::int64_t within = ticks % FILETIME_TICKS_PER_SECOND;
    if (within < 0) { // before 1970: round down, keep the millisecond in 0 to 999
        --seconds;
        within += FILETIME_TICKS_PER_SECOND;
    }
    // Seconds since 1970 taken modulo 2^32, as the 32-bit clock expects.
    return TimeOfDay{
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds))),
        static_cast<std::int32_t>(within / FILETIME_TICKS_PER_MILLISECOND)};
}

// SRWLOCK_INIT is all zero, so zeroed storage is a free lock.
void Lock_Acquire(Lock& lock) {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock.storage));
}
void Lock_Release(Lock& lock) {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock.storage));
}

} // namespace tavrix::platform

// The DLL's entry. On FreeLibrary (reserved is null) the unload handler
// closes what the module still holds open; at the end of the process
// (reserved is not null) the system takes everything back, and nothing is
// done. Linked into an executable, this is never called.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (void (*handler)() = tavrix::platform::unloadHandler.load()) handler();
        tavrix::platform::PauseTimers_Close();
        tavrix::platform::CalledOffThread_Close();
    }
    return TRUE;
}
