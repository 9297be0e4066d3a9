/*
 * Turns text into bytes and bytes into text for the command line, without shared state. Parsing
 * stops at the first bad character and gives up the bytes gathered so far; the three writers
 * cannot refuse their input and build a new string.
 */
#include "byte_text.h"

#include <cstdio>

namespace tavrix::tools {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-';
}

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) about a
// literal + std::string chain here.
std::string NotAHexDigit(char c, std::size_t position) {
    std::string text = "'";
    text += c;
    text += "' at position ";
    text += std::to_string(position);
    text += " is not a hex digit";
    return text;
}

} // namespace

std::optional<Bytes> Hex_Parse(std::string_view text, std::string& error) {
    // Error positions start at 1 and count from behind this prefix.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    Bytes bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        int high = HexValue(text[i]);
        if (high < 0) {
            error = NotAHexDigit(text[i], i + 1);
            return std::nullopt;
        }
        // A wrong second character is named before a missing partner is considered: "1g" blames
        // the g at position 2, while "1 2" and a final "1" fall to the next check and blame the
        // digit at position 1.
        if (i + 1 < text.size() && HexValue(text[i + 1]) < 0 && !IsSeparator(text[i + 1])) {
            error = NotAHexDigit(text[i + 1], i + 2);
            return std::nullopt;
        }
        if (i + 1 >= text.size() || HexValue(text[i + 1]) < 0) {
            error = "hex digits must come in pairs (one byte each); the digit at position " +
                    std::to_string(i + 1) + " has no partner";
            return std::nullopt;
        }
        // "2f" gives 2 * 16 + 15 = 47.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + HexValue(text[i + 1])));
        i += 2;
    }
    return bytes;
}

std::string Hex_Text(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Hex_Dump(std::span<const std::uint8_t> bytes, std::uint32_t origin) {
    std::string dump;
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        char text[16];
        // The sum is 32-bit, so offsets past ffffffff go on from 00000000.
        std::snprintf(text, sizeof text, "%08x ",
                      static_cast<std::uint32_t>(origin + static_cast<std::uint32_t>(line)));
        dump += text;
        std::string ascii;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i - line == 8) dump += ' ';
            if (i < bytes.size()) {
                std::snprintf(text, sizeof text, " %02x", bytes[i]);
                dump += text;
                ascii += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
            } else {
                // As wide as one " %02x", and the gap before the ninth column is added here too,
                // so the ASCII part of a short last line stays aligned.
                dump += "   ";
            }
        }
        dump += "  |" + ascii + "|\n";
    }
    return dump;
}

std::string Json_String(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace tavrix::tools
