#include "handle_table.h"

#include <atomic>

#include "platform.h"

namespace tavrix {
namespace {

// A place kept for a handle whose session is being made.
Session* const RESERVED = reinterpret_cast<Session*>(alignof(Session));

struct HandleTable {
    platform::Lock lock;
    std::int32_t lastHandle; // handles given so far; the next is above it
    std::int32_t handles[TABLE_CAPACITY];
    Session* sessions[TABLE_CAPACITY];
};

constinit HandleTable Table{};
std::atomic<PublishHook> publishHook{nullptr};

std::int32_t PlaceOf(std::int32_t handle) {
    return handle % TABLE_CAPACITY;
}

} // namespace

std::int32_t Table_Reserve() {
    platform::LockGuard hold(Table.lock);
    // At most one full turn of the table: past it every place is taken.
    for (std::int32_t tries = 0; tries < TABLE_CAPACITY; ++tries) {
        if (Table.lastHandle == INT32_MAX) return 0;
        std::int32_t handle = ++Table.lastHandle;
        std::int32_t place = PlaceOf(handle);
        if (Table.sessions[place] != nullptr) continue;
        Table.handles[place] = handle;
        Table.sessions[place] = RESERVED;
        return handle;
    }
    return 0;
}

void Table_Publish(Session* session) {
    {
        platform::LockGuard hold(Table.lock);
        session->calls.fetch_add(1, std::memory_order_relaxed);
        Table.sessions[PlaceOf(session->handle)] = session;
    }
    if (PublishHook hook = publishHook.load()) hook(session->handle);
}

void Table_Unreserve(std::int32_t handle) {
    platform::LockGuard hold(Table.lock);
    std::int32_t place = PlaceOf(handle);
    if (Table.handles[place] == handle && Table.sessions[place] == RESERVED)
        Table.sessions[place] = nullptr;
}

Session* Table_Acquire(std::int32_t handle) {
    if (handle <= 0) return nullptr;
    platform::LockGuard hold(Table.lock);
    std::int32_t place = PlaceOf(handle);
    Session* session = Table.sessions[place];
    if (Table.handles[place] != handle || session == nullptr || session == RESERVED) return nullptr;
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
    std::int32_t place = PlaceOf(session->handle);
    if (Table.handles[place] != session->handle || Table.sessions[place] != session) return false;
    Table.sessions[place] = nullptr;
    return true;
}

void Table_LockForFork() {
    platform::Lock_Acquire(Table.lock);
}

void Table_UnlockAfterFork() {
    platform::Lock_Release(Table.lock);
}

void Table_ForgetAllInChild() {
    for (Session*& session : Table.sessions) {
        if (session != nullptr && session != RESERVED) {
            // The parent's threads held its locks; nothing takes them here.
            platform::Socket_Close(session->socket);
            platform::Wake_Destroy(session->readerWake);
            platform::Wake_Destroy(session->hostWake);
        }
        session = nullptr;
    }
}

void Table_InjectPublishHook(PublishHook hook) {
    publishHook.store(hook);
}

} // namespace tavrix
