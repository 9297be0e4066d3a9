#include "message_text.h"

#include <cstdio>

#include "wire.h"

namespace tavrix::server {

namespace {

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string HeaderText(std::span<const std::uint8_t> d) {
    BlockHeader header = BlockHeader_Read(d.data());
    return " area " + std::to_string(header.area) + " address " + Hex32(header.address) +
           " length " + std::to_string(header.length);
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

std::string Message_Describe(std::span<const std::uint8_t> d) {
    std::string size = " [" + std::to_string(d.size()) + " bytes]";
    if (d.empty()) return "empty datagram" + size;
    std::string text = Message_Name(d[0]);
    std::size_t n = d.size();
    switch (d[0]) {
    case MSG_READ:
    case MSG_READ_REPLY:
    case MSG_WRITE:
        if (n >= static_cast<std::size_t>(BLOCK_HEAD_BYTES)) text += HeaderText(d);
        break;
    case MSG_WRITE_REPLY:
        if (n >= static_cast<std::size_t>(BLOCK_HEAD_BYTES)) text += HeaderText(d);
        if (n >= static_cast<std::size_t>(WRITE_REPLY_BYTES))
            text += " status " + std::to_string(d[OFFSET_STATUS]);
        break;
    case MSG_DATA:
        if (n >= static_cast<std::size_t>(DATA_HEAD_BYTES))
            text += " length " + std::to_string(Wire_Read16(d.data() + OFFSET_DATA_LENGTH));
        break;
    case MSG_REGISTER:
        if (n >= 2) text += " value " + std::to_string(d[1]);
        break;
    case MSG_REGISTER_REPLY:
        if (n >= 2) text += " result " + std::to_string(d[OFFSET_RESULT]);
        break;
    default:
        break;
    }
    return text + size;
}

} // namespace tavrix::server
