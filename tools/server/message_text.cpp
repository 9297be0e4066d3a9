#include "message_text.h"

#include <algorithm>

#include "decode.h"
#include "number_text.h"

namespace tavrix::server {

namespace {

std::string HeaderText(const BlockHeader& header) {
    return " area " + std::to_string(header.area) + " address " +
           tools::Number_Hex32(header.address) + " length " + std::to_string(header.length);
}

} // namespace

std::string Message_Name(std::uint8_t code) {
    switch (code) {
    case MSG_READ:
        return "MSG_READ";
    case MSG_READ_REPLY:
        return "MSG_READ_REPLY";
    case MSG_WRITE:
        return "MSG_WRITE";
    case MSG_WRITE_REPLY:
        return "MSG_WRITE_REPLY";
    case MSG_DATA:
        return "MSG_DATA";
    case MSG_REGISTER:
        return "MSG_REGISTER";
    case MSG_REGISTER_REPLY:
        return "MSG_REGISTER_REPLY";
    default:
        return "code " + std::to_string(code);
    }
}

// A MSG_DATA with five data bytes gives "MSG_DATA length 5 [8 bytes]". The size is always the
// span's full size, even when decoding stops at MAX_DATAGRAM.
std::string Message_Describe(std::span<const std::uint8_t> d) {
    std::string size = " [" + std::to_string(d.size()) + " bytes]";
    if (d.empty()) return "empty datagram" + size;
    // An oversized datagram is described by its head, which is all shown.
    MessageView m;
    Message_Decode(d.data(),
                   static_cast<std::int32_t>(std::min<std::size_t>(d.size(), MAX_DATAGRAM)), m);
    std::string text = Message_Name(d[0]);
    if (m.hasHeader) text += HeaderText(m.header);
    if (m.hasStatus) text += " status " + std::to_string(m.status);
    if (m.type == MSG_DATA && m.hasDataLength) text += " length " + std::to_string(m.dataLength);
    if (m.hasRegistration) text += " value " + std::to_string(m.registration);
    if (m.hasResult) text += " result " + std::to_string(m.result);
    return text + size;
}

} // namespace tavrix::server
