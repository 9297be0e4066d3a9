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

using namespace tavrix;
using namespace tavrix::fuzz;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct RingModel {
    Bytes slots[RING_SLOTS];
    int writeCursor = 0;
    int readCursor = 0;
};

void CheckInvariants() {
    Check(Client.ring.writeCursor >= 0 && Client.ring.writeCursor < RING_SLOTS);
    Check(Client.ring.readCursor >= 0 && Client.ring.readCursor < RING_SLOTS);
    for (const InboundSlot& slot : Client.ring.slots)
        Check(slot.payloadLength >= 0 && slot.payloadLength <= MAX_PAYLOAD);
    Check(Client.registerPending.load() <= PENDING_ANSWERED);
    Check(Client.readPending.load() <= PENDING_ANSWERED);
    Check(Client.writePending.load() <= PENDING_ANSWERED);
}

void CheckSlotMatches(const RingModel& model, int i) {
    const InboundSlot& slot = Client.ring.slots[i];
    const Bytes& expected = model.slots[i];
    Check(slot.payloadLength == static_cast<std::int32_t>(expected.size()));
    if (!expected.empty()) Check(std::memcmp(slot.payload, expected.data(), expected.size()) == 0);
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
    Ring_Clear();
}

// What the dispatch rules do with one datagram, applied to the model and the
// expected answer stores; the real dispatch then has to agree.
struct Expected {
    std::uint8_t registerPending, readPending, writePending;
    std::int32_t registerResult, readReplyLength, writeStatus;
    Bytes readReplyData;
};

Expected Snapshot() {
    return Expected{Client.registerPending.load(),
                    Client.readPending.load(),
                    Client.writePending.load(),
                    Client.registerResult,
                    Client.readReplyLength,
                    Client.writeStatus,
                    Bytes()};
}

void ApplyRules(const Bytes& datagram, Expected& e, RingModel& ring) {
    std::size_t n = datagram.size();
    std::uint8_t type = datagram[0];
    if (type == MSG_REGISTER_REPLY) {
        if (n >= 2 && e.registerPending == PENDING_AWAITING &&
            (datagram[1] == 1 || datagram[1] == 2)) {
            e.registerResult = datagram[1];
            e.registerPending = PENDING_ANSWERED;
        }
    } else if (type == MSG_READ_REPLY) {
        if (n >= 8 && e.readPending == PENDING_AWAITING &&
            std::memcmp(datagram.data() + 1, Client.readRequest + 1, 7) == 0) {
            std::size_t length = Wire_Read16(datagram.data() + 6);
            if (n >= 8 + length) {
                e.readReplyLength = static_cast<std::int32_t>(length);
                e.readReplyData.assign(datagram.begin() + 8, datagram.begin() + 8 + length);
                e.readPending = PENDING_ANSWERED;
            }
        }
    } else if (type == MSG_WRITE_REPLY) {
        if (n >= 9 && e.writePending == PENDING_AWAITING &&
            std::memcmp(datagram.data() + 1, Client.writeRequest + 1, 7) == 0) {
            e.writeStatus = datagram[8];
            e.writePending = PENDING_ANSWERED;
        }
    } else if ((type == MSG_WRITE || type == MSG_DATA) && n > 1) {
        ring.slots[ring.writeCursor].assign(datagram.begin() + 1, datagram.end());
        ring.writeCursor = (ring.writeCursor + 1) % RING_SLOTS;
    }
}

void Dispatch(const Bytes& datagram, RingModel& ring) {
    int filled = ring.writeCursor;
    Expected e = Snapshot();
    ApplyRules(datagram, e, ring);

    std::memcpy(Client.receiveBuffer, datagram.data(), datagram.size());
    std::uint8_t* tail = Client.receiveBuffer + datagram.size();
    std::size_t tailBytes = sizeof Client.receiveBuffer - datagram.size();
    std::memset(tail, 0xA5, tailBytes); // stale bytes that no rule may read
    ASAN_POISON_MEMORY_REGION(tail, tailBytes);
    DispatchDatagram(static_cast<std::int32_t>(datagram.size()));
    ASAN_UNPOISON_MEMORY_REGION(tail, tailBytes);

    Check(Client.registerPending.load() == e.registerPending);
    Check(Client.readPending.load() == e.readPending);
    Check(Client.writePending.load() == e.writePending);
    Check(Client.registerResult == e.registerResult);
    Check(Client.readReplyLength == e.readReplyLength);
    Check(Client.writeStatus == e.writeStatus);
    if (!e.readReplyData.empty())
        Check(std::memcmp(Client.readReplyData, e.readReplyData.data(), e.readReplyData.size()) ==
              0);
    CheckRingMatches(ring, filled);
}

void Receive(RingModel& ring) {
    // Exactly the documented 7999 bytes, on the heap, so an overrun is caught;
    // bytes behind the count delivered must stay as they were.
    static const Bytes untouched(MAX_PAYLOAD, 0x5A);
    Bytes destination = untouched;
    int taken = ring.readCursor;
    std::int32_t got = Mem_Receive(destination.data());
    Bytes& slot = ring.slots[taken];
    Check(got == static_cast<std::int32_t>(slot.size()));
    if (got > 0) {
        Check(std::memcmp(destination.data(), slot.data(), slot.size()) == 0);
        slot.clear();
        ring.readCursor = (ring.readCursor + 1) % RING_SLOTS;
    }
    Check(std::memcmp(destination.data() + got, untouched.data(), untouched.size() - got) == 0);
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
        for (std::size_t i = 0; i < header && i < record.bytes.size(); ++i)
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
            if (!record.bytes.empty()) Dispatch(record.bytes, ring);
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
