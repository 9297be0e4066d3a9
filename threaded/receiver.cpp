// The receiver thread: takes in at most one datagram from the peer per pass,
// hands answers to the waiting request and pushed messages to the ring,
// pauses 1 ms.
#include "client_state.h"
#include "decode.h"

#include <cstring>

namespace tavrix {
namespace {

bool EchoesHeader(const MessageView& answer, const std::uint8_t* request) {
    return answer.header == BlockHeader_Read(request);
}

bool IsAnswerType(std::uint8_t type) {
    return type == MSG_REGISTER_REPLY || type == MSG_READ_REPLY || type == MSG_WRITE_REPLY;
}

// Rules 1 to 3 for a datagram of an answer type: it is taken only while its
// kind awaits it, only when it holds every byte its layout names, and for
// reads and writes only when it echoes the request's whole BlockHeader.
// Returns true when it was taken.
bool Answer_Take(const MessageView& view) {
    if (!view.complete) return false;

    platform::LockGuard hold(Client.answerLock);
    if (view.type == MSG_REGISTER_REPLY) {
        if (Client.registerPending.load() != PENDING_AWAITING ||
            (view.result != 1 && view.result != 2))
            return false;
        Client.registerResult = view.result;
        Client.registerPending.store(PENDING_ANSWERED, std::memory_order_release);
    } else if (view.type == MSG_READ_REPLY) {
        if (Client.readPending.load() != PENDING_AWAITING ||
            !EchoesHeader(view, Client.readRequest))
            return false;
        std::memcpy(Client.readReplyData, view.data, view.dataLength);
        Client.readReplyLength = view.dataLength;
        Client.readPending.store(PENDING_ANSWERED, std::memory_order_release);
    } else {
        if (Client.writePending.load() != PENDING_AWAITING ||
            !EchoesHeader(view, Client.writeRequest))
            return false;
        Client.writeStatus = view.status;
        Client.writePending.store(PENDING_ANSWERED, std::memory_order_release);
    }
    return true;
}

// One pass: datagrams that are refused or dropped do not end it, so that
// neither datagrams from other addresses nor the peer's own that carry
// nothing can crowd out an answer, one per pass, behind them. The bound
// keeps a flood (or a receive that fails at every call) to a small share of
// the thread's time.
void Receiver_Pass() {
    for (std::int32_t tries = 0; tries < RECEIVE_TRIES_PER_PASS; ++tries) {
        ReceiveOutcome outcome;
        std::int16_t length = Endpoint_Receive(Client.link.endpoint, Client.receiveBuffer,
                                               MAX_DATAGRAM, Client.link.peer, &outcome);
        if (outcome == ReceiveOutcome::NothingWaiting) return;
        if (outcome == ReceiveOutcome::Delivered && DispatchDatagram(length)) return;
    }
}

void ReceiverThread(void*) {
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

bool DispatchDatagram(std::int32_t length) {
    const std::uint8_t* datagram = Client.receiveBuffer;
    MessageView view;
    if (!Message_Decode(datagram, length, view)) return false;
    if (IsAnswerType(view.type)) return Answer_Take(view);
    // Rule 4: a pushed message goes whole behind its type byte, whatever its
    // layout says. A type byte alone would fill a slot that reads as empty and
    // stall the ring behind it: it carries nothing, so it is dropped.
    if ((view.type != MSG_WRITE && view.type != MSG_DATA) || length == 1) return false;
    platform::LockGuard hold(Client.ringLock);
    Ring_Put(datagram + 1, length - 1);
    return true;
}

bool StartReceiver(platform::ModulePin& pin) {
    Client.stopRequested.store(false);
    return platform::GuestThread_Start(Client.receiver, ReceiverThread, nullptr, pin);
}

platform::ModulePin StopReceiver() {
    if (Client.receiver.handle == 0) return 0;
    Client.stopRequested.store(true, std::memory_order_release);
    platform::ModulePin pin = platform::GuestThread_Join(Client.receiver);
    Client.stopRequested.store(false);
    return pin;
}

} // namespace tavrix
