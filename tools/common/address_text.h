// Strict reading of IPv4 addresses and ports from command-line text.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrix::tools {

// Four decimal numbers 0 to 255 separated by full stops, nothing else.
bool DottedQuad_Parse(std::string_view text, std::uint8_t out[4]);

} // namespace tavrix::tools
