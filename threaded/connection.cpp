// Mem_Connect, Mem_Close, Mem_TransData and Mem_Receive of the threaded build.
#include "client_state.h"
#include "entry_guard.h"
#include "tavrix.h"
#include "unpinning_entry.h"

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
    platform::ModulePin strandedPin = 0; // the hold a failed connect or a fork left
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

// A connect that fails keeps its pin as the library's hold on itself, as a
// connection holds it, until Mem_Close (called with connectionLock held).
// Released here it could be the last reference, when the host has unloaded
// the library or does so meanwhile, and this call could not end in the
// release as Mem_Close does: it returns a result (unpinning_entry.h).
std::int32_t Connect_Failed(SparePins& spare) {
    Client.strandedPin = spare.connectPin;
    spare.connectPin = 0;
    return -1;
}

} // namespace

extern "C" {

// Mem_Close's work, done holding a pin of its own, which it returns for the
// entry to release as the close returns (unpinning_entry.h).
platform::ModulePin Close_HoldingPin();

TAVRIX_API int32_t TAVRIX_CALL Mem_Connect(const char* address, int32_t peerPort,
                                           int32_t localPort) {
    EntryGuard entry;
    // Declared before the lock guard, so released after it has let go.
    SparePins spare{.connectPin = platform::Module_Pin()};
    Endpoint_TakeReference(); // the new endpoint's, before the lock as the pin
    platform::LockGuard hold(Client.connectionLock);
    StopReceiver_Into(spare);
    CloseEndpoint(spare);

    Client.link.endpoint =
        Endpoint_OpenSocket(Port_FromArgument(localPort), SOCKET_BUFFER_BYTES, SOCKET_BUFFER_BYTES);
    if (Client.link.endpoint == ENDPOINT_FAILED) return Connect_Failed(spare);
    Client.link.peer.port = Port_FromArgument(peerPort);
    PeerAddress_Parse(address, Client.link.peer);
    {
        platform::LockGuard ring(Client.ringLock);
        Ring_Clear();
    }
    return StartReceiver(spare.connectPin) ? 1 : Connect_Failed(spare);
}

platform::ModulePin Close_HoldingPin() {
    EntryGuard entry;
    platform::ModulePin own = platform::Module_Pin();
    {
        SparePins spare{}; // released after the lock, as above
        platform::LockGuard hold(Client.connectionLock);
        StopReceiver_Into(spare);
        Client.link.peer = PeerAddress{};
        CloseEndpoint(spare);
    }
    return own;
}

TAVRIX_API TAVRIX_UNPINNING_ENTRY void TAVRIX_CALL Mem_Close(void) {
    TAVRIX_UNPINNING_BODY(Close_HoldingPin);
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
