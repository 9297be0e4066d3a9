// Mem_Connect, Mem_Close, Mem_TransData and Mem_Receive of the threaded build.
#include "client_state.h"
#include "entry_guard.h"
#include "tavrix.h"

using namespace tavrix;

namespace {

// Module pins and sockets-library references that a call releases once it
// holds no lock: the loader takes a lock of its own (the sockets library
// calls into it as it starts and cleans up) and may be running a module's
// constructor that waits in Mem_Connect for connectionLock. The references
// go first, while the pins still hold this code in place.
struct SparePins {
    platform::ModulePin pins[3];
    std::int32_t references;
    ~SparePins() {
        for (; references > 0; --references)
            Endpoint_ReleaseReference();
        for (platform::ModulePin pin : pins)
            platform::Module_Unpin(pin);
    }
};

// Closes the socket of the endpoint (called with connectionLock held); its
// reference goes with `spare`.
void CloseEndpoint(SparePins& spare) {
    if (Endpoint_CloseSocket(Client.link.endpoint)) ++spare.references;
    Client.link.endpoint = ENDPOINT_NONE;
}

// Ends the receiver (called with connectionLock held) and keeps the pins to
// release.
void StopReceiver_Into(SparePins& spare) {
    spare.pins[1] = StopReceiver();
    spare.pins[2] = Client.strandedPin;
    Client.strandedPin = 0;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort) {
    EntryGuard entry;
    // Declared before the lock guard, so released after it has let go.
    SparePins spare{{platform::Module_Pin(), 0, 0}, 0};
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
    return StartReceiver(spare.pins[0]) ? 1 : -1;
}

TAVRIX_API void TAVRIX_CALL Mem_Close(void) {
    EntryGuard entry;
    SparePins spare{{0, 0, 0}, 0}; // released after the lock, as above
    platform::LockGuard hold(Client.connectionLock);
    StopReceiver_Into(spare);
    Client.link.peer = PeerAddress{};
    CloseEndpoint(spare);
}

TAVRIX_API int32_t TAVRIX_CALL Mem_TransData(const uint8_t* data, int32_t length) {
    EntryGuard entry;
    if (!DataArguments_Valid(length, data, MAX_TRANS_DATA)) return 0;
    std::uint8_t message[MAX_DATAGRAM];
    std::int32_t size = Message_BuildData(message, data, static_cast<std::uint16_t>(length));
    if (SendToPeer(message, size) >= 0) return 1;
    return SendToPeer(message, size) >= 0 ? 1 : -1;
}

TAVRIX_API int32_t TAVRIX_CALL Mem_Receive(uint8_t* destination) {
    ForkReadyEntry entry; // a lock and a copy: no cancellation point
    if (destination == nullptr) return 0;
    platform::LockGuard hold(Client.ringLock);
    return Ring_Take(destination);
}

} // extern "C"
