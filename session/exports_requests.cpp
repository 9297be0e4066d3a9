// Tavrix_Register, Tavrix_Read, Tavrix_Write and Tavrix_Send.
#include "blocking_request.h"
#include "call_arguments.h"
#include "entry_guard.h"
#include "tavrix_session.h"

using namespace tavrix;

namespace {

// How long Tavrix_Send waits for room in the socket's send buffer at most.
constexpr std::int32_t DATA_ROOM_MS = 100;

} // namespace

extern "C" {

// The message lives in this frame, which works because Request_Run returns only when it has
// finished sending and waiting. A successful result is the server's 1 or 2, the only values
// dispatch lets through.
TAVRIX_API int32_t TAVRIX_CALL Tavrix_Register(int32_t handle, int32_t registration,
                                               int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!Byte_Valid(registration) || timeLimitMs < 0) return TAVRIX_BAD_ARGUMENT;
    std::uint8_t message[REGISTER_BYTES];
    std::int32_t size = Message_BuildRegister(message, static_cast<std::uint8_t>(registration));
    Request request{SlotKind::Register, BlockHeader{}, message, size, nullptr, timeLimitMs};
    return Request_Run(*session.get(), request);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Read(int32_t handle, int32_t area, uint32_t address,
                                           int32_t length, void* destination, int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!BlockCall_Valid(area, length, destination, timeLimitMs)) return TAVRIX_BAD_ARGUMENT;
    BlockHeader header = BlockHeader_Of(area, address, length);
    std::uint8_t message[BLOCK_HEAD_BYTES];
    std::int32_t size = Message_BuildRead(message, header);
    Request request{SlotKind::Read, header, message, size, static_cast<std::uint8_t*>(destination),
                    timeLimitMs};
    return Request_Run(*session.get(), request);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Write(int32_t handle, int32_t area, uint32_t address,
                                            int32_t length, const void* source,
                                            int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!BlockCall_Valid(area, length, source, timeLimitMs)) return TAVRIX_BAD_ARGUMENT;
    BlockHeader header = BlockHeader_Of(area, address, length);
    std::uint8_t message[MAX_DATAGRAM];
    std::int32_t size =
        Message_BuildWrite(message, header, static_cast<const std::uint8_t*>(source));
    Request request{SlotKind::Write, header, message, size, nullptr, timeLimitMs};
    return Request_Run(*session.get(), request);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Send(int32_t handle, const void* data, int32_t length) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!DataArguments_Valid(length, data, MAX_DATA_PAYLOAD)) return TAVRIX_BAD_ARGUMENT;
    std::uint8_t message[MAX_DATAGRAM];
    std::int32_t size = Message_BuildData(message, static_cast<const std::uint8_t*>(data),
                                          static_cast<std::uint16_t>(length));
    // A refusal of the moment waits for room, at most DATA_ROOM_MS (or the
    // session's wait per send, when shorter); a close ends the wait.
    std::int32_t roomMs =
        session->options.waitMs < DATA_ROOM_MS ? session->options.waitMs : DATA_ROOM_MS;
    std::int32_t sent = platform::Socket_SendToWithin(session->socket, message, size, session->peer,
                                                      roomMs, &session->closing);
    if (sent == size) return TAVRIX_OK;
    return session->closing.load() ? TAVRIX_CLOSED : TAVRIX_SOCKET_FAILED;
}

} // extern "C"
