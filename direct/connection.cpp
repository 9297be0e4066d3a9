// Mem_Connect, Mem_TransData and Mem_Receive of the direct build: the calls
// that need no answer from the peer.
#include "direct_client_state.h"
#include "platform.h"
#include "tavrix_direct.h"

#include <cstring>

using namespace tavrix;

namespace {

// This build's endpoint keeps the system's socket buffer sizes.
constexpr std::int32_t SYSTEM_BUFFER_SIZES = 0;

// A datagram shorter than this carries nothing for the host, whatever its type.
constexpr std::int32_t MIN_PUSHED_BYTES = 4;

std::uint16_t Low16(std::int32_t value) {
    return static_cast<std::uint16_t>(value);
}

// The count of data bytes a length field may deliver: never more than the
// datagram holds behind its head.
std::int32_t PresentBytes(std::int32_t lengthField, std::int32_t datagramLength,
                          std::int32_t headBytes) {
    std::int32_t present = datagramLength - headBytes;
    return lengthField < present ? lengthField : present;
}

// The host unloads the library: its endpoint goes with it, so that a copy
// loaded again can bind the same port.
void CloseAtUnload() {
    Endpoint_CloseAtUnload(DirectClient.link.endpoint);
    DirectClient.link.endpoint = ENDPOINT_NONE;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort) {
    platform::Module_OnUnload(CloseAtUnload);
    LinkState& link = DirectClient.link;
    bool keepEndpoint =
        Endpoint_IsOpen(link.endpoint) && DirectClient.localPort == Low16(localPort);
    if (!keepEndpoint) {
        Endpoint_Close(link.endpoint); // also pairs the -1 of a failed open
        link.endpoint = Endpoint_Open(Low16(localPort), SYSTEM_BUFFER_SIZES);
        if (link.endpoint == ENDPOINT_FAILED) return -1;
    }
    link.peer.port = Low16(peerPort);
    DirectClient.localPort = Low16(localPort);
    PeerAddress_Parse(address, link.peer);
    return 1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length) {
    if (length < 0 || length > MAX_DATA_PAYLOAD || (data == nullptr && length > 0)) return 0;
    std::uint8_t message[MAX_DATAGRAM] = {};
    std::int32_t size = Message_BuildData(message, data, static_cast<std::uint16_t>(length));
    return Endpoint_Send(DirectClient.link.endpoint, message, size, DirectClient.link.peer) < 0 ? -1
                                                                                                : 1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Receive(uint8_t* area, uint32_t* address, uint8_t* destination) {
    if (area == nullptr || address == nullptr || destination == nullptr) return 0;
    std::uint8_t datagram[MAX_DATAGRAM];
    std::int32_t received = Endpoint_Receive(DirectClient.link.endpoint, datagram, MAX_DATAGRAM,
                                             DirectClient.link.peer);
    if (received < MIN_PUSHED_BYTES) return 0;

    std::int32_t count = 0;
    if (datagram[0] == MSG_WRITE) {
        if (received < BLOCK_HEAD_BYTES) return 0;
        BlockHeader header = BlockHeader_Read(datagram);
        count = PresentBytes(header.length, received, BLOCK_HEAD_BYTES);
        *area = header.area;
        *address = header.address;
        std::memcpy(destination, datagram + BLOCK_HEAD_BYTES, count);
    } else if (datagram[0] == MSG_DATA) {
        count = PresentBytes(Wire_Read16(datagram + OFFSET_DATA_LENGTH), received, DATA_HEAD_BYTES);
        *area = 0;
        *address = 0;
        std::memcpy(destination, datagram + DATA_HEAD_BYTES, count);
    }
    return count;
}

} // extern "C"
