// The poller on Linux: an epoll set with one-shot entries and an eventfd that
// wakes its waiter.
#include <cerrno>
#include <new>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "poller.h"

namespace tavrix::platform {

struct PollerEntry {
    int socket;
    std::uintptr_t key;
};

namespace {

struct Poller {
    int epoll;
    int wake; // eventfd, level-triggered in the set, never one-shot
};

// Each event carries the entry's key itself, never a pointer to the entry,
// which Poller_Remove may free while a wait's events are being read. The
// wake's tag is a value the session build never uses as a key.
constexpr std::uint64_t WAKE_TAG = ~std::uint64_t{0};

Poller* AsPoller(PollerHandle poller) {
    return reinterpret_cast<Poller*>(poller);
}

void Entry_Control(Poller* poller, PollerEntry* entry, int operation, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = entry->key;
    epoll_ctl(poller->epoll, operation, entry->socket, &event);
}

} // namespace

PollerHandle Poller_Create() {
    Poller* poller = new (std::nothrow) Poller{-1, -1};
    if (poller == nullptr) return 0;
    poller->epoll = epoll_create1(EPOLL_CLOEXEC);
    poller->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_TAG;
    if (poller->epoll < 0 || poller->wake < 0 ||
        epoll_ctl(poller->epoll, EPOLL_CTL_ADD, poller->wake, &event) != 0) {
        Poller_Destroy(reinterpret_cast<PollerHandle>(poller));
        return 0;
    }
    return reinterpret_cast<PollerHandle>(poller);
}

void Poller_Destroy(PollerHandle handle) {
    Poller* poller = AsPoller(handle);
    if (poller == nullptr) return;
    if (poller->wake >= 0) close(poller->wake);
    if (poller->epoll >= 0) close(poller->epoll);
    delete poller;
}

void Poller_ForgetInChild(PollerHandle handle) {
    Poller* poller = AsPoller(handle);
    if (poller == nullptr) return;
    if (poller->wake >= 0) close(poller->wake);
    if (poller->epoll >= 0) close(poller->epoll);
    poller->wake = -1;
    poller->epoll = -1;
}

PollerEntry* Poller_Add(PollerHandle handle, SocketHandle socket, std::uintptr_t key) {
    PollerEntry* entry = new (std::nothrow) PollerEntry{socket, key};
    if (entry == nullptr) return nullptr;
    // In the set but disarmed: a one-shot entry with no event of interest.
    epoll_event event{};
    event.events = EPOLLONESHOT;
    event.data.u64 = key;
    if (epoll_ctl(AsPoller(handle)->epoll, EPOLL_CTL_ADD, socket, &event) != 0) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void Poller_Arm(PollerHandle handle, PollerEntry* entry) {
    Entry_Control(AsPoller(handle), entry, EPOLL_CTL_MOD, EPOLLIN | EPOLLONESHOT);
}

void Poller_Remove(PollerHandle handle, PollerEntry* entry) {
    Entry_Control(AsPoller(handle), entry, EPOLL_CTL_DEL, 0);
    delete entry;
}

std::int32_t Poller_Wait(PollerHandle handle, std::uintptr_t* keys, std::int32_t capacity,
                         std::int32_t timeoutMs) {
    Poller* poller = AsPoller(handle);
    constexpr int MAX_EVENTS = 64;
    epoll_event events[MAX_EVENTS];
    int limit = capacity < MAX_EVENTS ? capacity : MAX_EVENTS;
    int found = epoll_wait(poller->epoll, events, limit, timeoutMs);
    if (found < 0) return errno == EINTR ? 0 : -1;
    std::int32_t count = 0;
    for (int i = 0; i < found; ++i) {
        if (events[i].data.u64 == WAKE_TAG) {
            std::uint64_t drained = 0;
            while (read(poller->wake, &drained, sizeof drained) > 0) {
            }
            continue;
        }
        keys[count++] = static_cast<std::uintptr_t>(events[i].data.u64);
    }
    return count;
}

void Poller_Wake(PollerHandle handle) {
    std::uint64_t one = 1;
    while (write(AsPoller(handle)->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

std::int32_t Poller_Receive(PollerEntry* entry, std::uint8_t* buffer, std::int32_t capacity,
                            SocketAddress& source) {
    return Socket_ReceiveFromAddress(entry->socket, buffer, capacity, source);
}

bool Poller_Undelivered(PollerEntry* entry) {
    int waiting = 0;
    return ioctl(entry->socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool Poller_CallersMayRead() {
    return true;
}

} // namespace tavrix::platform
