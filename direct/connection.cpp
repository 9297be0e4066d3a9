// Mem_Connect, Mem_TransData and Mem_Receive of the direct build: the calls
// that need no answer from the peer.
#include "decode.h"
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
        Endpoint_IsOpen(link.endpoint) && DirectClient.localPort == Port_FromArgument(localPort);
    if (!keepEndpoint) {
        Endpoint_Close(link.endpoint); // also pairs the -1 of a failed open
        link.endpoint = Endpoint_Open(Port_FromArgument(localPort), SYSTEM_BUFFER_SIZES);
        if (link.endpoint == ENDPOINT_FAILED) return -1;
    }
    link.peer.port = Port_FromArgument(peerPort);
    DirectClient.localPort = Port_FromArgument(localPort);
    PeerAddress_Parse(address, link.peer);
    return 1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length) {
    if (!DataArguments_Valid(length, data, MAX_DATA_PAYLOAD)) return 0;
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

    // A length field delivers no more than the datagram holds behind its head.
    MessageView view;
    Message_Decode(datagram, received, view);
    if (view.type == MSG_WRITE) {
        if (!view.hasHeader) return 0;
        *area = view.header.area;
        *address = view.header.address;
    } else if (view.type == MSG_DATA) {
        *area = 0;
        *address = 0;
    } else {
        return 0;
    }
    std::memcpy(destination, view.data, view.dataPresent);
    return view.dataPresent;
}

} // extern "C"
