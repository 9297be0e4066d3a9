// The poller on Windows: an I/O completion port, with one overlapped receive
// of the poller's own per armed socket.
//
// A completion port reports finished operations, not readiness: arming an
// entry posts a receive into the entry's buffer, and the wait that dequeues
// its completion reports the entry's key. The kernel writes the entry's
// buffer and OVERLAPPED until that completion has been dequeued, so an entry
// lives on after Poller_Remove until the waiter has seen the completion of
// its last receive (a cancelled one included); only then is it freed. The
// socket's own buffers are never the caller's: Poller_Receive copies out.
#include <atomic>
#include <cstring>
#include <new>

#include "poller.h"
#include "poller_seams.h"
#include "socket_addresses.h"
#include "win32.h"

// Turns off the "connection reset" that Windows reports on an unconnected
// datagram socket after one of its sends met a closed port: an armed receive
// would otherwise end in that error instead of taking the next datagram.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tavrix::platform {

// The largest datagram an entry takes whole; longer ones are received as
// failures, as Socket_ReceiveFrom reports them.
constexpr std::int32_t ENTRY_BUFFER_BYTES = 8000;

namespace {
struct Poller;
}

struct PollerEntry {
    OVERLAPPED overlapped; // first: a completion's OVERLAPPED is the entry
    Poller* poller;
    SOCKET socket;
    std::uintptr_t key;
    // Guarded by the poller's lock.
    bool receiving; // a receive of the entry's is with the system
    bool removed;   // Poller_Remove has come; freed once not receiving
    bool holding;   // a completed receive waits for Poller_Receive
    bool draining;  // its last receive found a datagram waiting: others may wait too
    PollerEntry* nextRemoved;
    // Written by the waiter alone, between a completion and Poller_Receive.
    std::int32_t completedLength; // bytes, or -1 for a failed receive
    sockaddr_storage source;      // either family
    INT sourceSize;
    DWORD flags;
    WSABUF buffer;
    std::uint8_t bytes[ENTRY_BUFFER_BYTES];
};

namespace {

// Completion keys. A socket's completions carry SOCKET_KEY and their entry's
// OVERLAPPED. The poller's own packets carry the entry's OVERLAPPED too: a
// receive that the system refused at once, which queues nothing
// (REFUSED_KEY), and an entry armed while the datagram of its last receive
// still waits for Poller_Receive (HELD_KEY).
constexpr ULONG_PTR SOCKET_KEY = 1;
constexpr ULONG_PTR WAKE_KEY = 2;
constexpr ULONG_PTR REFUSED_KEY = 3;
constexpr ULONG_PTR HELD_KEY = 4;

// The NTSTATUS a finished receive leaves in OVERLAPPED::Internal when the
// datagram was longer than the buffer (taken off the socket all the same).
constexpr ULONG_PTR STATUS_BUFFER_OVERFLOW_VALUE = 0x80000005;
// ... and while the receive is still with the system.
constexpr ULONG_PTR STATUS_PENDING_VALUE = 0x00000103;

// How long Poller_Destroy waits for the completions of receives still with
// the system; they come within microseconds of their cancellation.
constexpr DWORD DRAIN_LIMIT_MS = 250;

struct Poller {
    HANDLE port;
    SRWLOCK lock;
    std::atomic<bool> wakePending;
    // Removed entries whose receive is still with the system.
    PollerEntry* removed;
    std::int32_t removedCount;
};

Poller* AsPoller(PollerHandle poller) {
    return reinterpret_cast<Poller*>(poller);
}

class PollerLock {
  public:
    explicit PollerLock(Poller* poller) : lock_(&poller->lock) { AcquireSRWLockExclusive(lock_); }
    ~PollerLock() { ReleaseSRWLockExclusive(lock_); }
    PollerLock(const PollerLock&) = delete;
    PollerLock& operator=(const PollerLock&) = delete;

  private:
    SRWLOCK* lock_;
};

// Takes a removed entry off the poller's list of those still receiving.
void Removed_Unlink(Poller* poller, PollerEntry* entry) {
    for (PollerEntry** link = &poller->removed; *link != nullptr; link = &(*link)->nextRemoved) {
        if (*link != entry) continue;
        *link = entry->nextRemoved;
        --poller->removedCount;
        return;
    }
}

// Queues a packet of the poller's own for the entry, as if a receive of its
// had completed; called with the poller's lock held.
void Entry_Report(Poller* poller, PollerEntry* entry, ULONG_PTR key) {
    entry->receiving = PostQueuedCompletionStatus(poller->port, 0, key, &entry->overlapped) != 0;
}

// Posts the entry's receive; called with the poller's lock held, for an
// entry that is not receiving. A receive that finishes at once still queues
// its completion (a success, and a datagram too long for the buffer, which
// is a warning to the system); any other refusal queues nothing, so the
// poller posts a packet of its own that reports it as a failed receive.
void Entry_Post(Poller* poller, PollerEntry* entry) {
    std::memset(&entry->overlapped, 0, sizeof entry->overlapped);
    entry->buffer.buf = reinterpret_cast<char*>(entry->bytes);
    entry->buffer.len = sizeof entry->bytes;
    entry->sourceSize = sizeof entry->source;
    entry->flags = 0;
    entry->receiving = true;
    DWORD received = 0;
    if (WSARecvFrom(entry->socket, &entry->buffer, 1, &received, &entry->flags,
                    reinterpret_cast<sockaddr*>(&entry->source), &entry->sourceSize,
                    &entry->overlapped, nullptr) == 0) {
        entry->draining = true;
        return;
    }
    int error = WSAGetLastError();
    if (error == WSA_IO_PENDING || error == WSAEMSGSIZE) return;
    Entry_Report(poller, entry, REFUSED_KEY);
}

} // namespace

PollerHandle Poller_Create() {
    Poller* poller = new (std::nothrow) Poller{};
    if (poller == nullptr) return 0;
    InitializeSRWLock(&poller->lock);
    poller->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (poller->port == nullptr) {
        delete poller;
        return 0;
    }
    return reinterpret_cast<PollerHandle>(poller);
}

// The receives of removed entries were cancelled as they were removed; their
// completions are taken here, and the entries freed. One that does not come
// in time leaves its entry behind rather than free memory the system may
// still write.
void Poller_Destroy(PollerHandle handle) {
    Poller* poller = AsPoller(handle);
    if (poller == nullptr) return;
    DWORD since = GetTickCount();
    while (poller->removedCount > 0) {
        DWORD waited = GetTickCount() - since;
        if (waited >= DRAIN_LIMIT_MS) break;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        GetQueuedCompletionStatus(poller->port, &bytes, &key, &overlapped, DRAIN_LIMIT_MS - waited);
        if (overlapped == nullptr || key == WAKE_KEY) continue;
        PollerEntry* entry = reinterpret_cast<PollerEntry*>(overlapped);
        Removed_Unlink(poller, entry);
        delete entry;
    }
    CloseHandle(poller->port);
    delete poller;
}

PollerEntry* Poller_Add(PollerHandle handle, SocketHandle socket, std::uintptr_t key) {
    Poller* poller = AsPoller(handle);
    PollerEntry* entry = new (std::nothrow) PollerEntry{};
    if (entry == nullptr) return nullptr;
    entry->poller = poller;
    entry->socket = static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
    entry->key = key;
    DWORD off = FALSE;
    DWORD returned = 0;
    WSAIoctl(entry->socket, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr,
             nullptr);
    if (CreateIoCompletionPort(reinterpret_cast<HANDLE>(entry->socket), poller->port, SOCKET_KEY,
                               0) == nullptr) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void Poller_Arm(PollerHandle handle, PollerEntry* entry) {
    Poller* poller = AsPoller(handle);
    PollerLock held(poller);
    if (entry->receiving || entry->removed) return;
    if (entry->holding)
        Entry_Report(poller, entry, HELD_KEY);
    else
        Entry_Post(poller, entry);
}

// A receive with the system is cancelled; its completion, which comes all
// the same, frees the entry. The socket may be closed as soon as this
// returns.
void Poller_Remove(PollerHandle handle, PollerEntry* entry) {
    Poller* poller = AsPoller(handle);
    {
        PollerLock held(poller);
        entry->removed = true;
        if (entry->receiving) {
            CancelIoEx(reinterpret_cast<HANDLE>(entry->socket), &entry->overlapped);
            entry->nextRemoved = poller->removed;
            poller->removed = entry;
            ++poller->removedCount;
            return;
        }
    }
    delete entry;
}

// One completion a wait: under wine GetQueuedCompletionStatusEx asks the wine
// server once more than GetQueuedCompletionStatus does, to learn that no
// second completion waits (a round trip 1.6 to 1.9 times the raw socket's
// instead of 1.3 to 1.5), and a busy port's next completion is the next
// wait's at once.
std::int32_t Poller_Wait(PollerHandle handle, std::uintptr_t* keys, std::int32_t capacity,
                         std::int32_t timeoutMs) {
    Poller* poller = AsPoller(handle);
    if (capacity < 1) return -1;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    // FALSE with an OVERLAPPED is a receive that ended in failure: its
    // status is in the OVERLAPPED, as a success's is.
    if (!GetQueuedCompletionStatus(poller->port, &bytes, &key, &overlapped,
                                   timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) &&
        overlapped == nullptr)
        return GetLastError() == WAIT_TIMEOUT ? 0 : -1;
    if (key == WAKE_KEY) {
        poller->wakePending.store(false);
        return 0;
    }
    PollerEntry* entry = reinterpret_cast<PollerEntry*>(overlapped);
    if (entry == nullptr) return 0;
    PollerLock held(poller);
    entry->receiving = false;
    if (entry->removed) {
        Removed_Unlink(poller, entry);
        delete entry;
        return 0;
    }
    if (key == REFUSED_KEY) {
        entry->completedLength = -1;
        entry->holding = true;
    } else if (key == SOCKET_KEY) {
        ULONG_PTR status = entry->overlapped.Internal;
        // Any other end (a cancellation the poller did not ask for) took no
        // datagram: the next arm posts a receive again.
        if (status == 0 || status == STATUS_BUFFER_OVERFLOW_VALUE) {
            entry->completedLength = status == 0 ? static_cast<std::int32_t>(bytes) : -1;
            entry->holding = true;
        }
    }
    keys[0] = entry->key;
    return 1;
}

void Poller_Wake(PollerHandle handle) {
    Poller* poller = AsPoller(handle);
    if (poller->wakePending.exchange(true)) return;
    if (!PostQueuedCompletionStatus(poller->port, 0, WAKE_KEY, nullptr))
        poller->wakePending.store(false);
}

// Windows has no fork.
void Poller_ForgetInChild(PollerHandle) {}

// The datagram the entry's receive completed comes first. Then, while the
// socket is busy (its last receive found a datagram already waiting), the
// socket itself, which is non-blocking, until it has nothing waiting; else
// nothing: a receive that waited for its datagram found the socket empty, and
// a look that would find it empty again costs a round of the wine server.
// What comes after it is the next arm's.
std::int32_t Poller_Receive(PollerEntry* entry, std::uint8_t* buffer, std::int32_t capacity,
                            SocketAddress& source) {
    bool holding = false;
    bool draining = false;
    {
        PollerLock held(entry->poller);
        holding = entry->holding;
        draining = entry->draining;
        entry->holding = false;
    }
    if (!holding) {
        if (!draining) return RECEIVE_NOTHING_WAITING;
        std::int32_t length = Socket_ReceiveFromAddress(
            static_cast<SocketHandle>(static_cast<std::uint32_t>(entry->socket)), buffer, capacity,
            source);
        if (length == RECEIVE_NOTHING_WAITING) {
            PollerLock held(entry->poller);
            entry->draining = false;
        }
        return length;
    }
    std::int32_t length = entry->completedLength;
    if (length < 0 || length > capacity) return -1;
    std::memcpy(buffer, entry->bytes, static_cast<std::size_t>(length));
    SocketAddress_Read(&entry->source, static_cast<std::size_t>(entry->sourceSize), source);
    return length;
}

// The entry's receive has completed when the system has left its status in
// the OVERLAPPED; its completion may still wait in the port.
bool Poller_Undelivered(PollerEntry* entry) {
    {
        PollerLock held(entry->poller);
        if (entry->holding) return true;
        if (entry->receiving && entry->overlapped.Internal != STATUS_PENDING_VALUE) return true;
    }
    u_long waiting = 0;
    return ioctlsocket(entry->socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

std::int32_t Poller_RemovedInFlight(PollerHandle handle) {
    Poller* poller = AsPoller(handle);
    PollerLock held(poller);
    return poller->removedCount;
}

// The port holds a receive on every armed socket: a caller's own receive
// would race it for the next datagram.
bool Poller_CallersMayRead() {
    return false;
}

} // namespace tavrix::platform
