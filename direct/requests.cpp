// Mem_Reg, Mem_Read and Mem_Write of the direct build: each sends its request
// once, then polls the endpoint without pause until a datagram comes or
// REPLY_TIMEOUT_MS has run out. The first datagram is the answer, unexamined.
#include "clock.h"
#include "decode.h"
#include "direct_client_state.h"
#include "tavrix_direct.h"

#include <cstring>

using namespace tavrix;

namespace {

enum class ReplyKind { Read, Write };

// The request's send result is not looked at: a lost request shows as a wait
// that runs out.
void SendToPeer(const std::uint8_t* bytes, std::int32_t length) {
    Endpoint_Send(DirectClient.link.endpoint, bytes, length, DirectClient.link.peer);
}

// Polls until a datagram of at most `capacity` bytes is taken into `buffer`
// (its length) or the wait runs out (0). A datagram taken in the pass whose
// test finds the time over is dropped. Bytes of the buffer behind the
// datagram are left as they were: readers see only the datagram's own
// (Message_Decode).
std::int32_t AwaitDatagram(std::uint8_t* buffer, std::int32_t capacity) {
    WaitTimer timer = 0;
    for (;;) {
        std::int32_t received =
            Endpoint_Receive(DirectClient.link.endpoint, buffer, capacity, DirectClient.link.peer);
        if (WaitTimer_Expired(timer, REPLY_TIMEOUT_MS) == 1) return 0;
        if (received > 0) return received;
    }
}

// The answer of a read or a write, laid out as the answer expected whatever
// its type: a read's length field, with its requested length of data put in
// the read store; a write's status byte. Fields and data bytes the datagram
// does not hold count as zero.
std::int32_t AwaitReply(ReplyKind kind, std::int32_t requestedLength) {
    std::uint8_t answer[MAX_DATAGRAM];
    std::int32_t received = AwaitDatagram(answer, MAX_DATAGRAM);
    if (received == 0) return -1;
    MessageView view;
    if (kind == ReplyKind::Write) {
        Message_DecodeAs(MSG_WRITE_REPLY, answer, received, view);
        return view.status;
    }
    Message_DecodeAs(MSG_READ_REPLY, answer, received, view);
    std::memset(DirectClient.readStore, 0, sizeof DirectClient.readStore);
    std::int32_t held = view.dataHeld < requestedLength ? view.dataHeld : requestedLength;
    if (held > 0) std::memcpy(DirectClient.readStore, view.data, held);
    return view.header.length;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Mem_Reg(int32_t registration) {
    std::uint8_t buffer[REGISTER_BUFFER_BYTES] = {};
    std::int32_t size = Message_BuildRegister(buffer, Registration_FromArgument(registration));
    SendToPeer(buffer, size);
    std::int32_t received = AwaitDatagram(buffer, REGISTER_BUFFER_BYTES);
    // A one-byte answer carries no result (byte 1 of the buffer still holds
    // the request's), so it is no registration.
    MessageView view;
    if (!Message_Decode(buffer, received, view) || view.type != MSG_REGISTER_REPLY ||
        !view.hasResult)
        return -1;
    return view.result == 1 || view.result == 2 ? view.result : -1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Read(int32_t area, int32_t address, int32_t length,
                                        uint8_t* destination) {
    if (!BlockArguments_Valid(length, destination)) return 0;
    std::uint8_t request[BLOCK_HEAD_BYTES];
    SendToPeer(request,
               Message_BuildRead(request, BlockHeader_FromArguments(area, address, length)));
    std::int32_t result = AwaitReply(ReplyKind::Read, length);
    if (result > 0 && length > 0) std::memcpy(destination, DirectClient.readStore, length);
    return result;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Write(int32_t area, const uint8_t* source, int32_t address,
                                         int32_t length) {
    if (!BlockArguments_Valid(length, source)) return 0;
    std::uint8_t request[MAX_DATAGRAM];
    SendToPeer(request, Message_BuildWrite(
                            request, BlockHeader_FromArguments(area, address, length), source));
    return AwaitReply(ReplyKind::Write, length);
}

} // extern "C"
