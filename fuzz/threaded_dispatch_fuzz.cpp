// Feeds sequences of datagrams to the threaded build's DispatchDatagram, with
// requests of every kind pending, answered or idle, and interleaved
// Mem_Receive calls. A model of the ring and of the answer rules tells what
// each step must do; the bytes of receiveBuffer behind the datagram are
// poisoned so that a rule reading beyond it is caught.
//
// Input: a setup block, then records. See fuzz_input.h.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_state.h"
#include "fuzz_input.h"
#include "tavrix.h"
#include "view_check.h"

using namespace tavrix;
using namespace tavrix::fuzz;

namespace {

// A span of the input: every datagram and every payload the model holds lies
// in the input itself, so a step copies and allocates nothing of its own.
struct Slice {
    const std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
};

struct RingModel {
    Slice slots[RING_SLOTS];
    int writeCursor = 0;
    int readCursor = 0;
};

// Checked after every step. The slots' lengths are checked where a step
// touches them and all at the end.
void CheckInvariants() {
    Check(Client.ring.writeCursor >= 0 && Client.ring.writeCursor < RING_SLOTS);
    Check(Client.ring.readCursor >= 0 && Client.ring.readCursor < RING_SLOTS);
    Check(Client.registerPending.load() <= PENDING_ANSWERED);
    Check(Client.readPending.load() <= PENDING_ANSWERED);
    Check(Client.writePending.load() <= PENDING_ANSWERED);
}

void CheckSlotMatches(const RingModel& model, int i) {
    const InboundSlot& slot = Client.ring.slots[i];
    const Slice& expected = model.slots[i];
    Check(slot.payloadLength == expected.length);
    if (expected.length > 0)
        Check(std::memcmp(slot.payload, expected.bytes,
                          static_cast<std::size_t>(expected.length)) == 0);
}

// Cursors after every step, and the slots `touched` (or all, for -1).
void CheckRingMatches(const RingModel& model, int touched) {
    Check(Client.ring.writeCursor == model.writeCursor);
    Check(Client.ring.readCursor == model.readCursor);
    if (touched >= 0) {
        CheckSlotMatches(model, touched);
        return;
    }
    for (int i = 0; i < RING_SLOTS; ++i)
        CheckSlotMatches(model, i);
}

// The state one input starts from. The ring's slots are emptied by their
// lengths alone: clearing 20 payloads of 8000 bytes for every input would
// cost more than the input itself, and no rule reads a payload behind its
// length.
void ResetClient(const Setup& setup) {
    Client.registerPending.store(setup.registerPending);
    Client.readPending.store(setup.readPending);
    Client.writePending.store(setup.writePending);
    Client.registerRequest[0] = MSG_REGISTER;
    Client.registerRequest[1] = 0;
    Client.readRequest[0] = MSG_READ;
    std::memcpy(Client.readRequest + 1, setup.readHeader, 7);
    Client.writeRequest[0] = MSG_WRITE;
    std::memcpy(Client.writeRequest + 1, setup.writeHeader, 7);
    Client.registerResult = -7;
    Client.readReplyLength = -7;
    Client.writeStatus = -7;
    for (InboundSlot& slot : Client.ring.slots)
        slot.payloadLength = 0;
    Client.ring.writeCursor = 0;
    Client.ring.readCursor = 0;
}

// What the dispatch rules do with one datagram, applied to the model and the
// expected answer stores; the real dispatch then has to agree.
struct Expected {
    std::uint8_t registerPending, readPending, writePending;
    std::int32_t registerResult, readReplyLength, writeStatus;
    Slice readReplyData;
};

Expected Snapshot() {
    return Expected{Client.registerPending.load(),
                    Client.readPending.load(),
                    Client.writePending.load(),
                    Client.registerResult,
                    Client.readReplyLength,
                    Client.writeStatus,
                    Slice{}};
}

// True when the datagram is taken in (an awaited answer, a pushed message).
bool ApplyRules(const Slice& datagram, Expected& e, RingModel& ring) {
    MessageView view = DecodeChecked(datagram.bytes, datagram.length, 0, true);
    if (view.type == MSG_REGISTER_REPLY) {
        if (view.complete && e.registerPending == PENDING_AWAITING &&
            (view.result == 1 || view.result == 2)) {
            e.registerResult = view.result;
            e.registerPending = PENDING_ANSWERED;
            return true;
        }
    } else if (view.type == MSG_READ_REPLY) {
        if (view.complete && e.readPending == PENDING_AWAITING &&
            std::memcmp(datagram.bytes + 1, Client.readRequest + 1, 7) == 0) {
            e.readReplyLength = view.dataLength;
            e.readReplyData = Slice{view.data, view.dataLength};
            e.readPending = PENDING_ANSWERED;
            return true;
        }
    } else if (view.type == MSG_WRITE_REPLY) {
        if (view.complete && e.writePending == PENDING_AWAITING &&
            std::memcmp(datagram.bytes + 1, Client.writeRequest + 1, 7) == 0) {
            e.writeStatus = view.status;
            e.writePending = PENDING_ANSWERED;
            return true;
        }
    } else if ((view.type == MSG_WRITE || view.type == MSG_DATA) && view.size > 1) {
        // Pushed whole behind the type byte, whatever the layout says.
        ring.slots[ring.writeCursor] = Slice{datagram.bytes + 1, datagram.length - 1};
        ring.writeCursor = (ring.writeCursor + 1) % RING_SLOTS;
        return true;
    }
    return false;
}

void Dispatch(const Slice& datagram, RingModel& ring) {
    int filled = ring.writeCursor;
    Expected e = Snapshot();
    bool taken = ApplyRules(datagram, e, ring);

    // The bytes of receiveBuffer behind the datagram are poisoned: a rule
    // that reads one is caught.
    std::size_t length = static_cast<std::size_t>(datagram.length);
    std::memcpy(Client.receiveBuffer, datagram.bytes, length);
    std::uint8_t* tail = Client.receiveBuffer + length;
    std::size_t tailBytes = sizeof Client.receiveBuffer - length;
    ASAN_POISON_MEMORY_REGION(tail, tailBytes);
    bool dispatched = DispatchDatagram(datagram.length);
    ASAN_UNPOISON_MEMORY_REGION(tail, tailBytes);

    Check(dispatched == taken);

    Check(Client.registerPending.load() == e.registerPending);
    Check(Client.readPending.load() == e.readPending);
    Check(Client.writePending.load() == e.writePending);
    Check(Client.registerResult == e.registerResult);
    Check(Client.readReplyLength == e.readReplyLength);
    Check(Client.writeStatus == e.writeStatus);
    if (e.readReplyData.length > 0)
        Check(std::memcmp(Client.readReplyData, e.readReplyData.bytes,
                          static_cast<std::size_t>(e.readReplyData.length)) == 0);
    CheckRingMatches(ring, filled);
}

// Exactly the documented 7999 bytes, on the heap, so an overrun is caught;
// made once.
std::uint8_t* Destination() {
    static std::uint8_t* const destination = new std::uint8_t[MAX_RECEIVE_BYTES];
    return destination;
}

void Receive(RingModel& ring) {
    std::uint8_t* destination = Destination();
    int taken = ring.readCursor;
    // Every byte behind the count the model expects is poisoned, so a take
    // that writes one more is caught where it writes.
    std::size_t expected = static_cast<std::size_t>(ring.slots[taken].length);
    ASAN_POISON_MEMORY_REGION(destination + expected, MAX_RECEIVE_BYTES - expected);
    std::int32_t got = Mem_Receive(destination);
    ASAN_UNPOISON_MEMORY_REGION(destination + expected, MAX_RECEIVE_BYTES - expected);
    Slice& slot = ring.slots[taken];
    Check(got == slot.length);
    if (got > 0) {
        Check(std::memcmp(destination, slot.bytes, expected) == 0);
        slot = Slice{};
        ring.readCursor = (ring.readCursor + 1) % RING_SLOTS;
    }
    CheckRingMatches(ring, taken);
}

// A caller of the kind takes its answer or gives up, or claims the kind anew.
void Caller(const Record& record) {
    std::atomic<std::uint8_t>* pending[3] = {&Client.registerPending, &Client.readPending,
                                             &Client.writePending};
    std::uint8_t kind = record.argument % 3;
    if (record.argument / 3 % 2 == 0) {
        pending[kind]->store(PENDING_IDLE);
    } else if (pending[kind]->load() == PENDING_IDLE) {
        std::uint8_t* request = kind == 0   ? Client.registerRequest
                                : kind == 1 ? Client.readRequest
                                            : Client.writeRequest;
        std::size_t header = kind == 0 ? 1 : 7;
        for (std::size_t i = 0; i < header && i < record.length; ++i)
            request[1 + i] = record.bytes[i];
        pending[kind]->store(PENDING_AWAITING);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    Setup setup = input.ReadSetup();
    ResetClient(setup);
    RingModel ring;
    Record record;
    while (input.ReadRecord(record)) {
        switch (record.op) {
        case Op::Datagram:
            if (record.length > 0)
                Dispatch(Slice{record.bytes, static_cast<std::int32_t>(record.length)}, ring);
            break;
        case Op::Receive:
            Receive(ring);
            break;
        case Op::Caller:
            Caller(record);
            break;
        }
        CheckInvariants();
    }
    CheckRingMatches(ring, -1);
    return 0;
}
