#include "handle_table.h"

#include <atomic>

#include "platform.h"

namespace tavrix {
namespace {

// A place kept for a handle whose session is being made.
Session* const RESERVED = reinterpret_cast<Session*>(alignof(Session));

constexpr std::int32_t PLACES_BITS = 13;
constexpr std::int32_t PLACES = 1 << PLACES_BITS;
constexpr std::int32_t PLACE_MASK = PLACES - 1;
static_assert(PLACES >= 2 * TABLE_CAPACITY, "half the places stay empty");

struct Place {
    std::int32_t handle; // 0: empty
    Session* session;    // RESERVED until published
};

struct HandleTable {
    platform::Lock lock;
    std::int32_t lastHandle; // handles given so far; the next is above it
    std::int32_t kept;       // places not empty
    Place places[PLACES];
};

constinit HandleTable Table{};
std::atomic<PublishHook> publishHook{nullptr};

// Fibonacci hashing: consecutive handles, the common case, land far apart,
// and those of sessions left open interleave evenly with later ones.
std::int32_t HomeOf(std::int32_t handle) {
    constexpr std::uint32_t GOLDEN = 0x9E3779B9u;
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(handle) * GOLDEN) >>
                                     (32 - PLACES_BITS));
}

std::int32_t Next(std::int32_t place) {
    return (place + 1) & PLACE_MASK;
}

// The place holding `handle`, or -1. Called with the lock held; stops at the
// first empty place, of which there are always at least PLACES / 2.
std::int32_t Find(std::int32_t handle) {
    for (std::int32_t place = HomeOf(handle), steps = 0; steps < PLACES;
         place = Next(place), ++steps) {
        if (Table.places[place].handle == handle) return place;
        if (Table.places[place].handle == 0) return -1;
    }
    return -1;
}

// Empties `place` and moves back each later entry of its run that the hole
// would hide from its home, so that no run has a hole (no tombstones).
// Called with the lock held.
void Erase(std::int32_t place) {
    std::int32_t hole = place;
    for (std::int32_t at = Next(hole), steps = 0; steps < PLACES; at = Next(at), ++steps) {
        if (Table.places[at].handle == 0) break;
        std::int32_t home = HomeOf(Table.places[at].handle);
        // The entry stays where its home lies cyclically in (hole, at].
        bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays) continue;
        Table.places[hole] = Table.places[at];
        hole = at;
    }
    Table.places[hole] = Place{};
    --Table.kept;
}

} // namespace

std::int32_t Table_Reserve() {
    platform::LockGuard hold(Table.lock);
    if (Table.kept >= TABLE_CAPACITY || Table.lastHandle == INT32_MAX) return 0;
    std::int32_t handle = ++Table.lastHandle;
    std::int32_t place = HomeOf(handle);
    while (Table.places[place].handle != 0)
        place = Next(place);
    Table.places[place] = Place{handle, RESERVED};
    ++Table.kept;
    return handle;
}

void Table_Publish(Session* session) {
    {
        platform::LockGuard hold(Table.lock);
        session->calls.fetch_add(1, std::memory_order_relaxed);
        Table.places[Find(session->handle)].session = session;
    }
    if (PublishHook hook = publishHook.load()) hook(session->handle);
}

void Table_Unreserve(std::int32_t handle) {
    platform::LockGuard hold(Table.lock);
    std::int32_t place = Find(handle);
    if (place < 0 || Table.places[place].session != RESERVED) return;
    Erase(place);
    // No call ever found it: it may still go to the next open.
    if (Table.lastHandle == handle) --Table.lastHandle;
}

Session* Table_Acquire(std::int32_t handle) {
    if (handle <= 0) return nullptr;
    platform::LockGuard hold(Table.lock);
    std::int32_t place = Find(handle);
    if (place < 0 || Table.places[place].session == RESERVED) return nullptr;
    Session* session = Table.places[place].session;
    session->calls.fetch_add(1, std::memory_order_relaxed);
    return session;
}

void Table_Release(Session* session) {
    // Under the session's lock, so that a close waiting for the calls to
    // leave cannot free the record between the count and the signal.
    platform::LockGuard hold(session->lock);
    session->calls.fetch_sub(1, std::memory_order_relaxed);
    if (session->closed) platform::Condition_Signal(session->callsLeft);
}

bool Table_Remove(Session* session) {
    platform::LockGuard hold(Table.lock);
    std::int32_t place = Find(session->handle);
    if (place < 0 || Table.places[place].session != session) return false;
    Erase(place);
    return true;
}

void Table_LockForFork() {
    platform::Lock_Acquire(Table.lock);
}

void Table_UnlockAfterFork() {
    platform::Lock_Release(Table.lock);
}

void Table_ForgetAllInChild() {
    for (Place& place : Table.places) {
        if (place.handle != 0 && place.session != RESERVED) {
            // The parent's threads held its locks; nothing takes them here.
            platform::Socket_Close(place.session->socket);
            platform::Wake_Destroy(place.session->readerWake);
            platform::Wake_Destroy(place.session->hostWake);
        }
        place = Place{};
    }
    Table.kept = 0;
}

std::int32_t Table_SetLastHandle(std::int32_t last) {
    platform::LockGuard hold(Table.lock);
    std::int32_t previous = Table.lastHandle;
    Table.lastHandle = last;
    return previous;
}

void Table_InjectPublishHook(PublishHook hook) {
    publishHook.store(hook);
}

} // namespace tavrix
