/*
 * Turns one datagram into the datagrams to send, or into a reason for dropping it. HandleDatagram
 * checks the size, decodes the bytes into a MessageView and picks a handler by type; the handlers
 * compare the decoded sizes before they touch the shared memory or client set. A reply goes into
 * `out` ahead of the pushes, and each entry owns its bytes, so a result may outlive the buffer the
 * datagram was received in.
 */
#include "message_handling.h"

#include "decode.h"
#include "message_text.h"
#include "wire.h"

namespace tavrix::server {

namespace {

using Bytes = std::vector<std::uint8_t>;

Handled Drop(std::string reason) {
    return Handled{{}, std::move(reason)};
}

std::string SizeMismatch(std::int32_t size, std::int32_t expected) {
    return "size " + std::to_string(size) + " bytes, expected " + std::to_string(expected);
}

// Borrows the bytes the view points to, so the span is valid only as long as they are.
std::span<const std::uint8_t> DataOf(const MessageView& m) {
    return {m.data, static_cast<std::size_t>(m.dataPresent)};
}

Handled HandleRead(ServerState& state, const ClientAddress& from, const MessageView& m) {
    if (m.size != m.layoutSize) return Drop(SizeMismatch(m.size, m.layoutSize));
    const BlockHeader& header = m.header;
    // Checked before the reply is allocated, because the client chose this length and it sets the
    // reply's size.
    if (header.length > MAX_BLOCK) return Drop("length above " + std::to_string(MAX_BLOCK));
    if (!state.memory.Contains(header.address, header.length))
        return Drop("block outside the area (" + std::to_string(state.memory.AreaBytes()) +
                    " bytes), not answered");
    Bytes reply(BLOCK_HEAD_BYTES + header.length);
    reply[0] = MSG_READ_REPLY;
    BlockHeader_Write(reply.data(), header);
    state.memory.Copy(header.area, header.address,
                      std::span<std::uint8_t>(reply).subspan(BLOCK_HEAD_BYTES));
    Handled handled;
    handled.out.push_back({from, std::move(reply)});
    return handled;
}

Handled HandleWrite(ServerState& state, const ClientAddress& from, const MessageView& m,
                    std::span<const std::uint8_t> d) {
    // Without a complete head there is no length field to check the size against. With one, a
    // length of 16 calls for a datagram of 8 + 16 = 24 bytes.
    if (!m.hasHeader) return Drop("short: " + std::to_string(m.size) + " bytes, the head takes 8");
    if (m.size != m.layoutSize)
        return Drop(SizeMismatch(m.size, m.layoutSize) + " by the length field");
    const BlockHeader& header = m.header;
    bool inside = state.memory.Contains(header.address, header.length);
    Bytes reply(WRITE_REPLY_BYTES);
    reply[0] = MSG_WRITE_REPLY;
    BlockHeader_Write(reply.data(), header);
    reply[OFFSET_STATUS] = inside ? WRITE_STATUS_STORED : WRITE_STATUS_NOT_STORED;
    Handled handled;
    handled.out.push_back({from, std::move(reply)});
    // A write outside the area has its status 0 answer by now, but it is neither stored nor
    // pushed.
    if (!inside) return handled;
    state.memory.Store(header.area, header.address, DataOf(m));
    // The writer need not be registered itself, unlike the sender in HandleData; in that case
    // every registered client gets the push.
    for (const ClientAddress& other : state.clients.Others(from))
        handled.out.push_back({other, Bytes(d.begin(), d.end())});
    return handled;
}

Handled HandleRegister(ServerState& state, const ClientAddress& from, const MessageView& m) {
    if (m.size != m.layoutSize) return Drop(SizeMismatch(m.size, m.layoutSize));
    Registration registration = state.clients.Add(from);
    if (registration == Registration::Full)
        return Drop("registered set full (" + std::to_string(MAX_REGISTERED_CLIENTS) +
                    " clients), not answered");
    // Full has returned above, so anything but Added means the client was already there.
    std::uint8_t result =
        registration == Registration::Added ? REGISTER_RESULT_NEW : REGISTER_RESULT_KNOWN;
    Handled handled;
    handled.out.push_back({from, Bytes{MSG_REGISTER_REPLY, result}});
    return handled;
}

Handled HandleData(ServerState& state, const ClientAddress& from, const MessageView& m,
                   std::span<const std::uint8_t> d) {
    if (!m.hasDataLength)
        return Drop("short: " + std::to_string(m.size) + " bytes, the head takes 3");
    if (m.size != m.layoutSize)
        return Drop(SizeMismatch(m.size, m.layoutSize) + " by the length field");
    // Others would return the whole set for an unregistered sender, so membership has to be tested
    // before forwarding.
    if (!state.clients.Contains(from)) return Drop("data from a client that is not registered");
    Handled handled;
    for (const ClientAddress& other : state.clients.Others(from))
        handled.out.push_back({other, Bytes(d.begin(), d.end())});
    return handled;
}

} // namespace

Handled HandleDatagram(ServerState& state, const ClientAddress& from,
                       std::span<const std::uint8_t> datagram) {
    // The default case below reads datagram[0], which needs at least one byte.
    if (datagram.empty()) return Drop("empty datagram");
    // This limit also keeps the size within range of the 32-bit cast below.
    if (datagram.size() > static_cast<std::size_t>(MAX_DATAGRAM))
        return Drop("oversized: more than " + std::to_string(MAX_DATAGRAM) + " bytes");
    MessageView m;
    Message_Decode(datagram.data(), static_cast<std::int32_t>(datagram.size()), m);
    switch (m.type) {
    case MSG_READ:
        return HandleRead(state, from, m);
    case MSG_WRITE:
        return HandleWrite(state, from, m, datagram);
    case MSG_REGISTER:
        return HandleRegister(state, from, m);
    case MSG_DATA:
        return HandleData(state, from, m, datagram);
    case MSG_READ_REPLY:
    case MSG_WRITE_REPLY:
    case MSG_REGISTER_REPLY:
        return Drop("a reply code, which only the server sends");
    default:
        return Drop("unknown message " + Message_Name(datagram[0]));
    }
}

} // namespace tavrix::server
