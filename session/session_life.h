// Making and freeing a session's record, and raising its events.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Makes a session: the record, its queue, its socket (of the family of
// `peer`'s address) bound to `localPort`, its wakes. Returns null with
// `result` set (TAVRIX_NO_RESOURCES, TAVRIX_SOCKET_FAILED) when one of them
// cannot be made. The caller holds a reference on the sockets library for it.
Session* Session_Create(const platform::SocketAddress& peer, std::uint16_t localPort,
                        const SessionOptions& options, std::int32_t& result);
// Closes the socket and frees everything Session_Create made. Called once no
// thread refers to the session any longer and it is out of the poller.
void Session_Destroy(Session* session);

// Called with the lock held: the host's wait handle is set while a message
// waits or a link change is unseen, and cleared otherwise.
void Session_UpdateHostWake(Session& session);
// Called with the lock held: raises TAVRIX_EVENT_ bits for the host's wait
// handle, the callback and Tavrix_Receive's waiters.
void Session_RaiseEvents(Session& session, std::int32_t events);

} // namespace tavrix
