// Writes the seed corpus of every fuzz target: valid messages of every type,
// built with the wire builders, framed as each target reads its input.
//   fuzz_seed_corpus <dir>   writes <dir>/<target>/<seed>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "session_fuzz_input.h"
#include "wire.h"

using namespace tavrix;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The output directory; main must set it before any seed function runs, since Write builds each
// path from it.
std::filesystem::path root;

// Creates the target's directory if needed and writes one seed as a binary file. A file of the
// same name is replaced, so names must be unique within a target. If the file can't be opened, the
// program ends with status 1.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    std::FILE* file = std::fopen((dir / name).c_str(), "wb");
    if (file == nullptr) {
        std::perror(name.c_str());
        std::exit(1);
    }
    // An empty seed still gets its file. The check keeps fwrite from being handed the null pointer
    // that data() may return for an empty vector.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Gives count bytes that each go up by one and wrap at 256, so a shifted or misplaced copy shows.
// Pattern(400, 7) runs from 7 to 255, is 0 at index 249 and reaches 7 again at index 256.
Bytes Pattern(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Messages the peer may send, each valid by its layout.
struct Message {
    // Becomes the seed's file name, alone or behind a call name, so it has to be unique and fit
    // for a path.
    std::string name;
    Bytes bytes;
};

// Address 258 is 0x0102. The session seeds replace its low byte to get neighbouring blocks: 2
// gives this same block, 1 gives 257.
const BlockHeader READ_HEADER{3, 258, 16};
const BlockHeader WRITE_HEADER{1, 0x80000001u, 5};

// Gives a header's wire bytes without the leading type byte. message[0] is never copied out, so
// the result doesn't depend on whether it was set.
Bytes Header7(const BlockHeader& header) {
    std::uint8_t message[8];
    BlockHeader_Write(message, header);
    return Bytes(message + 1, message + 8);
}

// Builds the messages shared by three of the targets. One buffer serves them all, so each message
// is copied out before the next is built over it.
std::vector<Message> PeerMessages() {
    std::vector<Message> messages;
    std::uint8_t buffer[MAX_DATAGRAM];

    // A read request and a read reply begin with the same block head, so the request builder makes
    // the head and only the type byte is changed. The data the head announces, 16 bytes here, must
    // then be added for the reply to be complete.
    Message_BuildRead(buffer, READ_HEADER);
    buffer[0] = MSG_READ_REPLY;
    Bytes readReply(buffer, buffer + BLOCK_HEAD_BYTES);
    Bytes readData = Pattern(READ_HEADER.length, 0x40);
    readReply.insert(readReply.end(), readData.begin(), readData.end());
    messages.push_back({"read_reply", readReply});

    // A block of length 0 needs no data, so the head alone is a complete reply.
    Message_BuildRead(buffer, BlockHeader{0, 0, 0});
    buffer[0] = MSG_READ_REPLY;
    messages.push_back({"read_reply_empty", Bytes(buffer, buffer + BLOCK_HEAD_BYTES)});

    // A write reply is a block head with a status byte, which the request builder doesn't supply
    // and is set by hand.
    Message_BuildRead(buffer, WRITE_HEADER);
    buffer[0] = MSG_WRITE_REPLY;
    buffer[OFFSET_STATUS] = 0xC3;
    messages.push_back({"write_reply", Bytes(buffer, buffer + WRITE_REPLY_BYTES)});

    messages.push_back({"register_reply_1", Bytes{MSG_REGISTER_REPLY, 1}});
    messages.push_back({"register_reply_2", Bytes{MSG_REGISTER_REPLY, 2}});

    // 400 is 0x190, so both bytes of the length field are nonzero.
    Bytes writeData = Pattern(400, 7);
    std::int32_t n = Message_BuildWrite(buffer, BlockHeader{1, 255, 400}, writeData.data());
    messages.push_back({"pushed_write", Bytes(buffer, buffer + n)});

    Bytes data = Pattern(10, 0x20);
    n = Message_BuildData(buffer, data.data(), 10);
    messages.push_back({"pushed_data", Bytes(buffer, buffer + n)});

    // The largest payload a data message may carry, which tests the upper bound of a receiver's
    // length checks.
    Bytes full = Pattern(MAX_DATA_PAYLOAD, 1);
    n = Message_BuildData(buffer, full.data(), static_cast<std::uint16_t>(MAX_DATA_PAYLOAD));
    messages.push_back({"pushed_data_full", Bytes(buffer, buffer + n)});

    // Requests travel the other way, so a receiver gets well-formed messages that are neither an
    // answer nor a pushed message.
    n = Message_BuildRead(buffer, READ_HEADER);
    messages.push_back({"read_request", Bytes(buffer, buffer + n)});
    n = Message_BuildRegister(buffer, 9);
    messages.push_back({"register_request", Bytes(buffer, buffer + n)});
    return messages;
}

void ThreadedDispatchSeeds() {
    const std::string target = "fuzz_threaded_dispatch";
    Bytes readHeader = Header7(READ_HEADER);
    Bytes writeHeader = Header7(WRITE_HEADER);
    // Three base-3 digits, each 1: 1 + 3 + 9 = 13.
    const std::uint8_t allAwaiting = 1 + 3 * 1 + 9 * 1;
    for (const Message& m : PeerMessages()) {
        // The headers are those the replies were built from, so read_reply and write_reply match
        // the calls they are meant for.
        fuzz::InputWriter input(allAwaiting, readHeader.data(), writeHeader.data());
        input.Datagram(m.bytes.data(), m.bytes.size()).Receive();
        Write(target, m.name, input.Bytes());
    }
    // More pushed messages than the ring has slots, then takes.
    fuzz::InputWriter burst(0, readHeader.data(), writeHeader.data());
    for (int i = 0; i < 21; ++i) {
        std::uint8_t buffer[16];
        // The first byte counts from 0 to 20, so each message can be told from the others and a
        // lost or reordered one shows.
        std::uint8_t data[4] = {static_cast<std::uint8_t>(i), 1, 2, 3};
        std::int32_t n = Message_BuildData(buffer, data, 4);
        burst.Datagram(buffer, static_cast<std::size_t>(n));
    }
    for (int i = 0; i < 21; ++i)
        burst.Receive();
    Write(target, "ring_overrun", burst.Bytes());
}

// Every peer message as the answer of every call of the direct build, and as
// a pushed message for its Mem_Receive: [call][length, 16-bit][datagram].
void DirectSeeds() {
    // Indexed by the call byte that starts the input, so the order here must follow the target's
    // numbering.
    const char* calls[] = {"reg", "read", "write", "receive"};
    for (const Message& m : PeerMessages()) {
        for (std::uint8_t call = 0; call < 4; ++call) {
            // For the first call, messages over 20 bytes are left out, such as the pushed write
            // with its 400 data bytes.
            if (call == 0 && m.bytes.size() > 20) continue;
            std::uint16_t length = call == 1   ? READ_HEADER.length
                                   : call == 2 ? WRITE_HEADER.length
                                               : 0;
            // The length goes low byte first: a read's 16 becomes 0x10, 0x00.
            Bytes input{call, static_cast<std::uint8_t>(length),
                        static_cast<std::uint8_t>(length >> 8)};
            input.insert(input.end(), m.bytes.begin(), m.bytes.end());
            Write("fuzz_direct", std::string(calls[call]) + "_" + m.name, input);
        }
    }
}

// Writes each text without its terminating zero, mixing plain dotted addresses with malformed
// ones. Files are numbered by position, so inserting a text renames the seeds after it.
void PeerAddressSeeds() {
    const char* texts[] = {"192.0.2.17",  "10.+2.-1.300", " 1.\t2.3.4", "12a.3.4.5",
                           "1..2.3",      "w.x.y.z",      "1.2.3",      "",
                           "1.2.3.4.5.6", "12345.1.1.1",  "127.0.0.1"};
    int i = 0;
    for (const char* text : texts)
        Write("fuzz_peer_address", "text_" + std::to_string(i++),
              Bytes(text, text + std::strlen(text)));
}

// The session target's input (session_fuzz_input.h): each peer message to
// blocking calls waiting with the headers it answers; then started requests
// and batch entries answered, timed out, refused, cancelled and taken, a
// window full, resends, late answers and copies, and the quiet records of a
// window used up within a millisecond.
Bytes ReadReply(const BlockHeader& header) {
    // The reply repeats the request's header, by which the session finds the request it answers,
    // and carries exactly header.length bytes.
    std::uint8_t buffer[MAX_DATAGRAM];
    Message_BuildRead(buffer, header);
    buffer[0] = MSG_READ_REPLY;
    Bytes reply(buffer, buffer + BLOCK_HEAD_BYTES);
    Bytes data = Pattern(header.length, 0x40);
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
}

Bytes WriteReply(const BlockHeader& header, std::uint8_t status) {
    std::uint8_t buffer[MAX_DATAGRAM];
    Message_BuildRead(buffer, header);
    buffer[0] = MSG_WRITE_REPLY;
    buffer[OFFSET_STATUS] = status;
    return Bytes(buffer, buffer + WRITE_REPLY_BYTES);
}

void SessionDispatchSeeds() {
    using fuzz::CancelPick;
    using fuzz::RequestKind;
    using Writer = fuzz::SessionInputWriter;
    const std::string target = "fuzz_session_dispatch";
    const Bytes read = Header7(READ_HEADER);
    const Bytes write = Header7(WRITE_HEADER);
    // The target reads seven header bytes for every kind of request, but a registration uses only
    // the first, here 9. The six zeros must stay, or the operations after it would be read from
    // the wrong offset.
    const Bytes registration = {9, 0, 0, 0, 0, 0, 0};
    const Bytes registered = {MSG_REGISTER_REPLY, 2};

    for (const Message& m : PeerMessages()) {
        Writer input(4, 16, 3, 50);
        // The fourth call asks for the same block as the first, so the two can't both be out at
        // once. The datagram comes twice, so a reply also arrives as a copy. CallerStep with flags
        // 0 then ends the call in slot 0.
        input.Call(RequestKind::Read, read.data(), true)
            .Call(RequestKind::Write, write.data(), true)
            .Call(RequestKind::Register, registration.data(), true)
            .Call(RequestKind::Read, read.data(), true)
            .Datagram(m.bytes)
            .Datagram(m.bytes)
            .Receive()
            .CallerStep(0, 0)
            .Link();
        Write(target, m.name, input.Bytes());
    }

    Writer answered(4, 4, 3, 20);
    answered.Start(RequestKind::Read, false, 0, 0, read.data())
        .Start(RequestKind::Write, false, 0, 0, write.data())
        .Start(RequestKind::Register, false, 0, 0, registration.data())
        .Datagram(ReadReply(READ_HEADER))
        .Datagram(WriteReply(WRITE_HEADER, 0xC3))
        .Datagram(registered)
        .Datagram(ReadReply(READ_HEADER)) // a copy: unmatched
        .Take(2)
        .Take(8)
        .Start(RequestKind::Read, false, 0, 0, read.data()) // waits out the copies' window
        .Time(1)
        .Datagram(ReadReply(READ_HEADER))
        .Take(1);
    Write(target, "started_answered", answered.Bytes());

    // A limit of 0 means sends times wait, here 2 * 10 = 20 ms. The clock stops at 10, 40 and 100
    // ms, past the limits of 5, 20 and 35 ms, so all requests have ended before the first take.
    Writer timedOut(2, 8, 2, 10);
    timedOut.Start(RequestKind::Read, false, 0, 0, read.data())
        .Start(RequestKind::Write, false, 35, 0, write.data())
        .Start(RequestKind::Register, false, 5, 0, registration.data())
        .Start(RequestKind::Read, false, 0, 0, read.data()) // its turn after the first's quiet
        .Time(10)
        .Time(30)
        .Time(60)
        .Link()
        .Take(8)
        .Datagram(ReadReply(READ_HEADER)) // late: only copies may follow
        .Time(60)
        .Take(8);
    Write(target, "started_timed_out", timedOut.Bytes());

    // The fourth argument of Start and the third of Time pick the sends the socket refuses. Limits
    // are 3 * 5 = 15 ms and the clock ends at 30 ms, so with no answer both requests are over when
    // taken.
    Writer refused(1, 4, 3, 5);
    refused.Start(RequestKind::Write, false, 0, 0xFF, write.data())
        .Start(RequestKind::Read, false, 0, 0x01, read.data())
        .Time(5, 0, 0x03)
        .Time(5, 0, 0x00)
        .Time(20)
        .Take(4);
    Write(target, "started_refused", refused.Bytes());

    Writer cancelled(2, 3, 3, 30);
    // Each cancel picks by state and position. The second UnderWay, 0 finds the second read, as
    // the first has ended. Completed, 0 then picks a request already cancelled but not taken,
    // which must report nothing waiting, as must a number nobody holds.
    cancelled.Start(RequestKind::Read, false, 0, 0, read.data())
        .Start(RequestKind::Read, false, 0, 0, read.data())
        .Start(RequestKind::Register, false, 0, 0, registration.data())
        .Start(RequestKind::Write, false, 0, 0, write.data()) // the window is full
        .Cancel(CancelPick::UnderWay, 0)
        .Cancel(CancelPick::UnderWay, 0)
        .Cancel(CancelPick::Completed, 0)
        .Cancel(CancelPick::AnyNumber, 0x7FFFFFFF)
        .Datagram(ReadReply(READ_HEADER)) // to the cancelled read: unmatched
        .Take(1)
        .Cancel(CancelPick::NoLongerHeld, 0)
        .Time(40)
        .Take(3)
        .Cancel(CancelPick::NoLongerHeld, 1);
    Write(target, "started_cancelled", cancelled.Bytes());

    Writer batch(2, 6, 2, 10);
    for (std::uint8_t i = 0; i < 4; ++i) {
        Bytes header = read;
        // The low address byte, so the four reads cover 256 to 259. Replies come for 258 and then
        // 257, out of start order; the other two reads pass their 2 * 10 = 20 ms limit in the two
        // 15 ms steps.
        header[1] = i; // another address each
        batch.Start(RequestKind::Read, true, 0, 0, header.data());
    }
    BlockHeader second = READ_HEADER;
    // 258 with its low byte cleared is 256, and with 1 set is 257: the block of the entry where i
    // is 1.
    second.address = (READ_HEADER.address & ~0xFFu) | 1;
    batch.Datagram(ReadReply(READ_HEADER))
        .Datagram(ReadReply(second))
        .Start(RequestKind::Write, true, 0, 0, write.data())
        .Datagram(WriteReply(WRITE_HEADER, 1))
        .Cancel(CancelPick::NoLongerHeld, 0) // a batch entry is no started request
        .Time(15)
        .Time(15);
    Write(target, "batch_entries", batch.Bytes());

    // Started requests against blocking calls of the same block.
    Writer mixed(2, 4, 2, 20);
    mixed.Call(RequestKind::Read, read.data(), true)
        .Start(RequestKind::Read, false, 0, 0, read.data())
        .Datagram(ReadReply(READ_HEADER))
        .CallerStep(0, 0)
        .Time(1)
        .Datagram(ReadReply(READ_HEADER))
        .Start(RequestKind::Register, false, 0, 0, registration.data())
        .Call(RequestKind::Register, registration.data(), true)
        .Datagram(registered)
        .Time(20)
        .CallerStep(2, 1)
        .Datagram(registered)
        .CallerStep(2, 0)
        .Take(4);
    Write(target, "started_and_calls", mixed.Bytes());

    // Resent, then answered: quiet until the last send's wait is over.
    Writer resent(2, 2, 3, 8);
    // The first reply comes at 16 ms, inside the 3 * 8 = 24 ms limit. The second read starts then,
    // and its reply is fed at 24 ms, one full wait later.
    resent.Start(RequestKind::Read, false, 0, 0, read.data())
        .Time(8)
        .Time(8)
        .Datagram(ReadReply(READ_HEADER))
        .Start(RequestKind::Read, false, 0, 0, read.data())
        .Time(4)
        .Time(4)
        .Datagram(ReadReply(READ_HEADER))
        .Take(2);
    Write(target, "started_resent", resent.Bytes());

    // A window of one, its 32 quiet records used up within one millisecond.
    Writer records(1, 1, 1, 10);
    for (std::uint8_t i = 0; i < 33; ++i) {
        Bytes header = read;
        // Must be the same low byte as in block.address below, or the reply would not match the
        // read just started. Blocks 256 to 288 are all different, so no read waits for an earlier
        // one of its own block.
        header[1] = i;
        BlockHeader block = READ_HEADER;
        block.address = (READ_HEADER.address & ~0xFFu) | i;
        records.Start(RequestKind::Read, false, 0, 0, header.data())
            .Datagram(ReadReply(block))
            .Take(1);
    }
    // The loop lets no time pass, so the 33rd exchange meets all records in use. These steps add
    // 11 ms, past the 1 * 10 ms limit of a read still waiting.
    records.Time(1).Take(1).Time(10).Take(1);
    Write(target, "quiet_records_used_up", records.Bytes());
}

} // namespace

// Returns 2 on wrong usage, apart from the 1 for a file that can't be opened.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    ThreadedDispatchSeeds();
    DirectSeeds();
    PeerAddressSeeds();
    SessionDispatchSeeds();
    return 0;
}
