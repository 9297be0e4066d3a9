// What a session does with each datagram taken off its socket, by whichever
// thread took it (a caller holding the reader role, or the I/O thread).
// Called with the session's lock held.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Applies the session's rules to `length` bytes received from `source` (a
// length below 0: a failed or oversized receive, `source` then unread).
// An answer goes to its slot (a read's data into its destination), a pushed
// message into the queue; everything else is counted. `takenBy` is the slot
// of the reader that took the datagram in, or NO_SLOT.
void Dispatch_Datagram(Session& session, const std::uint8_t* bytes, std::int32_t length,
                       const platform::SocketAddress& source, std::int64_t nowUs,
                       std::int32_t takenBy);

// Datagrams taken off a socket at once, before the taker looks at its own
// time or turns to another socket.
inline constexpr std::int32_t DATAGRAMS_AT_ONCE = 64;

// Called with the lock held: wakes the caller of `index` wherever it waits
// (its condition, or the reader's wake when it holds the reader role and did
// not take the datagram in itself).
void Slot_WakeCaller(Session& session, std::int32_t index, std::int32_t takenBy);

} // namespace tavrix
