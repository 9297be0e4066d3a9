// The log: lines about what a session met, for a log the host set for the
// session or for the process (Tavrix_SetLog). A line is formatted only when
// a log wants its level, into a fixed ring, and handed to its log on the
// callback thread, never where it was written. Each session writes at most
// LOG_BURST lines at once and LOG_PER_SECOND a second after that; the next
// line it writes then tells how many were left out.
//
// The ring's lock is taken after a session's and after the callback queue's,
// before no other.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

inline constexpr std::int32_t LOG_TEXT_BYTES = 160;
inline constexpr std::int32_t LOG_BURST = 20;
inline constexpr std::int32_t LOG_PER_SECOND = 20;

struct LogLine {
    std::int32_t session;
    std::int32_t level;
    std::int32_t event;
    char text[LOG_TEXT_BYTES];
};

// True when a log wants a line of `level` about `session` (null: about no
// session in particular). Reads only atomics: no lock needed.
bool Log_Wanted(const Session* session, std::int32_t level);
// Formats and queues a line about `session`, within its rate. Called with
// the session's lock held, after Log_Wanted.
void Log_Write(Session& session, std::int32_t level, std::int32_t event, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
// The same about the session of `handle` with no rate: its open and close.
void Log_WriteOnce(std::int32_t handle, std::int32_t level, std::int32_t event, const char* format,
                   ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The process's log; waits until a line being handed to the previous one
// has been.
void Log_SetProcess(std::int32_t level, TavrixLogCallback log, void* context);

// On the callback thread: true with the oldest line queued.
bool Log_Take(LogLine& line);
// True while a line waits (called with the callback queue's lock held).
bool Log_Pending();
// On the callback thread: hands a line to the process's log.
void Log_DeliverToProcess(const LogLine& line);

// Fork: the ring's lock around fork; the child's empty ring.
void Log_LockForFork();
void Log_UnlockAfterFork();
void Log_ForgetAllInChild();

} // namespace tavrix
