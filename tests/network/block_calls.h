// A build's blocking block calls, with their results in the session build's
// terms: the length read or the status written, TAVRIX_TIMEOUT (-1) for no
// answer within the request's sends, another negative result for anything
// else. The lanes that both builds run take them.
#pragma once

#include <cstdint>
#include <functional>

namespace tavrix::netlab {

struct BlockCalls {
    std::function<std::int32_t(std::uint32_t address, std::int32_t length, std::uint8_t* into)>
        read;
    std::function<std::int32_t(std::uint32_t address, std::int32_t length,
                               const std::uint8_t* from)>
        write;
};

inline constexpr std::int32_t RESULT_NO_ANSWER = -1; // TAVRIX_TIMEOUT; the threaded build's -1
inline constexpr std::int32_t RESULT_BUSY = -2;      // TAVRIX_BUSY: the turn never came
// A threaded-build call refused with nothing sent (its 0 for a length above 0).
inline constexpr std::int32_t RESULT_REFUSED = -100;
// A request a lane never made: its deadline came first.
inline constexpr std::int32_t RESULT_NOT_MADE = -101;

} // namespace tavrix::netlab
