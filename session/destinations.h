// What is out towards one server, shared by every session to it: the
// session build's congestion limit. Sessions to the same server address
// (its family, all of its bytes and its zone) and port share one record, so a host that opens many
// sessions to one server does not multiply what it has out when the path is losing datagrams.
//
// The limit starts unbounded (each session's window bounds it). A timeout,
// taken as congestion, cuts it to half the requests out at that moment (at
// least 1), at most once a wait per send; each answer at a first send lets
// one more out, until the limit is unbounded again at 2 × TAVRIX_MAX_WINDOW.
// The counters are atomic: any session's lock may be held while they change,
// and none of the record's own.
#pragma once

#include <atomic>
#include <cstdint>

#include "sockets.h"

namespace tavrix {

inline constexpr std::int32_t DESTINATION_UNBOUNDED = INT32_MAX;

struct Destination {
    platform::SocketAddress peer;      // under the table's lock
    std::int32_t sessions;             // ... sessions sharing it; 0: a free place
    std::atomic<std::int32_t> out;     // requests out to it now
    std::atomic<std::int32_t> allowed; // requests it may have out
    std::atomic<std::int64_t> lastCutUs;
};

// The record of `peer`, made at the first session's open. Null when the
// table is full (it holds as many as sessions may be open, so never).
Destination* Destination_Join(const platform::SocketAddress& peer);
// A closing session lets go of it.
void Destination_Leave(Destination* destination);

// True while one more request may go out (null: no limit).
bool Destination_HasRoom(const Destination* destination);
// A request went out, or ended after it did.
void Destination_Out(Destination* destination);
void Destination_Back(Destination* destination);
// A request timed out at `nowUs` in a session whose wait per send is `waitUs`.
void Destination_TimedOut(Destination* destination, std::int64_t nowUs, std::int64_t waitUs);
// A request was answered at its first send.
void Destination_Answered(Destination* destination);

// Fork: the child's sessions are gone, and so are their records.
void Destinations_ForgetAllInChild();

} // namespace tavrix
