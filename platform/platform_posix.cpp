// POSIX implementation of the platform layer (Linux).
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrix::platform {
namespace {

std::atomic<std::int32_t> socketsReferences{0};
std::atomic<ReceiveFault> receiveFault{nullptr};
std::atomic<void (*)()> socketsCallHook{nullptr};

sockaddr_in MakeAddress(const std::uint8_t address[4], std::uint16_t port) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    std::memcpy(&destination.sin_addr.s_addr, address, 4);
    return destination;
}

// The pin held by the library's thread, handed back when it is joined.
ModulePin threadPin = 0;

std::atomic<void (*)()> unloadHandler{nullptr};

// Runs when the module is unloaded (dlclose) and at the end of the process.
__attribute__((destructor)) void Module_Unloading() {
    if (void (*handler)() = unloadHandler.load()) handler();
}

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

void* ThreadEntry(void* argument) {
    reinterpret_cast<void (*)()>(argument)();
    return nullptr;
}

} // namespace

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(Lock));

void Sockets_InjectCallHook(void (*hook)()) {
    socketsCallHook.store(hook);
}
void Sockets_Start() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    socketsReferences.fetch_add(1);
}
void Sockets_Cleanup() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    socketsReferences.fetch_sub(1);
}
std::int32_t Sockets_References() {
    return socketsReferences.load();
}

SocketHandle Socket_CreateUdp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    if (fd == 0) {
        // 0 stands for "no socket" above this layer; move off it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) return INVALID_SOCKET_HANDLE;
        fd = moved;
    }
    return fd;
}

void Socket_SetBufferSizes(SocketHandle socket, std::int32_t bytes) {
    int value = bytes;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
}

std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port) {
    sockaddr_in local = MakeAddress(address, port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : -1;
}

std::uint16_t Socket_LocalPort(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

void Socket_SetNonBlocking(SocketHandle socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port) {
    if (length < 0) return -1;
    sockaddr_in destination = MakeAddress(address, port);
    ssize_t sent = sendto(socket, bytes, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return sent < 0 ? -1 : static_cast<std::int32_t>(sent);
}

std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort) {
    ReceiveFault fault = receiveFault.load(std::memory_order_relaxed);
    if (fault != nullptr && fault()) return -1;
    if (capacity < 0) return -1;
    sockaddr_in source{};
    socklen_t size = sizeof source;
    // Linux cuts an oversized datagram to the buffer and reports success;
    // MSG_TRUNC makes it report the datagram's real length so that it can be
    // refused, as the other platform does.
    ssize_t received = recvfrom(socket, buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&source), &size);
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? RECEIVE_NOTHING_WAITING : -1;
    if (received > capacity) return -1;
    std::memcpy(sourceAddress, &source.sin_addr.s_addr, 4);
    if (sourcePort != nullptr) *sourcePort = ntohs(source.sin_port);
    return static_cast<std::int32_t>(received);
}

void Socket_Close(SocketHandle socket) {
    close(socket);
}

void Socket_InjectReceiveFault(ReceiveFault fault) {
    receiveFault.store(fault);
}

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

void Pause_OneMillisecond() {
    timespec pause{0, 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::int64_t Pause_TightenPrecision() {
    // The default timer slack of 50 us stretches every 1 ms pause to ~1.07 ms.
    int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    return previous;
}

void Pause_RestorePrecision(std::int64_t token) {
    if (token > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(token), 0, 0, 0);
}

TimeOfDay TimeOfDay_Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds since 1970 taken modulo 2^32, as the 32-bit clock expects.
    auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(now.tv_sec));
    return TimeOfDay{seconds, static_cast<std::int32_t>(now.tv_nsec / 1000000)};
}

// glibc's PTHREAD_MUTEX_INITIALIZER is all zero bytes, so zeroed storage is an
// unlocked default mutex.
void Lock_Acquire(Lock& lock) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
}
void Lock_Release(Lock& lock) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
}

} // namespace tavrix::platform
