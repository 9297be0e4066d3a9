// What a pushed message looks like to the host. The threaded build hands over
// the message without its type byte, so a write (7-byte block header, data)
// and a data message (2-byte length, data) are told apart only by whether
// their length field agrees with the count; the direct build hands over area,
// address and data, a data message showing as area 0, address 0. The session
// build tells the kind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "byte_text.h"

namespace tavrix::tools {

enum class PushedKind { Write, Data, WriteOrData, Unknown };

struct PushedMessage {
    PushedKind kind = PushedKind::Unknown;
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    Bytes data;               // the block or the data message's bytes
    Bytes raw;                // threaded build: everything Mem_Receive delivered
    std::int32_t dropped = 0; // session build: dropped by its full queue before this one
};

const char* PushedKind_Name(PushedKind kind); // "write", "data", "write or data", "unknown"

// From what the threaded build's Mem_Receive delivered.
PushedMessage PushedMessage_FromPayload(std::span<const std::uint8_t> payload);

} // namespace tavrix::tools
