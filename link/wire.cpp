/*
 * Lays out outgoing messages in a caller's buffer and reads the block header back. Each builder
 * sets the code at byte 0, fills the fields at their fixed offsets and returns the size to send,
 * without checking lengths or room.
 */
#include "wire.h"

#include <cstring>

namespace tavrix {

void BlockHeader_Write(std::uint8_t* message, const BlockHeader& header) {
    message[OFFSET_AREA] = header.area;
    Wire_Write32(message + OFFSET_ADDRESS, header.address);
    Wire_Write16(message + OFFSET_LENGTH, header.length);
}

BlockHeader BlockHeader_Read(const std::uint8_t* message) {
    return BlockHeader{message[OFFSET_AREA], Wire_Read32(message + OFFSET_ADDRESS),
                       Wire_Read16(message + OFFSET_LENGTH)};
}

std::int32_t Message_BuildRead(std::uint8_t* out, const BlockHeader& header) {
    out[0] = MSG_READ;
    BlockHeader_Write(out, header);
    return BLOCK_HEAD_BYTES;
}

std::int32_t Message_BuildWrite(std::uint8_t* out, const BlockHeader& header,
                                const std::uint8_t* data) {
    out[0] = MSG_WRITE;
    BlockHeader_Write(out, header);
    // A length of 0 may come with a null pointer, which memcpy must not be given.
    if (header.length > 0) std::memcpy(out + BLOCK_HEAD_BYTES, data, header.length);
    // The sum is computed as int, so it cannot wrap at 16 bits: 7992 bytes of data give 8000.
    return BLOCK_HEAD_BYTES + header.length;
}

std::int32_t Message_BuildData(std::uint8_t* out, const std::uint8_t* data, std::uint16_t length) {
    out[0] = MSG_DATA;
    Wire_Write16(out + OFFSET_DATA_LENGTH, length);
    if (length > 0) std::memcpy(out + DATA_HEAD_BYTES, data, length);
    return DATA_HEAD_BYTES + length;
}

std::int32_t Message_BuildRegister(std::uint8_t* out, std::uint8_t registration) {
    out[0] = MSG_REGISTER;
    out[1] = registration;
    return REGISTER_BYTES;
}

} // namespace tavrix
