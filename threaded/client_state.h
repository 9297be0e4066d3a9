// The threaded build's process-wide state: one ClientState in static storage,
// all zero at load.
//
// Threads: any number of host threads and the one ReceiverThread.
// - connectionLock serialises Mem_Connect, Mem_Close and every send.
// - answerLock guards claiming a request kind, filling its request buffer,
//   storing its answer and giving it up.
// - ringLock guards the ring.
// Lock order: connectionLock before ringLock; answerLock is never held
// together with another lock, but by the fork handlers, which take all three
// in the order connectionLock, ringLock, answerLock. No library lock is held
// across a call into the dynamic loader (platform::Module_Pin, Module_Unpin,
// and the sockets library's start and cleanup: Endpoint_TakeReference,
// Endpoint_ReleaseReference).
#pragma once

#include <atomic>
#include <cstdint>

#include "endpoint.h"
#include "platform.h"
#include "ring.h"
#include "wire.h"

namespace tavrix {

inline constexpr std::int32_t POLL_INTERVAL_MS = 1;
// What the system grants for a receive buffer of SOCKET_BUFFER_BYTES: Linux
// doubles the size asked for (Windows keeps it).
inline constexpr std::int32_t RECEIVE_BUFFER_GRANTED_BYTES = 2 * SOCKET_BUFFER_BYTES;
// The least room a waiting datagram takes in the receive buffer, however
// short it is: the system counts its own record of the datagram too (Linux:
// about 830 bytes for one of up to 100 bytes; this leaves room for systems
// that count less).
inline constexpr std::int32_t SMALLEST_DATAGRAM_COST = 256;
// Receives one receiver pass makes at most: it goes on past refused
// datagrams (another source address, empty, too long, a failed receive) and
// past datagrams from the peer that are dropped (neither an awaited answer
// nor a pushed message), until one is taken in or none waits; past this many
// it pauses all the same. A full receive buffer of the shortest datagrams
// (72 on Linux) is drained in one pass, so that the peer's answer behind
// them is taken before the pause.
inline constexpr std::int32_t RECEIVE_TRIES_PER_PASS =
    RECEIVE_BUFFER_GRANTED_BYTES / SMALLEST_DATAGRAM_COST; // 234
inline constexpr std::int32_t SEND_ATTEMPTS = 3;
// The largest MSG_DATA payload this build sends (a 7999-byte datagram).
inline constexpr std::int32_t MAX_TRANS_DATA = 7996;

// Pending states of a request kind.
inline constexpr std::uint8_t PENDING_IDLE = 0;
inline constexpr std::uint8_t PENDING_AWAITING = 1;
inline constexpr std::uint8_t PENDING_ANSWERED = 2;

struct ClientState {
    // Connection.
    LinkState link;
    platform::GuestThread receiver; // handle 0 = no receiver thread
    std::atomic<bool> stopRequested;
    platform::Lock connectionLock;
    // From Mem_Connect to Mem_Close the library holds itself loaded: by the
    // receiver thread's pin, or by this one where no thread holds it: the pin
    // of a Mem_Connect that failed, or in a child of fork that of the
    // parent's receiver thread, which does not exist here. The next
    // Mem_Connect or Mem_Close releases it.
    platform::ModulePin strandedPin;

    // Confirmed requests. While a kind's pending state is not idle, its
    // request buffer holds exactly the bytes sent and is not written. An
    // answer store is written only by the receiver thread while its kind
    // awaits, before the state becomes answered (release); the owner reads it
    // after seeing answered (acquire).
    std::atomic<std::uint8_t> registerPending;
    std::uint8_t registerRequest[REGISTER_BYTES];
    std::int32_t registerResult;

    std::atomic<std::uint8_t> readPending;
    std::uint8_t readRequest[BLOCK_HEAD_BYTES];
    std::int32_t readReplyLength;
    std::uint8_t readReplyData[MAX_DATAGRAM];

    std::atomic<std::uint8_t> writePending;
    std::uint8_t writeRequest[MAX_DATAGRAM];
    std::int32_t writeStatus;

    platform::Lock answerLock;

    // Receiving.
    std::uint8_t receiveBuffer[MAX_DATAGRAM]; // the receiver thread's alone
    InboundRing ring;
    platform::Lock ringLock;
};

extern ClientState Client;

// Ends the receiver thread, if there is one, and waits for it. Called with
// connectionLock held. Returns the module pin the caller releases once it has
// let go of the lock (0 for none).
platform::ModulePin StopReceiver();

// Starts the receiver thread; false when it could not be started. Called with
// connectionLock held and no receiver running. `pin` (from Module_Pin, taken
// before the lock) goes to the thread, or stays the caller's to release after
// the lock: see GuestThread_Start.
bool StartReceiver(platform::ModulePin& pin);

// Puts in place, once, the fork handlers that let a child of fork connect
// whatever the parent was doing. Every exported call does this first, through
// its entry guard (entry_guard.h).
void Client_InstallForkHandlers();

// Applies the dispatch rules to the first `length` bytes of receiveBuffer.
// True when the datagram was taken in: it answered the request its kind
// awaits, or it filled a ring slot. False when it was dropped.
bool DispatchDatagram(std::int32_t length);

// Sends `length` bytes to the peer holding connectionLock for the send.
std::int16_t SendToPeer(const std::uint8_t* bytes, std::int32_t length);

} // namespace tavrix
