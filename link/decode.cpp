#include "decode.h"

#include <cstring>

namespace tavrix {

namespace {

std::int32_t Smaller(std::int32_t a, std::int32_t b) {
    return a < b ? a : b;
}

} // namespace

bool Message_DecodeAs(std::uint8_t layout, const std::uint8_t* datagram, std::int32_t length,
                      MessageView& view) {
    view = MessageView{};
    if (datagram == nullptr || length < 1 || length > MAX_DATAGRAM) return false;
    view.type = datagram[0];
    view.size = length;

    // The fixed fields are read from a copy of the head in which the bytes the
    // datagram lacks are zero, so no field reads past its end.
    std::uint8_t head[WRITE_REPLY_BYTES] = {};
    std::memcpy(head, datagram, static_cast<std::size_t>(Smaller(length, WRITE_REPLY_BYTES)));
    std::int32_t headBytes = 0; // bytes in front of the data, for the types that carry data
    switch (layout) {
    case MSG_READ:
    case MSG_READ_REPLY:
    case MSG_WRITE:
    case MSG_WRITE_REPLY:
        view.hasHeader = length >= BLOCK_HEAD_BYTES;
        view.header = BlockHeader_Read(head);
        break;
    default:
        break;
    }
    switch (layout) {
    case MSG_READ:
        view.layoutSize = BLOCK_HEAD_BYTES;
        break;
    case MSG_READ_REPLY:
    case MSG_WRITE:
        view.hasDataLength = view.hasHeader;
        view.dataLength = view.header.length;
        headBytes = BLOCK_HEAD_BYTES;
        break;
    case MSG_WRITE_REPLY:
        view.hasStatus = length >= WRITE_REPLY_BYTES;
        view.status = head[OFFSET_STATUS];
        view.layoutSize = WRITE_REPLY_BYTES;
        break;
    case MSG_DATA:
        view.hasDataLength = length >= DATA_HEAD_BYTES;
        view.dataLength = Wire_Read16(head + OFFSET_DATA_LENGTH);
        headBytes = DATA_HEAD_BYTES;
        break;
    case MSG_REGISTER:
        view.hasRegistration = length >= REGISTER_BYTES;
        view.registration = head[OFFSET_REGISTRATION];
        view.layoutSize = REGISTER_BYTES;
        break;
    case MSG_REGISTER_REPLY:
        view.hasResult = length >= REGISTER_BYTES;
        view.result = head[OFFSET_RESULT];
        view.layoutSize = REGISTER_BYTES;
        break;
    default:
        return true; // not a layout of the format: type and size only
    }
    if (headBytes > 0) {
        view.layoutSize = headBytes + view.dataLength;
        view.data = datagram + Smaller(length, headBytes);
        view.dataHeld = length > headBytes ? length - headBytes : 0;
        view.dataPresent = Smaller(view.dataLength, view.dataHeld);
    }
    view.complete = length >= view.layoutSize;
    return true;
}

bool Message_Decode(const std::uint8_t* datagram, std::int32_t length, MessageView& view) {
    if (datagram == nullptr || length < 1) {
        view = MessageView{};
        return false;
    }
    return Message_DecodeAs(datagram[0], datagram, length, view);
}

} // namespace tavrix
