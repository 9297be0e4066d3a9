// Feeds sequences of datagrams to a session's Dispatch_Datagram, with
// requests of every kind claimed, queued, awaiting or answered in its slots,
// and pushed messages taken between them. A model of the slots and the queue
// tells what each step must do; every read's destination is exactly its
// length on the heap, and the bytes behind each datagram are poisoned, so a
// write or read out of bounds is caught.
//
// Input: a setup of 4 bytes (queue depth 1 + b % 8, drop policy b & 1,
// queue bytes 7997 + 16-bit value), then records, each an op byte
// (op = b % 4, argument = b / 4):
//   0 datagram: 1 source byte (bit 0 another address, bit 1 another port),
//     16-bit little-endian length, that many bytes
//   1 request: kind = argument % 3 (registration, read, write), 7 header bytes
//   2 end the request of slot argument % 16
//   3 take the oldest pushed message
// Missing bytes read as zero; a length is cut to what is left and to 8000.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "dispatch.h"
#include "request_slots.h"
#include "session_record.h"
#include "view_check.h"

using namespace tavrix;
using namespace tavrix::fuzz;

namespace {

constexpr std::uint8_t SERVER[4] = {127, 0, 0, 1};
constexpr std::uint16_t SERVER_PORT = 4000;

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Next16() {
        std::uint16_t low = Next();
        return static_cast<std::uint16_t>(low | Next() << 8);
    }
    const std::uint8_t* Take(std::size_t& length) {
        if (length > size_ - at_) length = size_ - at_;
        const std::uint8_t* bytes = data_ + at_;
        at_ += length;
        return bytes;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct PushedModel {
    std::int32_t kind, area;
    std::uint32_t address;
    std::vector<std::uint8_t> payload;
};

struct Model {
    std::vector<std::uint8_t> destinations[SESSION_SLOTS]; // a read's, exactly its length
    std::deque<PushedModel> queue;
    std::int32_t queuedBytes = 0;
    std::int32_t droppedSinceTaken = 0;
    std::int32_t dropped = 0, refused = 0, unmatched = 0;
};

// The awaiting slot an answer must go to, from the rules: the one request of
// its kind that it echoes (any registration; a read or write of the same
// block). Confusable requests take turns, so there is never a second.
std::int32_t ExpectedSlot(const Session& session, SlotKind kind, const BlockHeader& header) {
    std::int32_t found = NO_SLOT;
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        const RequestSlot& slot = session.slots[i];
        bool echoes = slot.state == SlotState::Awaiting && slot.kind == kind &&
                      (kind == SlotKind::Register || slot.header == header);
        if (!echoes) continue;
        Check(found == NO_SLOT);
        found = i;
    }
    return found;
}

// The session clock of the run: each ended request moves it on.
std::int64_t fuzzNowUs = 1000000;

void Push(Session& session, Model& model, PushedModel pushed) {
    auto length = static_cast<std::int32_t>(pushed.payload.size());
    auto fits = [&] {
        return static_cast<std::int32_t>(model.queue.size()) < session.queue.depth &&
               model.queuedBytes + length <= session.queue.capacity;
    };
    while (!fits()) {
        if (session.queue.dropNewest || model.queue.empty()) {
            ++model.dropped;
            ++model.droppedSinceTaken;
            return;
        }
        model.queuedBytes -= static_cast<std::int32_t>(model.queue.front().payload.size());
        model.queue.pop_front();
        ++model.dropped;
        ++model.droppedSinceTaken;
    }
    model.queuedBytes += length;
    model.queue.push_back(std::move(pushed));
}

// What the rules do with one datagram, on the model; the slot it answers.
std::int32_t ApplyRules(Session& session, Model& model, const std::uint8_t* bytes,
                        std::int32_t length, bool fromServer) {
    MessageView view{};
    if (length > 0) view = DecodeChecked(bytes, length, 0, true);
    if (length <= 0 || !fromServer) {
        ++model.refused;
        return NO_SLOT;
    }
    bool answer = view.complete &&
                  (view.type == MSG_READ_REPLY || view.type == MSG_WRITE_REPLY ||
                   (view.type == MSG_REGISTER_REPLY && (view.result == 1 || view.result == 2)));
    if (answer) {
        SlotKind kind = view.type == MSG_READ_REPLY    ? SlotKind::Read
                        : view.type == MSG_WRITE_REPLY ? SlotKind::Write
                                                       : SlotKind::Register;
        std::int32_t slot = ExpectedSlot(session, kind, view.header);
        if (slot == NO_SLOT) ++model.unmatched;
        return slot;
    }
    if ((view.type == MSG_WRITE || view.type == MSG_DATA) && view.complete) {
        PushedModel pushed{};
        if (view.type == MSG_WRITE) {
            pushed = PushedModel{TAVRIX_PUSHED_WRITE, view.header.area, view.header.address, {}};
        } else {
            pushed = PushedModel{TAVRIX_PUSHED_DATA, 0, 0, {}};
        }
        pushed.payload.assign(view.data, view.data + view.dataLength);
        Push(session, model, std::move(pushed));
        return NO_SLOT;
    }
    ++model.refused;
    return NO_SLOT;
}

void Datagram(Session& session, Model& model, Reader& input) {
    std::uint8_t source = input.Next();
    std::size_t length = input.Next16();
    if (length > static_cast<std::size_t>(MAX_DATAGRAM)) length = MAX_DATAGRAM;
    const std::uint8_t* taken = input.Take(length);
    // The datagram alone in a buffer of the receive's size, the rest poisoned.
    static std::uint8_t* const buffer = new std::uint8_t[MAX_DATAGRAM];
    std::memcpy(buffer, taken, length);
    ASAN_POISON_MEMORY_REGION(buffer + length, MAX_DATAGRAM - length);
    std::uint8_t address[4] = {127, 0, 0, static_cast<std::uint8_t>((source & 1) != 0 ? 2 : 1)};
    std::uint16_t port = (source & 2) != 0 ? SERVER_PORT + 1 : SERVER_PORT;
    bool fromServer = (source & 3) == 0;
    auto n = static_cast<std::int32_t>(length);
    // A length of 0 stands for an empty datagram; 8000 exactly for one too long.
    if (n == MAX_DATAGRAM && (source & 4) != 0) n = -1;

    std::int32_t expected = ApplyRules(session, model, buffer, n, fromServer);
    SlotState before = expected != NO_SLOT ? session.slots[expected].state : SlotState::Free;
    Dispatch_Datagram(session, buffer, n, platform::SocketAddress_IPv4(address, port), fuzzNowUs,
                      NO_SLOT);
    ASAN_UNPOISON_MEMORY_REGION(buffer + length, MAX_DATAGRAM - length);

    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        const RequestSlot& slot = session.slots[i];
        if (i != expected) {
            Check(slot.state != SlotState::Answered || slot.result >= 0);
            continue;
        }
        Check(before == SlotState::Awaiting && slot.state == SlotState::Answered);
        MessageView view{};
        Message_Decode(buffer, n, view);
        if (slot.kind == SlotKind::Read) {
            Check(slot.result == view.header.length);
            if (view.header.length > 0)
                Check(std::memcmp(model.destinations[i].data(), view.data, view.header.length) ==
                      0);
        } else {
            Check(slot.result == (slot.kind == SlotKind::Write ? view.status : view.result));
        }
    }
}

void Request(Session& session, Model& model, Reader& input, std::uint8_t argument) {
    auto kind = static_cast<SlotKind>(argument % 3);
    std::uint8_t header[BLOCK_HEAD_BYTES] = {};
    for (std::int32_t i = 1; i < BLOCK_HEAD_BYTES; ++i)
        header[i] = input.Next();
    BlockHeader block = kind == SlotKind::Register ? BlockHeader{} : BlockHeader_Read(header);
    std::int64_t wakeUs = 0;
    std::int32_t index = Slots_Claim(session, kind, block, fuzzNowUs, wakeUs);
    if (index == NO_SLOT) return;
    // Stays queued, as a caller waiting its turn.
    if (!Slots_MayGo(session, index, fuzzNowUs, wakeUs)) return;
    std::vector<std::uint8_t>& destination = model.destinations[index];
    destination.assign(kind == SlotKind::Read ? block.length : 0, 0);
    Slots_Arm(session, index, destination.data());
}

void End(Session& session, Model& model, std::uint8_t argument) {
    std::int32_t index = argument % SESSION_SLOTS;
    if (session.slots[index].state == SlotState::Free) return;
    // As a send would count it, for the quiet time after it.
    if (session.slots[index].state == SlotState::Awaiting && (argument & 0x80) != 0) {
        session.slots[index].sendsOut = 1 + (argument >> 6 & 1);
        session.slots[index].lastSentUs = fuzzNowUs;
    }
    fuzzNowUs += (argument & 0x3F) * 100;
    Slots_Finish(session, index, fuzzNowUs);
    model.destinations[index] = {};
    Check(session.slots[index].destination == nullptr);
}

void Take(Session& session, Model& model) {
    const PushedEntry* oldest = Queue_Oldest(session.queue);
    Check((oldest == nullptr) == model.queue.empty());
    if (oldest == nullptr) return;
    const PushedModel& expected = model.queue.front();
    Check(oldest->kind == expected.kind && oldest->area == expected.area &&
          oldest->address == expected.address &&
          oldest->length == static_cast<std::int32_t>(expected.payload.size()));
    Check(session.queue.droppedSinceTaken == model.droppedSinceTaken);
    std::vector<std::uint8_t> out(expected.payload.size());
    Queue_TakeOldest(session.queue, out.data());
    Check(out == expected.payload);
    model.queuedBytes -= static_cast<std::int32_t>(out.size());
    model.queue.pop_front();
    model.droppedSinceTaken = 0;
}

void CheckInvariants(const Session& session, const Model& model) {
    Check(session.queue.count == static_cast<std::int32_t>(model.queue.size()));
    Check(session.queue.usedBytes == model.queuedBytes);
    Check(session.queue.usedBytes <= session.queue.capacity);
    Check(session.link.dropped == model.dropped);
    Check(session.link.refused == model.refused);
    Check(session.link.unmatched == model.unmatched);
    // Never two registrations awaiting, never two overlapping writes (nor
    // two identical reads: ExpectedSlot checks that).
    std::int32_t registrations = 0;
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        const RequestSlot& a = session.slots[i];
        if (a.state != SlotState::Awaiting) continue;
        if (a.kind == SlotKind::Register) ++registrations;
        for (std::int32_t j = i + 1; j < SESSION_SLOTS; ++j) {
            const RequestSlot& b = session.slots[j];
            if (a.kind != SlotKind::Write || b.kind != SlotKind::Write ||
                b.state != SlotState::Awaiting || a.header.area != b.header.area ||
                a.header.length == 0 || b.header.length == 0)
                continue;
            std::uint64_t aEnd = static_cast<std::uint64_t>(a.header.address) + a.header.length;
            std::uint64_t bEnd = static_cast<std::uint64_t>(b.header.address) + b.header.length;
            Check(a.header.address >= bEnd || b.header.address >= aEnd);
        }
    }
    Check(registrations <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader input(data, size);
    std::int32_t depth = 1 + input.Next() % 8;
    bool dropNewest = (input.Next() & 1) != 0;
    std::int32_t capacity = MAX_DATA_PAYLOAD + input.Next16();

    Session* session = new Session();
    session->peer = platform::SocketAddress_IPv4(SERVER, SERVER_PORT);
    session->reader = NO_SLOT;
    session->options.waitMs = 50;
    fuzzNowUs = 1000000;
    platform::Condition_Init(session->roomFreed);
    platform::Condition_Init(session->pushedCame);
    for (RequestSlot& slot : session->slots)
        platform::Condition_Init(slot.signal);
    if (!Queue_Allocate(session->queue, depth, capacity, dropNewest)) return 0;
    Model model;
    while (input.More()) {
        std::uint8_t op = input.Next();
        switch (op % 4) {
        case 0:
            Datagram(*session, model, input);
            break;
        case 1:
            Request(*session, model, input, static_cast<std::uint8_t>(op / 4));
            break;
        case 2:
            End(*session, model, static_cast<std::uint8_t>(op / 4));
            break;
        default:
            Take(*session, model);
            break;
        }
        CheckInvariants(*session, model);
    }
    Queue_Free(session->queue);
    platform::Condition_Destroy(session->roomFreed);
    platform::Condition_Destroy(session->pushedCame);
    for (RequestSlot& slot : session->slots)
        platform::Condition_Destroy(slot.signal);
    delete session;
    return 0;
}
