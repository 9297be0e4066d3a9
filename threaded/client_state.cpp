#include "client_state.h"

#include <cstring>

namespace tavrix {

constinit ClientState Client{};

void Ring_Clear() {
    for (InboundSlot& slot : Client.ring.slots) {
        slot.payloadLength = 0;
        std::memset(slot.payload, 0, sizeof slot.payload);
    }
    Client.ring.writeCursor = 0;
    Client.ring.readCursor = 0;
}

std::int16_t SendToPeer(const std::uint8_t* bytes, std::int32_t length) {
    platform::LockGuard hold(Client.connectionLock);
    return Endpoint_Send(Client.link.endpoint, bytes, length, Client.link.peer);
}

} // namespace tavrix
