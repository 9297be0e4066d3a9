/*
 * Keeps a fixed table of records, one for each server in use, and adjusts how many requests may be
 * out to it. Joining and leaving count sessions under the table's lock, while the send, answer and
 * timeout functions change only atomics through the pointer that joining returned. With a null
 * pointer nothing is counted or limited.
 */
#include "destinations.h"

#include <cstring>

#include "handle_table.h"
#include "platform.h"

namespace tavrix {
namespace {

struct DestinationTable {
    platform::Lock lock;
    Destination places[TABLE_CAPACITY];
};

constinit DestinationTable Destinations{};

constexpr std::int32_t UNBOUNDED_AGAIN_AT = 2 * TAVRIX_MAX_WINDOW;

// The whole address: two link-local servers of one address on two
// interfaces are two servers.
bool SamePeer(const platform::SocketAddress& a, const platform::SocketAddress& b) {
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0 &&
           a.port == b.port && a.scope == b.scope;
}

} // namespace

Destination* Destination_Join(const platform::SocketAddress& peer) {
    platform::LockGuard hold(Destinations.lock);
    Destination* free = nullptr;
    for (Destination& place : Destinations.places) {
        if (place.sessions > 0 && SamePeer(place.peer, peer)) {
            ++place.sessions;
            return &place;
        }
        // The search goes on past a free place, since a match may lie further along and a second
        // record would split one server's count.
        if (place.sessions == 0 && free == nullptr) free = &place;
    }
    if (free == nullptr) return nullptr;
    free->peer = peer;
    free->sessions = 1;
    free->out.store(0);
    free->allowed.store(DESTINATION_UNBOUNDED);
    free->lastCutUs.store(INT64_MIN);
    return free;
}

void Destination_Leave(Destination* destination) {
    if (destination == nullptr) return;
    platform::LockGuard hold(Destinations.lock);
    --destination->sessions;
}

bool Destination_HasRoom(const Destination* destination) {
    return destination == nullptr || destination->out.load(std::memory_order_relaxed) <
                                         destination->allowed.load(std::memory_order_relaxed);
}

void Destination_Out(Destination* destination) {
    if (destination != nullptr) destination->out.fetch_add(1, std::memory_order_relaxed);
}

void Destination_Back(Destination* destination) {
    if (destination != nullptr) destination->out.fetch_sub(1, std::memory_order_relaxed);
}

void Destination_TimedOut(Destination* destination, std::int64_t nowUs, std::int64_t waitUs) {
    if (destination == nullptr) return;
    // One cut a wait per send: the timeouts of requests that were out
    // together tell of one loss of the path, not of many.
    std::int64_t last = destination->lastCutUs.load(std::memory_order_relaxed);
    // INT64_MIN means no cut yet and is tested first, as subtracting it could overflow. With a
    // wait of 200000, a cut at 1000000 makes a timeout at 1150000 return here.
    if (last != INT64_MIN && nowUs - last < waitUs) return;
    if (!destination->lastCutUs.compare_exchange_strong(last, nowUs, std::memory_order_relaxed))
        return;
    std::int32_t out = destination->out.load(std::memory_order_relaxed);
    std::int32_t allowed = destination->allowed.load(std::memory_order_relaxed);
    // Ten out under an unbounded limit give 5; one out gives 0, which is raised to 1 below so that
    // requests can still go out.
    std::int32_t cut = (out < allowed ? out : allowed) / 2;
    destination->allowed.store(cut < 1 ? 1 : cut, std::memory_order_relaxed);
}

void Destination_Answered(Destination* destination) {
    if (destination == nullptr) return;
    std::int32_t allowed = destination->allowed.load(std::memory_order_relaxed);
    if (allowed == DESTINATION_UNBOUNDED) return;
    std::int32_t grown = allowed + 1 >= UNBOUNDED_AGAIN_AT ? DESTINATION_UNBOUNDED : allowed + 1;
    // A failed exchange means another thread changed the limit meanwhile; this step is then
    // dropped rather than overwriting a fresh cut.
    destination->allowed.compare_exchange_strong(allowed, grown, std::memory_order_relaxed);
}

void Destinations_ForgetAllInChild() {
    // A zero count alone frees a place, since the next join rewrites the other fields.
    for (Destination& place : Destinations.places)
        place.sessions = 0;
}

} // namespace tavrix
