// The receiver thread: takes in at most one datagram from the peer per pass,
// hands answers to the waiting request and pushed messages to the ring,
// pauses 1 ms.
#include "client_state.h"
#include "decode.h"

#include <cstring>

namespace tavrix {
namespace {

std::int32_t NextSlot(std::int32_t cursor) {
    return cursor + 1 == RING_SLOTS ? 0 : cursor + 1;
}

bool EchoesHeader(const MessageView& answer, const std::uint8_t* request) {
    return answer.header == BlockHeader_Read(request);
}

// Rules 1 to 3: an answer is taken only while its kind awaits it, only when
// the datagram holds every byte its layout names, and for reads and writes
// only when it echoes the request's whole BlockHeader. Returns true when the
// datagram was an answer type (taken or dropped).
bool Dispatch_Answer(const MessageView& view) {
    if (view.type != MSG_REGISTER_REPLY && view.type != MSG_READ_REPLY &&
        view.type != MSG_WRITE_REPLY)
        return false;
    if (!view.complete) return true;

    platform::LockGuard hold(Client.answerLock);
    if (view.type == MSG_REGISTER_REPLY) {
        if (Client.registerPending.load() != PENDING_AWAITING ||
            (view.result != 1 && view.result != 2))
            return true;
        Client.registerResult = view.result;
        Client.registerPending.store(PENDING_ANSWERED, std::memory_order_release);
    } else if (view.type == MSG_READ_REPLY) {
        if (Client.readPending.load() != PENDING_AWAITING ||
            !EchoesHeader(view, Client.readRequest))
            return true;
        std::memcpy(Client.readReplyData, view.data, view.dataLength);
        Client.readReplyLength = view.dataLength;
        Client.readPending.store(PENDING_ANSWERED, std::memory_order_release);
    } else {
        if (Client.writePending.load() != PENDING_AWAITING ||
            !EchoesHeader(view, Client.writeRequest))
            return true;
        Client.writeStatus = view.status;
        Client.writePending.store(PENDING_ANSWERED, std::memory_order_release);
    }
    return true;
}

// Rule 4: a pushed message goes into the slot at writeCursor, taken or not, so
// more than RING_SLOTS messages between takes overwrite the oldest.
void Ring_Put(const std::uint8_t* payload, std::int32_t length) {
    platform::LockGuard hold(Client.ringLock);
    InboundSlot& slot = Client.ring.slots[Client.ring.writeCursor];
    std::memcpy(slot.payload, payload, length);
    slot.payloadLength = length;
    Client.ring.writeCursor = NextSlot(Client.ring.writeCursor);
}

// One pass: refused datagrams do not end it, so that datagrams from other
// addresses cannot crowd out the peer's, one per pass, behind them. The bound
// keeps a flood (or a receive that fails at every call) to a small share of
// the thread's time.
void Receiver_Pass() {
    for (std::int32_t tries = 0; tries < RECEIVE_TRIES_PER_PASS; ++tries) {
        ReceiveOutcome outcome;
        std::int16_t length = Endpoint_Receive(Client.link.endpoint, Client.receiveBuffer,
                                               MAX_DATAGRAM, Client.link.peer, &outcome);
        if (outcome == ReceiveOutcome::Delivered) {
            DispatchDatagram(length);
            return;
        }
        if (outcome == ReceiveOutcome::NothingWaiting) return;
    }
}

void ReceiverThread() {
    // Restored before the thread ends: on Windows that hands its timer-table
    // entry back; the entry keeps its timer for the next thread.
    std::int64_t precision = platform::Pause_TightenPrecision();
    while (!Client.stopRequested.load(std::memory_order_acquire)) {
        Receiver_Pass();
        platform::Pause_OneMillisecond();
    }
    platform::Pause_RestorePrecision(precision);
}

} // namespace

void DispatchDatagram(std::int32_t length) {
    const std::uint8_t* datagram = Client.receiveBuffer;
    MessageView view;
    if (!Message_Decode(datagram, length, view)) return;
    if (Dispatch_Answer(view)) return;
    // A pushed message goes whole behind its type byte, whatever its layout
    // says. A type byte alone would fill a slot that reads as empty and stall
    // the ring behind it: it carries nothing, so it is dropped.
    if ((view.type == MSG_WRITE || view.type == MSG_DATA) && length > 1)
        Ring_Put(datagram + 1, length - 1);
}

bool StartReceiver(platform::ModulePin& pin) {
    Client.stopRequested.store(false);
    Client.receiver = platform::Thread_Start(ReceiverThread, pin);
    return Client.receiver != 0;
}

platform::ModulePin StopReceiver() {
    if (Client.receiver == 0) return 0;
    Client.stopRequested.store(true, std::memory_order_release);
    platform::ModulePin pin = platform::Thread_Join(Client.receiver);
    Client.receiver = 0;
    Client.stopRequested.store(false);
    return pin;
}

} // namespace tavrix
