// The options of a session as it uses them, resolved from the host's
// TavrixOptions record (options.cpp).
#pragma once

#include <cstdint>

#include "tavrix_session.h"

namespace tavrix {

inline constexpr std::int32_t DEFAULT_WINDOW = TAVRIX_SESSION_SLOTS;
inline constexpr std::int32_t MAX_WINDOW = TAVRIX_MAX_WINDOW;

// The options as the session uses them: every field resolved.
struct SessionOptions {
    std::int32_t waitMs;
    std::int32_t sends;
    std::int32_t queueDepth;
    bool dropNewest;
    std::int32_t queueBytes;
    std::int32_t receiveBufferBytes; // -1: the system's
    std::int32_t sendBufferBytes;    // -1: the system's
    std::int32_t window;             // request slots, 1 to MAX_WINDOW
    bool steadyWaits;                // no random factor on the waits
    bool doubleWaits;
    bool waitFromRoundTrip;
    std::int32_t waitFloorMs;
};

// The first version of TavrixOptions, the least size accepted.
inline constexpr std::int32_t OPTIONS_FIRST_SIZE = 32;
inline constexpr std::int32_t PUSHED_FIRST_SIZE = 24;
inline constexpr std::int32_t LINK_FIRST_SIZE = 28;

// Resolves `options` (null: every default). False for a bad argument.
bool Options_Resolve(const TavrixOptions* options, SessionOptions& resolved);

} // namespace tavrix
