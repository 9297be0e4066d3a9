// One thread waiting on the sockets of many sessions: epoll on Linux, an I/O
// completion port on Windows. Only the session build links it.
#pragma once

#include <cstdint>

#include "sockets.h"

namespace tavrix::platform {

// A poller: one thread (the I/O thread) waits in Poller_Wait for datagrams
// on any of the sockets added to it, and for Poller_Wake. 0 means none.
using PollerHandle = std::intptr_t;
// A socket's place in a poller, made by the platform (it may hold a receive
// buffer and an operation of the system's of its own).
struct PollerEntry;

// Makes a poller. Returns 0 on failure.
PollerHandle Poller_Create();
// Ends a poller whose every entry has been removed and whose waiter has
// returned for the last time.
void Poller_Destroy(PollerHandle poller);

// Adds `socket` (non-blocking) with `key`, which waits report. The entry
// starts disarmed. May allocate. Returns null on failure.
PollerEntry* Poller_Add(PollerHandle poller, SocketHandle socket, std::uintptr_t key);
// Arms the entry, once: the next wait that finds a datagram on the socket
// (one waiting now included) reports the key once and disarms the entry.
// Arming an armed entry does nothing; any thread may arm.
void Poller_Arm(PollerHandle poller, PollerEntry* entry);
// Takes the entry out, before its socket is closed. A wait under way may
// still report its key once; the waiter ignores keys it no longer knows.
// The platform frees the entry as soon as the system no longer refers to it.
void Poller_Remove(PollerHandle poller, PollerEntry* entry);

// Waits until an armed entry has a datagram, Poller_Wake is called, or
// `timeoutMs` (-1: no limit) passes. Puts the keys of the entries found (each
// now disarmed) in `keys`, at most `capacity`, and returns their count; 0
// after a wake or the time; -1 when the wait failed. One thread waits at a
// time. A wake that comes while no thread waits ends the next wait.
std::int32_t Poller_Wait(PollerHandle poller, std::uintptr_t* keys, std::int32_t capacity,
                         std::int32_t timeoutMs);
// Makes the poller's waiter return from its current or next wait.
void Poller_Wake(PollerHandle poller);
// In a child of fork, for a poller of the parent's: closes the descriptors
// the child inherited with it, touching neither its entries nor its waiter (a
// thread of the parent's, absent in the child); its memory stays, and the
// child never uses it again. Does nothing where processes do not fork.
void Poller_ForgetInChild(PollerHandle poller);

// Takes the next datagram of an entry that a wait reported, as
// Socket_ReceiveFromAddress does (its length, RECEIVE_NOTHING_WAITING, or -1,
// and its source, of either family), on the
// thread the wait reported it to and before the entry is armed again. Where
// the poller holds a receive of its own, the datagram it completed comes
// first, and RECEIVE_NOTHING_WAITING may come while more wait on the socket
// (a look at an empty socket costs as much as a receive there): the next
// arm reports them.
std::int32_t Poller_Receive(PollerEntry* entry, std::uint8_t* buffer, std::int32_t capacity,
                            SocketAddress& source);

// True when a datagram has reached the entry's socket that no
// Poller_Receive has handed over yet: one on the socket, or one a receive of
// the poller's own has completed (where the poller holds one). Any thread may
// ask; it calls nothing that waits.
bool Poller_Undelivered(PollerEntry* entry);

// True where a caller may take datagrams off a socket itself, with
// Socket_ReceiveFrom and Socket_WaitReadable, while the socket is in a poller,
// armed or not: each datagram goes to whoever receives it first and none is
// lost (readiness pollers: epoll). False where the poller holds a receive of
// its own on every armed socket (I/O completion ports): there only the
// poller's waiter takes datagrams in, with Poller_Receive.
bool Poller_CallersMayRead();

} // namespace tavrix::platform
