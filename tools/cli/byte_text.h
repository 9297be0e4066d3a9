// Bytes as text: reading hex data from the command line, hex dumps with
// offsets, and JSON strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::tools {

using Bytes = std::vector<std::uint8_t>;

// Pairs of hex digits, optionally after 0x, optionally separated by blanks,
// ':' or '-' between pairs. An empty text is no bytes. nullopt for anything
// else, with `error` saying what is wrong.
std::optional<Bytes> Hex_Parse(std::string_view text, std::string& error);

// Lower-case hex digits, no separators.
std::string Hex_Text(std::span<const std::uint8_t> bytes);

// 16 bytes a line: the offset (first offset `origin`, 8 hex digits), the
// bytes in hex, and as printable ASCII. No lines for no bytes.
std::string Hex_Dump(std::span<const std::uint8_t> bytes, std::uint32_t origin);

// A JSON string literal, quotes included.
std::string Json_String(std::string_view text);

} // namespace tavrix::tools
