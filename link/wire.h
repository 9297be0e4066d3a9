// The wire messages between a client and the server: one message per UDP
// datagram, byte 0 the message code, every multi-byte integer little-endian
// and written one byte at a time. Pure functions over byte buffers; no I/O.
#pragma once

#include <cstdint>

namespace tavrix {

// Message codes (byte 0 of every message).
inline constexpr std::uint8_t MSG_READ = 1;           // client -> server, 8 bytes
inline constexpr std::uint8_t MSG_READ_REPLY = 2;     // server -> client, 8 + length
inline constexpr std::uint8_t MSG_WRITE = 3;          // both ways, 8 + length
inline constexpr std::uint8_t MSG_WRITE_REPLY = 4;    // server -> client, 9 bytes
inline constexpr std::uint8_t MSG_DATA = 5;           // both ways, 3 + length
inline constexpr std::uint8_t MSG_REGISTER = 6;       // client -> server, 2 bytes
inline constexpr std::uint8_t MSG_REGISTER_REPLY = 7; // server -> client, 2 bytes

// The largest message built, and the size of every receive buffer.
inline constexpr std::int32_t MAX_DATAGRAM = 8000;
// Bytes before the data of messages 1 to 4: type and BlockHeader.
inline constexpr std::int32_t BLOCK_HEAD_BYTES = 8;
// Bytes before the data of MSG_DATA: type and length.
inline constexpr std::int32_t DATA_HEAD_BYTES = 3;
// The largest block of a read or a write.
inline constexpr std::int32_t MAX_BLOCK = MAX_DATAGRAM - BLOCK_HEAD_BYTES; // 7992
// The largest MSG_DATA payload that fills MAX_DATAGRAM exactly.
inline constexpr std::int32_t MAX_DATA_PAYLOAD = MAX_DATAGRAM - DATA_HEAD_BYTES; // 7997

// Offsets within a message.
inline constexpr std::int32_t OFFSET_AREA = 1;
inline constexpr std::int32_t OFFSET_ADDRESS = 2;
inline constexpr std::int32_t OFFSET_LENGTH = 6;
inline constexpr std::int32_t OFFSET_STATUS = 8;       // MSG_WRITE_REPLY
inline constexpr std::int32_t OFFSET_DATA_LENGTH = 1;  // MSG_DATA
inline constexpr std::int32_t OFFSET_RESULT = 1;       // MSG_REGISTER_REPLY
inline constexpr std::int32_t OFFSET_REGISTRATION = 1; // MSG_REGISTER
inline constexpr std::int32_t WRITE_REPLY_BYTES = 9;
inline constexpr std::int32_t REGISTER_BYTES = 2;

// The 7 bytes behind the type of messages 1 to 4.
struct BlockHeader {
    std::uint8_t area;
    std::uint32_t address;
    std::uint16_t length;

    friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

inline std::uint16_t Wire_Read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t Wire_Read32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

inline void Wire_Write16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void Wire_Write32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header of a read or write call: the area's low 8 bits, all 32 bits of
// the address, and a length the caller has checked with BlockArguments_Valid.
inline BlockHeader BlockHeader_FromArguments(std::int32_t area, std::int32_t address,
                                             std::int32_t length) {
    return BlockHeader{static_cast<std::uint8_t>(area), static_cast<std::uint32_t>(address),
                       static_cast<std::uint16_t>(length)};
}

// True when a count of bytes may go out: 0 to `limit`, and a buffer wherever
// there is data to move.
inline bool DataArguments_Valid(std::int32_t length, const void* data, std::int32_t limit) {
    return length >= 0 && length <= limit && (data != nullptr || length == 0);
}

// True when a read or write may go out: a length of 0 to MAX_BLOCK, and a
// buffer wherever there is data to move.
inline bool BlockArguments_Valid(std::int32_t length, const void* buffer) {
    return DataArguments_Valid(length, buffer, MAX_BLOCK);
}

// A port argument: only its low 16 bits count.
inline std::uint16_t Port_FromArgument(std::int32_t port) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(port));
}

// A registration argument: only its low 8 bits are sent.
inline std::uint8_t Registration_FromArgument(std::int32_t registration) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(registration));
}

// Writes `header` at bytes 1 to 7 of `message`.
void BlockHeader_Write(std::uint8_t* message, const BlockHeader& header);
// Reads bytes 1 to 7 of `message`.
BlockHeader BlockHeader_Read(const std::uint8_t* message);

// Builders. Each writes the whole message into `out`, which has room for it,
// and returns its size in bytes. Lengths are within the limits above; the
// callers check them.
std::int32_t Message_BuildRead(std::uint8_t* out, const BlockHeader& header);
std::int32_t Message_BuildWrite(std::uint8_t* out, const BlockHeader& header,
                                const std::uint8_t* data);
std::int32_t Message_BuildData(std::uint8_t* out, const std::uint8_t* data, std::uint16_t length);
std::int32_t Message_BuildRegister(std::uint8_t* out, std::uint8_t registration);

} // namespace tavrix
