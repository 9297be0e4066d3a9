// A session's record: its socket and server, its options, its request slots,
// its pushed-message queue, its link state and its events. Made by
// Session_Create when it opens, freed by Session_Destroy when it closes.
//
// Lock order of the session build, first taken first:
//   1. the engine's lock (engine.cpp), around starting and ending threads;
//   2. the handle table's lock (handle_table.cpp);
//   3. one session's `lock`, never two sessions' at once;
//   4. the callback queue's lock (callbacks.cpp) or the timers' list's
//      (timers.cpp): each the last lock taken, never both.
// No lock is held while joining a thread, calling into the host or the
// loader, sending, or waiting on the socket.
//
// Everything below `lock` is guarded by it, but what the record says
// otherwise. The lock is never held across a send, a wait on the socket, or a
// call into the host; it is held across each receive from the socket and the
// dispatch of what it took, so datagrams are dispatched in their order.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "destinations.h"
#include "endpoint.h"
#include "log_rate.h"
#include "options.h"
#include "platform.h"
#include "poller.h"
#include "pushed_queue.h"
#include "tavrix_session.h"
#include "wire.h"

namespace tavrix {

inline constexpr std::int32_t NO_SLOT = -1;

enum class SlotState : std::uint8_t {
    Free,
    Queued,    // claimed, waiting for its turn; nothing sent
    Awaiting,  // armed: an answer that matches it is taken
    Answered,  // `result` holds the answer
    Completed, // a started request's call has ended; `result` waits to be taken
};

enum class SlotKind : std::uint8_t { Register, Read, Write };

// Who waits for a request: a blocking call's own thread, nobody (a started
// request: the I/O thread times it and its completion is taken), or a batch
// call waiting for all its entries.
enum class SlotOwner : std::uint8_t { Caller, Started, Batch };

struct BatchRun;

struct RequestSlot {
    SlotState state;
    SlotKind kind;
    SlotOwner owner;
    std::uint8_t registration;   // a registration's number
    BlockHeader header;          // reads and writes: what the answer echoes
    std::int32_t id;             // the request number Tavrix_Start* hands out
    std::uint32_t uses;          // claims of this slot: the next number's generation
    std::uint64_t order;         // claim order: requests held back go oldest first
    std::uint8_t* destination;   // a read's: written only while Awaiting, under the lock
    const std::uint8_t* source;  // a started write's data, the host's until completion
    std::int32_t result;         // while Answered or Completed
    std::int64_t deadlineUs;     // when its time limit ends (session clock)
    std::int64_t nextSendUs;     // when its next send is due
    std::int32_t sendsMade;      // sends tried, whether the system took them or not
    std::int32_t sendsOut;       // sends the system took (counted as each goes out)
    std::int64_t firstSentUs;    // session clock, once sendsOut > 0
    std::int64_t lastSentUs;     // ... of the latest send
    std::int64_t answeredUs;     // once Answered
    std::int64_t lastWaitUs;     // the wait that followed its latest send
    std::int64_t catchUpUntilUs; // a started request's wait for the I/O thread to catch up
    BatchRun* batch;             // a batch entry's call
    std::int32_t batchEntry;     // ... and its place in it
    platform::Condition signal;  // its caller waits here, unless it holds the reader role
};

// A request whose call has ended but to which an answer may still come (or
// a copy of which may still be on its way to the server) until its time: it
// holds back the requests that answer could be taken for. The time (session
// clock; at or before now: the record is free) is kept apart, in
// `Session::quietUntil` at the same index, so that the looks at every
// record's time, made for every request, read one small array.
struct QuietRecord {
    SlotKind kind;
    BlockHeader header;
    bool lateAnswerEnds; // sent once, unanswered: its late answer leaves only copies to come
    bool kept;           // written once: counted in its bucket (request_slots.cpp) until taken over
    std::uint32_t generation; // moves on with each time set for it (quiet_times.h)
};

// A quiet record's time as the ordered times keep it (quiet_times.h).
struct QuietTime {
    std::int64_t untilUs;
    std::uint32_t record;
    std::uint32_t generation;
};
// Ordered times, a record: its time once and once lowered.
inline constexpr std::size_t QUIET_TIMES_PER_RECORD = 2;
// Requests out and quiet ones together, at most, per place of the window: a
// request goes out only when its quiet record will be there as it ends. A
// request answered at once stays quiet for its duplicate window (at least 1
// ms), so this bounds a window's requests a millisecond.
inline constexpr std::int32_t QUIET_RECORDS_PER_SLOT = 32;
// Buckets of kept records (request_slots.cpp), a record: enough that most
// requests find theirs empty while every record is kept.
inline constexpr std::size_t QUIET_BUCKETS_PER_RECORD = 8;

// The round trip as the session has measured it (RFC 6298's estimator), from
// answers to requests sent once only.
struct RoundTrip {
    bool measured;
    std::int64_t smoothedUs;
    std::int64_t variationUs;
};

enum class HeardState : std::int32_t {
    NothingHeard = TAVRIX_LINK_NOTHING_HEARD,
    Answering = TAVRIX_LINK_ANSWERING,
    NotAnswering = TAVRIX_LINK_NOT_ANSWERING,
};

struct LinkRecord {
    HeardState state;
    bool everHeard;
    std::int64_t lastHeardUs; // session clock, once everHeard
    std::int32_t timeoutsInARow;
    std::int32_t dropped;
    std::int32_t refused;
    std::int32_t unmatched;
    bool changeUnseen; // a change Tavrix_Link has not reported yet
    std::int64_t sent;
    std::int64_t resent;
    std::int64_t answeredFirst;
    std::int64_t answeredAfterResend;
    std::int64_t timedOut;
    std::int64_t lastRoundTripUs;  // -1 until measured
    std::int64_t leastRoundTripUs; // -1 until measured
};

struct Session {
    // Set at open, read without the lock.
    std::int32_t handle;
    platform::SocketHandle socket;
    // The server: every send goes there, every datagram taken is from it.
    platform::SocketAddress peer;
    std::uint16_t localPort;
    SessionOptions options;
    Destination* destination;      // what is out to its server, with other sessions to it
    platform::PollerHandle poller; // the I/O thread's when the session opened
    platform::PollerEntry* entry;
    platform::WakeHandle readerWake; // wakes the caller holding the reader role
    // The receive buffer's room as the system reports it (0: unknown): the
    // answers of the requests out together are kept within it.
    std::int64_t answerRoomBytes;
    // The system's count of datagrams the socket's full buffer refused, at
    // the last look (socket_drops.h); -1 where it keeps none.
    std::int64_t socketDrops;
    std::int64_t socketDropsLookedUs;
    // Calls in the session (and the I/O thread serving it): taken under the
    // table's lock, given back under `lock`.
    std::atomic<std::int32_t> calls;

    // Set with `closed`, read without the lock by a send waiting for room.
    std::atomic<bool> closing;

    platform::Lock lock;
    bool closed;
    bool teardownByCallback;       // closed by its own callback: the callback thread ends it
    platform::Condition callsLeft; // Tavrix_Close waits here for the calls to leave

    // Made at open: `options.window` slots, QUIET_RECORDS_PER_SLOT quiet
    // records a slot, and the ring of completed started requests.
    std::span<RequestSlot> slots;
    std::uint64_t nextOrder;
    std::span<QuietRecord> quiet;
    std::span<std::int64_t> quietUntil;
    std::size_t quietNext; // where the look for a free record begins
    // The kept records of each bucket of requests that may conflict
    // (QUIET_BUCKETS_PER_RECORD buckets a record): a request whose bucket
    // counts none looks at no record.
    std::span<std::uint16_t> quietBuckets;
    // The quiet records' times in order, and how many are quiet.
    std::span<QuietTime> quietTimes;
    std::size_t quietTimesCount;
    std::int32_t quietNow;
    std::span<std::int32_t> completed; // slots, in the order they completed
    std::int32_t completedFirst;
    std::int32_t completedCount;
    platform::Condition completionCame; // Tavrix_TakeCompleted and batches wait here
    bool timersListed;                  // on the I/O thread's list of sessions to time
    std::int64_t timersDueUs;           // ... and the time it was last told (timers.h)
    std::int32_t beginning;             // the slot Started_Begin takes its first step, or NO_SLOT
    RoundTrip roundTrip;
    std::uint64_t randomState;      // the waits' random factors (never 0)
    std::int32_t reader;            // the slot whose caller reads the socket, or NO_SLOT
    std::int64_t lingerSinceUs;     // while `reader` is READER_LINGER (reader_role.h)
    std::int32_t roomWaiters;       // calls waiting for a free slot
    platform::Condition roomFreed;  // ... wait here
    platform::Condition pushedCame; // Tavrix_Receive waits here

    PushedQueue queue;
    LinkRecord link;

    platform::WakeHandle hostWake; // made by the first Tavrix_WaitHandle; 0 none
    TavrixCallback callback;
    void* callbackContext;
    platform::SignalMask callbackMask; // of the thread that set the callback: it runs with it
    std::int32_t callbackEvents;       // TAVRIX_EVENT_ bits not yet handed to the callback
    bool callbackQueued;               // the session's handle waits in the callback thread's queue
    bool callbackRunning;              // the callback thread has taken `callback` and runs it
    platform::Condition callbackDone;  // Tavrix_SetCallback waits here for a running one

    // The session's own log: its level read without the lock.
    std::atomic<std::int32_t> logLevel;
    TavrixLogCallback log;
    void* logContext;
    platform::SignalMask logMask; // of the thread that set the log
    LogRate logRate;
};

} // namespace tavrix
