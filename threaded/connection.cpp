// Mem_Connect, Mem_Close, Mem_TransData and Mem_Receive of the threaded build.
#include "client_state.h"
#include "tavrix.h"

#include <cstring>

using namespace tavrix;

namespace {

// Module pins and sockets-library references that a call releases once it
// holds no lock: the loader takes a lock of its own (the sockets library
// calls into it as it starts and cleans up) and may be running a module's
// constructor that waits in Mem_Connect for connectionLock. The references
// go first, while the pins still hold this code in place.
struct SparePins {
    platform::ModulePin connectPin = 0;  // Mem_Connect's, unless the new receiver took it
    platform::ModulePin receiverPin = 0; // the stopped receiver's
    platform::ModulePin strandedPin = 0; // a receiver's left behind in a child of fork
    std::int32_t socketsReferences = 0;  // of the closed endpoint
    ~SparePins() {
        for (; socketsReferences > 0; --socketsReferences)
            Endpoint_ReleaseReference();
        platform::Module_Unpin(connectPin);
        platform::Module_Unpin(receiverPin);
        platform::Module_Unpin(strandedPin);
    }
};

// Closes the socket of the endpoint (called with connectionLock held); its
// reference goes with `spare`.
void CloseEndpoint(SparePins& spare) {
    if (Endpoint_CloseSocket(Client.link.endpoint)) ++spare.socketsReferences;
    Client.link.endpoint = ENDPOINT_NONE;
}

// Ends the receiver (called with connectionLock held) and keeps the pins to
// release.
void StopReceiver_Into(SparePins& spare) {
    spare.receiverPin = StopReceiver();
    spare.strandedPin = Client.strandedPin;
    Client.strandedPin = 0;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort) {
    ForkHandlers_Install();
    platform::CancellationGuard noCancellation;
    // Declared before the lock guard, so released after it has let go.
    SparePins spare{.connectPin = platform::Module_Pin()};
    Endpoint_TakeReference(); // the new endpoint's, before the lock as the pin
    platform::LockGuard hold(Client.connectionLock);
    StopReceiver_Into(spare);
    CloseEndpoint(spare);

    Client.link.endpoint = Endpoint_OpenSocket(Port_FromArgument(localPort), SOCKET_BUFFER_BYTES);
    if (Client.link.endpoint == ENDPOINT_FAILED) return -1;
    Client.link.peer.port = Port_FromArgument(peerPort);
    PeerAddress_Parse(address, Client.link.peer);
    {
        platform::LockGuard ring(Client.ringLock);
        Ring_Clear();
    }
    return StartReceiver(spare.connectPin) ? 1 : -1;
}

TAVRIX_API void TAVRIX_CALL Mem_Close(void) {
    ForkHandlers_Install();
    platform::CancellationGuard noCancellation;
    SparePins spare{}; // released after the lock, as above
    platform::LockGuard hold(Client.connectionLock);
    StopReceiver_Into(spare);
    Client.link.peer = PeerAddress{};
    CloseEndpoint(spare);
}

TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length) {
    ForkHandlers_Install();
    platform::CancellationGuard noCancellation;
    if (!DataArguments_Valid(length, data, MAX_TRANS_DATA)) return 0;
    std::uint8_t message[MAX_DATAGRAM];
    std::int32_t size = Message_BuildData(message, data, static_cast<std::uint16_t>(length));
    if (SendToPeer(message, size) >= 0) return 1;
    return SendToPeer(message, size) >= 0 ? 1 : -1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Receive(uint8_t* destination) {
    ForkHandlers_Install();
    if (destination == nullptr) return 0;
    platform::LockGuard hold(Client.ringLock);
    InboundRing& ring = Client.ring;
    InboundSlot& slot = ring.slots[ring.readCursor];
    std::int32_t length = slot.payloadLength;
    if (length == 0) return 0;
    std::memcpy(destination, slot.payload, length);
    slot.payloadLength = 0;
    ring.readCursor = ring.readCursor + 1 == RING_SLOTS ? 0 : ring.readCursor + 1;
    return length;
}

} // extern "C"
