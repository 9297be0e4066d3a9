// Numbers in the tools' text: strict reading from command-line text (the
// whole text must be the number, with no sign, blanks or trailing
// characters), and the one way an address is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::tools {

// Decimal, or hexadecimal after 0x / 0X; at most `max`.
std::optional<std::uint64_t> Number_ParseUnsigned(std::string_view text, std::uint64_t max);

// A decimal number with an optional fraction ("12", "0.5", ".25"), at most
// `max`, scaled by `scale` and rounded to the nearest whole number.
std::optional<std::uint64_t> Number_ParseScaled(std::string_view text, double max,
                                                std::uint64_t scale);

// An address as the tools print it: "0x" and eight lower-case hex digits.
std::string Number_Hex32(std::uint32_t value);

} // namespace tavrix::tools
