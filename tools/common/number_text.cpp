#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavrix::tools {

std::optional<std::uint64_t> Number_ParseUnsigned(std::string_view text, std::uint64_t max) {
    int base = 10;
    // A bare "0x" is too short to match, stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Tested after the prefix is removed, so "0x-5" is rejected as well as "-5".
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> Number_ParseScaled(std::string_view text, double max,
                                                std::uint64_t scale) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    bool digits = false, point = false;
    // Letting through only digits and one point keeps out exponents, "inf" and "nan".
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !(value <= max))
        return std::nullopt;
    // With a scale of 1000, "0.5" gives 500 and "1.2345" gives 1235 or 1234, depending on how the
    // product is represented.
    return static_cast<std::uint64_t>(std::llround(value * static_cast<double>(scale)));
}

std::string Number_Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace tavrix::tools
