/* tavrix, session build: a client of the in-memory database server over
 * UDP (IPv4 or IPv6) with any number of sessions per process, each with its
 * own server, socket, time limits, pushed-message queue and link state.
 *
 * Every call may come from any thread, on any session. A result of 0 or more
 * is the call's answer; a negative result is one of the TAVRIX_ codes below
 * and means only that. docs/sessions.md describes the calls in full. */
#ifndef TAVRIX_SESSION_H
#define TAVRIX_SESSION_H

#include <stdint.h>

/* Calling convention of every call: stdcall on 32-bit Windows, the platform's
 * default elsewhere (the same as the legacy builds'). */
#undef TAVRIX_CALL
#if defined(_WIN32) && !defined(_WIN64)
#define TAVRIX_CALL __stdcall
#else
#define TAVRIX_CALL
#endif

/* Export: the Windows DLL lists its exports in tavrix-session.def; the ELF
 * library makes only these calls visible. */
#ifndef TAVRIX_API
#if defined(TAVRIX_BUILDING) && !defined(_WIN32)
#define TAVRIX_API __attribute__((visibility("default")))
#else
#define TAVRIX_API
#endif
#endif

/* Results. */
#define TAVRIX_OK 0
#define TAVRIX_TIMEOUT (-1)         /* the time ran out: sent, no answer; or no message */
#define TAVRIX_BUSY (-2)            /* the limit ended before the request's turn; nothing sent */
#define TAVRIX_BAD_ARGUMENT (-3)    /* an argument out of range, or too small; nothing done */
#define TAVRIX_CLOSED (-4)          /* the session is closed, or the handle never named one */
#define TAVRIX_SOCKET_FAILED (-5)   /* the system refused to open, bind or send */
#define TAVRIX_NOTHING_WAITING (-6) /* Tavrix_Receive with no wait: no message queued */
#define TAVRIX_NO_RESOURCES (-7)    /* no memory, table room, thread, descriptor or event */
#define TAVRIX_CANCELLED (-8)       /* a started request cancelled before it completed */

/* Limits. */
#define TAVRIX_MAX_BLOCK 7992    /* bytes of a read or a write */
#define TAVRIX_MAX_PAYLOAD 7997  /* bytes of a data message, and of any pushed payload */
#define TAVRIX_MAX_SESSIONS 4096 /* sessions open at once */
#define TAVRIX_SESSION_SLOTS 16  /* the default window: requests under way at once per session */
#define TAVRIX_MAX_WINDOW 256    /* the largest window */
#define TAVRIX_MAX_BATCH 65536   /* entries of one batch */

/* Pushed message kinds, link states and callback events. */
#define TAVRIX_PUSHED_WRITE 1
#define TAVRIX_PUSHED_DATA 2
#define TAVRIX_LINK_NOTHING_HEARD 0
#define TAVRIX_LINK_ANSWERING 1
#define TAVRIX_LINK_NOT_ANSWERING 2
#define TAVRIX_EVENT_PUSHED 1
#define TAVRIX_EVENT_LINK 2
#define TAVRIX_EVENT_COMPLETED 4

/* Log levels (each includes the ones before) and what a log line tells of. */
#define TAVRIX_LOG_OFF 0
#define TAVRIX_LOG_WARNING 1 /* the link stopped answering, a full receive buffer */
#define TAVRIX_LOG_INFO 2    /* opens, closes, the link answering again, pushed messages dropped */
#define TAVRIX_LOG_DEBUG 3   /* each resend, each refused datagram with its source */
#define TAVRIX_LOG_OPENED 1
#define TAVRIX_LOG_CLOSED 2
#define TAVRIX_LOG_LINK 3
#define TAVRIX_LOG_RESENT 4
#define TAVRIX_LOG_REFUSED 5
#define TAVRIX_LOG_DROPPED 6

#ifdef __cplusplus
extern "C" {
#endif

/* Options of a session. Zero fields take the legacy values. `size` is
 * sizeof(TavrixOptions) as the host was built: at least 32; the library reads
 * the fields it knows that `size` covers. */
typedef struct TavrixOptions {
    int32_t size;
    int32_t waitMs;             /* wait per send, 1 to 600000; 0: 1000 */
    int32_t sends;              /* sends of a request at most, 1 to 100; 0: 3 */
    int32_t queueDepth;         /* pushed messages kept, 1 to 100000; 0: 20 */
    int32_t dropNewest;         /* a full queue drops: 0 the oldest, 1 the newest */
    int32_t queueBytes;         /* payload bytes kept, 7997 to 16777216; 0: 32768 */
    int32_t receiveBufferBytes; /* socket receive buffer, 1 to 16777216; 0: sized for the
                                       window (docs/sessions.md); -1 the system's */
    int32_t sendBufferBytes;    /* socket send buffer, 1 to 16777216; 0: 30000; -1 the system's */
    int32_t window; /* requests under way at once (blocking calls, started requests not yet
                       taken, batch entries), 1 to 256; 0: 16. Covered from size 36 on. */
    /* From size 52 on: how long each wait after a send lasts (docs/sessions.md
     * "Resends"). */
    int32_t steadyWaits;       /* 0: each wait times a random 1 to 1.25; 1: exactly its length */
    int32_t doubleWaits;       /* 1: each wait twice the one before (0: all `waitMs`) */
    int32_t waitFromRoundTrip; /* 1: waits from the measured round trip, at most `waitMs` */
    int32_t waitFloorMs;       /* the least such wait, 1 to 600000; 0: 20 */
} TavrixOptions;

/* A pushed message, as Tavrix_Receive hands it over. The host sets `size` to
 * sizeof(TavrixPushed) (at least 24). */
typedef struct TavrixPushed {
    int32_t size;
    int32_t kind;     /* TAVRIX_PUSHED_WRITE or TAVRIX_PUSHED_DATA */
    int32_t area;     /* a write's area, 0 to 255; 0 for data */
    uint32_t address; /* a write's address; 0 for data */
    int32_t length;   /* payload bytes, 0 to 7997 */
    int32_t dropped;  /* messages dropped (full queue) since the previous one taken */
} TavrixPushed;

/* The link as the session has heard it. The host sets `size` to
 * sizeof(TavrixLink) (at least 28). */
typedef struct TavrixLink {
    int32_t size;
    int32_t state;          /* TAVRIX_LINK_ */
    int32_t msSinceHeard;   /* since the last datagram from the server; -1 nothing heard */
    int32_t timeoutsInARow; /* timeouts since the server was last heard */
    int32_t dropped;        /* pushed messages dropped by a full queue */
    int32_t refused;        /* datagrams refused: another source, junk, short, long */
    int32_t unmatched;      /* answers no call was waiting for */
    /* From size 60 on: what the session's requests met (counts stop at
     * 2147483647), and the round trip measured from answers to requests
     * sent once (microseconds; -1 while none is measured). */
    int32_t sent;                /* sends the system took */
    int32_t resent;              /* ... of which were resends */
    int32_t answeredFirst;       /* requests answered at their first send */
    int32_t answeredAfterResend; /* requests answered after a resend */
    int32_t timedOut;            /* requests that ended with TAVRIX_TIMEOUT */
    int32_t roundTripUs;         /* the last one measured */
    int32_t smoothedRoundTripUs; /* smoothed (RFC 6298) */
    int32_t leastRoundTripUs;    /* the least */
} TavrixLink;

/* Run on the library's callback thread with TAVRIX_EVENT_ bits. */
typedef void(TAVRIX_CALL* TavrixCallback)(int32_t session, int32_t events, void* context);

/* Run on the library's callback thread with one log line: its session, its
 * TAVRIX_LOG_ level and event, and its text (valid during the call only). */
typedef void(TAVRIX_CALL* TavrixLogCallback)(int32_t session, int32_t level, int32_t event,
                                             const char* text, void* context);

/* Opens a session with the server at `address` and `port` (1 to 65535), on
 * local port `localPort` (0 to 65535; 0 lets the system choose). `options`
 * may be null. `address`, at most 255 bytes with no blank or control byte,
 * is an IPv4 dotted quad ("192.0.2.17"), an IPv6 literal without brackets
 * ("2001:db8::17", "fe80::1%3") or a host name ("localhost"). A name is
 * resolved here, by the system's resolver, and never again for the session:
 * the call may block for as long as the resolver takes, and the session
 * keeps the first IPv4 or IPv6 address in the system's order (to resolve
 * anew, close and open again). The socket is of the server's family.
 * Returns the session handle (1 or more); TAVRIX_BAD_ARGUMENT (also a text
 * that is no address or name, such as "127.1"), TAVRIX_SOCKET_FAILED (also a
 * name that does not resolve) or TAVRIX_NO_RESOURCES. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Open(const char* address, int32_t port, int32_t localPort,
                                           const TavrixOptions* options);

/* Closes the session: calls waiting in it return TAVRIX_CLOSED at once.
 * Returns 0, or TAVRIX_CLOSED for a handle that names no open session. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Close(int32_t session);

/* The session's local port, 1 to 65535; TAVRIX_CLOSED. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_LocalPort(int32_t session);

/* Registers (`registration` 0 to 255). `timeLimitMs` 0 takes the session's
 * default (waitMs * sends). Returns the server's result, 1 or 2;
 * TAVRIX_TIMEOUT, TAVRIX_BUSY, TAVRIX_BAD_ARGUMENT, TAVRIX_CLOSED,
 * TAVRIX_SOCKET_FAILED. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Register(int32_t session, int32_t registration,
                                               int32_t timeLimitMs);

/* Reads `length` bytes (0 to 7992) at `address` of `area` (0 to 255) into
 * `destination`. Returns the length read, or a negative result as above. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Read(int32_t session, int32_t area, uint32_t address,
                                           int32_t length, void* destination, int32_t timeLimitMs);

/* Writes `length` bytes (0 to 7992) from `source` at `address` of `area`.
 * Returns the server's status byte, 0 to 255, or a negative result. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Write(int32_t session, int32_t area, uint32_t address,
                                            int32_t length, const void* source,
                                            int32_t timeLimitMs);

/* ---- Started requests: no thread waits for them.
 *
 * Tavrix_StartRegister, Tavrix_StartRead and Tavrix_StartWrite start a request
 * and return at once with its request number (1 or more), unique among the
 * session's requests not yet taken. The request then runs exactly as its
 * blocking form does (turns, sends, time limit, results) and completes exactly
 * once: Tavrix_TakeCompleted hands over its number and result, the wait handle
 * is signalled while a completion waits, and the callback, where one is set,
 * gets TAVRIX_EVENT_COMPLETED. A started request holds a place in the session's
 * window until its completion is taken.
 *
 * Buffers: a read's `destination` and a write's `source` must stay valid until
 * the request's completion has been taken, Tavrix_Cancel has returned 0 for
 * it, or Tavrix_Close has returned; the library does not touch them after.
 *
 * They return the request number; TAVRIX_BUSY (the window is full: nothing
 * started), TAVRIX_BAD_ARGUMENT, TAVRIX_CLOSED. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartRegister(int32_t session, int32_t registration,
                                                    int32_t timeLimitMs);
TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartRead(int32_t session, int32_t area, uint32_t address,
                                                int32_t length, void* destination,
                                                int32_t timeLimitMs);
TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartWrite(int32_t session, int32_t area, uint32_t address,
                                                 int32_t length, const void* source,
                                                 int32_t timeLimitMs);

/* Cancels a started request: it completes at once with TAVRIX_CANCELLED
 * (its completion still to be taken), and its buffer is not touched again.
 * Returns 0; TAVRIX_NOTHING_WAITING when no request with that number is
 * under way (it completed already, or never was); TAVRIX_CLOSED. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Cancel(int32_t session, int32_t request);

/* Takes up to `capacity` (1 or more) completions, oldest first: request
 * numbers into `requests`, results into `results`. `waitMs` 0 does not wait;
 * otherwise waits that long at most for the first. Returns the count taken, 0
 * to `capacity`; TAVRIX_CLOSED, TAVRIX_BAD_ARGUMENT. When Tavrix_Close returns,
 * every request of the session not yet taken has ended with TAVRIX_CLOSED; it
 * is handed over no more. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_TakeCompleted(int32_t session, int32_t* requests,
                                                    int32_t* results, int32_t capacity,
                                                    int32_t waitMs);

/* ---- Batches: a list of blocks, spread over the window, from one call.
 *
 * Entry i reads (writes) `lengths[i]` bytes (0 to 7992) at `addresses[i]` of
 * `areas[i]`; the blocks lie one after another in `buffer`
 * (`bufferBytes` at least the sum of the lengths). `count` is 1 to 65536.
 * Returns when every entry has its result in `results[i]`, as its blocking
 * call would return it; `timeLimitMs` (0: the session's default) bounds the
 * whole batch, and entries whose turn did not come within it get
 * TAVRIX_BUSY. Returns the count of entries that succeeded (result 0 or
 * more); TAVRIX_BAD_ARGUMENT, TAVRIX_CLOSED (nothing done). */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_ReadBatch(int32_t session, int32_t count,
                                                const int32_t* areas, const uint32_t* addresses,
                                                const int32_t* lengths, void* buffer,
                                                int32_t bufferBytes, int32_t* results,
                                                int32_t timeLimitMs);
TAVRIX_API int32_t TAVRIX_CALL Tavrix_WriteBatch(int32_t session, int32_t count,
                                                 const int32_t* areas, const uint32_t* addresses,
                                                 const int32_t* lengths, const void* buffer,
                                                 int32_t bufferBytes, int32_t* results,
                                                 int32_t timeLimitMs);

/* Sends one data message of `length` bytes (0 to 7997), once. Returns 0;
 * TAVRIX_BAD_ARGUMENT, TAVRIX_CLOSED, TAVRIX_SOCKET_FAILED. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Send(int32_t session, const void* data, int32_t length);

/* Takes the oldest pushed message into `message` and its payload into
 * `buffer` (`capacity` bytes). `waitMs` 0 does not wait. Returns the payload
 * length; TAVRIX_NOTHING_WAITING (no wait), TAVRIX_TIMEOUT, TAVRIX_CLOSED,
 * TAVRIX_BAD_ARGUMENT (also a payload longer than `capacity`: it stays
 * queued and `message->length` tells its size). */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Receive(int32_t session, TavrixPushed* message, void* buffer,
                                              int32_t capacity, int32_t waitMs);

/* Puts in `*handle` a handle signalled while a pushed message waits, a
 * link change is unseen or a started request's completion waits: a file descriptor (Linux; wait for
 * readable) or an event HANDLE (Windows). Never read, reset or close it; valid until Tavrix_Close.
 * Returns 0; TAVRIX_CLOSED, TAVRIX_BAD_ARGUMENT, TAVRIX_NO_RESOURCES. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_WaitHandle(int32_t session, intptr_t* handle);

/* Sets the session's callback (null: none) and its context. Returns 0;
 * TAVRIX_CLOSED, TAVRIX_NO_RESOURCES (the callback thread could not start). */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetCallback(int32_t session, TavrixCallback callback,
                                                  void* context);

/* Sets a log: for `session`, or with `session` 0 for the process (opens and
 * closes of every session, and the lines of sessions without a log of their
 * own). `level` is the most detailed TAVRIX_LOG_ level reported (0 or a null
 * `log`: off). Lines come on the library's callback thread, at most 20 a
 * second per session beyond a burst of 20 (a line then says how many were
 * left out); nothing is formatted while no log wants a line. Once this
 * returns the previous log is not called again. Returns 0; TAVRIX_CLOSED,
 * TAVRIX_BAD_ARGUMENT, TAVRIX_NO_RESOURCES (the callback thread could not
 * start). */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetLog(int32_t session, int32_t level, TavrixLogCallback log,
                                             void* context);

/* Fills `*link` and marks its change seen. Returns the state (TAVRIX_LINK_);
 * TAVRIX_CLOSED, TAVRIX_BAD_ARGUMENT. */
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Link(int32_t session, TavrixLink* link);

/* A constant text for a result: "ok" for 0 and above. */
TAVRIX_API const char* TAVRIX_CALL Tavrix_ResultText(int32_t result);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_SESSION_H */
