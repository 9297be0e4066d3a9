// The options record of Tavrix_Open: zero fields take the legacy values, and
// `size` says which fields the host's version of the record has.
#include <cstddef>
#include <cstring>

#include "answer_room.h"
#include "session_record.h"

namespace tavrix {
namespace {

constexpr std::int32_t DEFAULT_WAIT_MS = 1000;
constexpr std::int32_t DEFAULT_SENDS = 3;
constexpr std::int32_t DEFAULT_QUEUE_DEPTH = 20;
constexpr std::int32_t DEFAULT_QUEUE_BYTES = 32768;
constexpr std::int32_t MAX_WAIT_MS = 600000;
constexpr std::int32_t DEFAULT_WAIT_FLOOR_MS = 20;
constexpr std::int32_t MAX_SENDS = 100;
constexpr std::int32_t MAX_QUEUE_DEPTH = 100000;
constexpr std::int32_t MAX_BYTES = 16 * 1024 * 1024;
constexpr std::int32_t SYSTEM_BUFFER = -1;
// The least socket buffer a session uses: one datagram of the largest request
// or answer (8000 bytes) and the system's own accounting for it. A smaller
// buffer could never send a full-size write over a 1500-byte link, nor take
// in a full-size answer.
constexpr std::int32_t MIN_BUFFER_BYTES = 8192;

// A field's value where the host's record covers it, else 0 (the default).
std::int32_t Field(const TavrixOptions& options, const std::int32_t TavrixOptions::*field,
                   std::size_t offset) {
    if (static_cast<std::size_t>(options.size) < offset + sizeof(std::int32_t)) return 0;
    return options.*field;
}

// 0 takes `fallback`; otherwise the value must lie in [low, high].
bool Resolve(std::int32_t value, std::int32_t fallback, std::int32_t low, std::int32_t high,
             std::int32_t& out) {
    out = value == 0 ? fallback : value;
    return out >= low && out <= high;
}

bool ResolveBuffer(std::int32_t value, std::int32_t fallback, std::int32_t& out) {
    if (value == SYSTEM_BUFFER) {
        out = SYSTEM_BUFFER;
        return true;
    }
    if (!Resolve(value, fallback, 1, MAX_BYTES, out)) return false;
    if (out < MIN_BUFFER_BYTES) out = MIN_BUFFER_BYTES;
    return true;
}

// A field that is 0 or 1.
bool Flag(std::int32_t value, bool& out) {
    out = value == 1;
    return value == 0 || value == 1;
}

// The receive buffer a session asks for by default: room for the answers of
// a full window of the largest reads, and never less than the legacy 30000.
std::int32_t WindowReceiveBytes(std::int32_t window) {
    std::int64_t bytes = window * FULL_ANSWER_ROOM;
    if (bytes < SOCKET_BUFFER_BYTES) bytes = SOCKET_BUFFER_BYTES;
    return bytes > MAX_BYTES ? MAX_BYTES : static_cast<std::int32_t>(bytes);
}

} // namespace

bool Options_Resolve(const TavrixOptions* options, SessionOptions& resolved) {
    TavrixOptions given{};
    if (options != nullptr) {
        if (options->size < OPTIONS_FIRST_SIZE) return false;
        // Only what the host's record holds: an older record is shorter than
        // this version's.
        std::size_t held = static_cast<std::size_t>(options->size) < sizeof given
                               ? static_cast<std::size_t>(options->size)
                               : sizeof given;
        std::memcpy(&given, options, held);
    } else {
        given.size = static_cast<std::int32_t>(sizeof given);
    }
    resolved = SessionOptions{};
    std::int32_t window = Field(given, &TavrixOptions::window, offsetof(TavrixOptions, window));
    if (!Resolve(window, DEFAULT_WINDOW, 1, MAX_WINDOW, resolved.window)) return false;
    std::int32_t steady =
        Field(given, &TavrixOptions::steadyWaits, offsetof(TavrixOptions, steadyWaits));
    std::int32_t doubling =
        Field(given, &TavrixOptions::doubleWaits, offsetof(TavrixOptions, doubleWaits));
    std::int32_t fromRoundTrip =
        Field(given, &TavrixOptions::waitFromRoundTrip, offsetof(TavrixOptions, waitFromRoundTrip));
    if (!Flag(steady, resolved.steadyWaits) || !Flag(doubling, resolved.doubleWaits) ||
        !Flag(fromRoundTrip, resolved.waitFromRoundTrip) ||
        !Resolve(Field(given, &TavrixOptions::waitFloorMs, offsetof(TavrixOptions, waitFloorMs)),
                 DEFAULT_WAIT_FLOOR_MS, 1, MAX_WAIT_MS, resolved.waitFloorMs))
        return false;
    std::int32_t dropNewest =
        Field(given, &TavrixOptions::dropNewest, offsetof(TavrixOptions, dropNewest));
    resolved.dropNewest = dropNewest == 1;
    return Resolve(Field(given, &TavrixOptions::waitMs, offsetof(TavrixOptions, waitMs)),
                   DEFAULT_WAIT_MS, 1, MAX_WAIT_MS, resolved.waitMs) &&
           Resolve(Field(given, &TavrixOptions::sends, offsetof(TavrixOptions, sends)),
                   DEFAULT_SENDS, 1, MAX_SENDS, resolved.sends) &&
           Resolve(Field(given, &TavrixOptions::queueDepth, offsetof(TavrixOptions, queueDepth)),
                   DEFAULT_QUEUE_DEPTH, 1, MAX_QUEUE_DEPTH, resolved.queueDepth) &&
           (dropNewest == 0 || dropNewest == 1) &&
           Resolve(Field(given, &TavrixOptions::queueBytes, offsetof(TavrixOptions, queueBytes)),
                   DEFAULT_QUEUE_BYTES, MAX_DATA_PAYLOAD, MAX_BYTES, resolved.queueBytes) &&
           ResolveBuffer(Field(given, &TavrixOptions::receiveBufferBytes,
                               offsetof(TavrixOptions, receiveBufferBytes)),
                         WindowReceiveBytes(resolved.window), resolved.receiveBufferBytes) &&
           ResolveBuffer(Field(given, &TavrixOptions::sendBufferBytes,
                               offsetof(TavrixOptions, sendBufferBytes)),
                         SOCKET_BUFFER_BYTES, resolved.sendBufferBytes);
}

} // namespace tavrix
