/*
 * Reads an IPv4 address by cutting the text at its full stops and checking each field.
 */
#include "address_text.h"

#include "number_text.h"

namespace tavrix::tools {

bool DottedQuad_Parse(std::string_view text, std::uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = text.find('.');
        // Fields one to three need a full stop after them and the fourth must have none, so
        // "1.2.3" and "1.2.3.4.5" both fail.
        if ((i < 3) != (dot != std::string_view::npos)) return false;
        std::string_view field = text.substr(0, dot);
        if (field.empty() || field.size() > 3) return false;
        for (char c : field)
            if (c < '0' || c > '9') return false;
        std::optional<std::uint64_t> value = Number_ParseUnsigned(field, 255);
        if (!value) return false;
        out[i] = static_cast<std::uint8_t>(*value);
        if (i < 3) text.remove_prefix(dot + 1);
    }
    return true;
}

} // namespace tavrix::tools
