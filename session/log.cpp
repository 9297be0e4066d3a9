#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "callbacks.h"
#include "engine.h"
#include "session_clock.h"

namespace tavrix {
namespace {

constexpr std::int32_t RING_LINES = 256;

struct LogRing {
    platform::Lock lock;
    LogLine lines[RING_LINES];
    std::int32_t first;
    std::int32_t count;
    std::int64_t leftOut; // lines the ring had no room for since the last it took
    TavrixLogCallback processLog;
    void* processContext;
    platform::SignalMask processMask; // of the thread that set the process's log
    bool delivering;                  // the process's log runs a line now
    platform::Condition delivered;    // made with the first process log set
    bool deliveredReady;
};

constinit LogRing Ring{};
constinit std::atomic<std::int32_t> processLevel{TAVRIX_LOG_OFF};

// The session's rate: true when it may write a line now, and how many it left
// out before (reported with this one).
bool Rate_Allows(Session& session, std::int64_t& leftOut) {
    std::int64_t now = SessionClock_NowUs();
    LogRate& rate = session.logRate;
    if (rate.refilledUs == 0) {
        rate.tokens = LOG_BURST;
        rate.refilledUs = now;
    }
    std::int64_t earned = (now - rate.refilledUs) * LOG_PER_SECOND / (1000 * US_PER_MS);
    if (earned > 0) {
        rate.tokens = rate.tokens + earned > LOG_BURST ? LOG_BURST : rate.tokens + earned;
        rate.refilledUs = now;
    }
    if (rate.tokens == 0) {
        ++rate.leftOut;
        return false;
    }
    --rate.tokens;
    leftOut = rate.leftOut;
    rate.leftOut = 0;
    return true;
}

void Queue(std::int32_t handle, std::int32_t level, std::int32_t event, std::int64_t leftOut,
           const char* format, va_list arguments) {
    {
        platform::LockGuard hold(Ring.lock);
        if (Ring.count == RING_LINES) {
            ++Ring.leftOut;
            return;
        }
        LogLine& line = Ring.lines[(Ring.first + Ring.count) % RING_LINES];
        line.session = handle;
        line.level = level;
        line.event = event;
        int length = std::vsnprintf(line.text, sizeof line.text, format, arguments);
        std::int64_t missed = leftOut + Ring.leftOut;
        if (missed > 0 && length >= 0 && length < LOG_TEXT_BYTES)
            std::snprintf(line.text + length, sizeof line.text - static_cast<std::size_t>(length),
                          " (%lld lines left out before)", static_cast<long long>(missed));
        Ring.leftOut = 0;
        ++Ring.count;
    }
    Callbacks_WakeForLog();
}

} // namespace

bool Log_Wanted(const Session* session, std::int32_t level) {
    if (level <= processLevel.load(std::memory_order_relaxed)) return true;
    return session != nullptr && level <= session->logLevel.load(std::memory_order_relaxed);
}

void Log_Write(Session& session, std::int32_t level, std::int32_t event, const char* format, ...) {
    std::int64_t leftOut = 0;
    if (!Rate_Allows(session, leftOut)) return;
    va_list arguments;
    va_start(arguments, format);
    Queue(session.handle, level, event, leftOut, format, arguments);
    va_end(arguments);
}

void Log_WriteOnce(std::int32_t handle, std::int32_t level, std::int32_t event, const char* format,
                   ...) {
    va_list arguments;
    va_start(arguments, format);
    Queue(handle, level, event, 0, format, arguments);
    va_end(arguments);
}

void Log_SetProcess(std::int32_t level, TavrixLogCallback log, void* context) {
    // Asked before the lock: the engine's lock comes before every other.
    const bool onCallbackThread = Engine_OnCallbackThread();
    platform::SignalMask mask;
    platform::SignalMask_OfThisThread(mask);
    platform::LockGuard hold(Ring.lock);
    Ring.processMask = mask;
    if (!Ring.deliveredReady) {
        platform::Condition_Init(Ring.delivered);
        Ring.deliveredReady = true;
    }
    Ring.processLog = log;
    Ring.processContext = context;
    processLevel.store(log != nullptr ? level : TAVRIX_LOG_OFF);
    constexpr std::int32_t LOOK_MS = 100;
    if (!onCallbackThread)
        while (Ring.delivering)
            platform::Condition_Wait(Ring.delivered, Ring.lock, LOOK_MS);
}

bool Log_Take(LogLine& line) {
    platform::LockGuard hold(Ring.lock);
    if (Ring.count == 0) return false;
    line = Ring.lines[Ring.first];
    Ring.first = (Ring.first + 1) % RING_LINES;
    --Ring.count;
    return true;
}

bool Log_Pending() {
    platform::LockGuard hold(Ring.lock);
    return Ring.count > 0;
}

void Log_DeliverToProcess(const LogLine& line) {
    TavrixLogCallback log = nullptr;
    void* context = nullptr;
    platform::SignalMask mask;
    {
        platform::LockGuard hold(Ring.lock);
        if (Ring.processLog == nullptr || line.level > processLevel.load()) return;
        log = Ring.processLog;
        context = Ring.processContext;
        mask = Ring.processMask;
        Ring.delivering = true;
    }
    // With the setter's mask, kept after the call as for every callback
    // (callbacks.cpp): a host runtime may stop this thread at any time once
    // it has run host code.
    platform::SignalMask had;
    platform::SignalMask_Apply(mask, had);
    log(line.session, line.level, line.event, line.text, context);
    platform::LockGuard hold(Ring.lock);
    Ring.delivering = false;
    if (Ring.deliveredReady) platform::Condition_Signal(Ring.delivered);
}

void Log_LockForFork() {
    platform::Lock_Acquire(Ring.lock);
}

void Log_UnlockAfterFork() {
    platform::Lock_Release(Ring.lock);
}

void Log_ForgetAllInChild() {
    Ring.first = 0;
    Ring.count = 0;
    Ring.delivering = false;
    if (Ring.deliveredReady) platform::Condition_Init(Ring.delivered);
}

} // namespace tavrix
