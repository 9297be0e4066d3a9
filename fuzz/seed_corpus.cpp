// Writes the seed corpus of every fuzz target: valid messages of every type,
// built with the wire builders, framed as each target reads its input.
//   fuzz_seed_corpus <dir>   writes <dir>/<target>/<seed>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "wire.h"

using namespace tavrix;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set once by main before the seed writers run; Write puts each path beneath it.
std::filesystem::path root;

// Replaces a seed of the same name, so a second run refreshes the corpus. A file that cannot be
// opened ends the program with status 1.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::filesystem::path dir = root / target;
    std::filesystem::create_directories(dir);
    std::FILE* file = std::fopen((dir / name).c_str(), "wb");
    if (file == nullptr) {
        std::perror(name.c_str());
        std::exit(1);
    }
    // An empty seed still gets its file, as the empty address text does; the write is skipped
    // because an empty vector's data pointer may be null.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Counts up from the first value and wraps after 255, so a copy shifted by one byte differs from
// the original. Pattern(400, 7) reaches 0 at index 249.
Bytes Pattern(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Messages the peer may send, each valid by its layout.
struct Message {
    // Becomes part of the seed's file name, so it must be unique in the list: a repeated name
    // would overwrite the earlier seed.
    std::string name;
    Bytes bytes;
};

// Used both for the pending requests and for the replies to them, so the headers agree. 258 is
// 0x0102, whose two low bytes differ, so a mix-up in byte order changes the address.
const BlockHeader READ_HEADER{3, 258, 16};
// The address has its top bit set and would turn negative if it were handled as a signed 32-bit
// number.
const BlockHeader WRITE_HEADER{1, 0x80000001u, 5};

// Leaves out byte 0, the place of the message type: the targets' inputs carry only the seven
// header bytes behind it.
Bytes Header7(const BlockHeader& header) {
    std::uint8_t message[8];
    BlockHeader_Write(message, header);
    return Bytes(message + 1, message + 8);
}

// One buffer serves all the builders, so each message is copied out before the next is built over
// it.
std::vector<Message> PeerMessages() {
    std::vector<Message> messages;
    std::uint8_t buffer[MAX_DATAGRAM];

    // A read reply has the same head as a read request, so the request is built and its type byte
    // replaced. The data follow: 8 + 16 = 24 bytes.
    Message_BuildRead(buffer, READ_HEADER);
    buffer[0] = MSG_READ_REPLY;
    Bytes readReply(buffer, buffer + BLOCK_HEAD_BYTES);
    Bytes readData = Pattern(READ_HEADER.length, 0x40);
    readReply.insert(readReply.end(), readData.begin(), readData.end());
    messages.push_back({"read_reply", readReply});

    // A reply that is all head and no data; its zero header equals neither READ_HEADER nor
    // WRITE_HEADER.
    Message_BuildRead(buffer, BlockHeader{0, 0, 0});
    buffer[0] = MSG_READ_REPLY;
    messages.push_back({"read_reply_empty", Bytes(buffer, buffer + BLOCK_HEAD_BYTES)});

    Message_BuildRead(buffer, WRITE_HEADER);
    buffer[0] = MSG_WRITE_REPLY;
    // 0xC3 is 195 unsigned, so a status wrongly read as a signed byte would come out negative.
    buffer[OFFSET_STATUS] = 0xC3;
    messages.push_back({"write_reply", Bytes(buffer, buffer + WRITE_REPLY_BYTES)});

    // 1 and 2 are the two results that Mem_Reg passes on; it turns others into -1.
    messages.push_back({"register_reply_1", Bytes{MSG_REGISTER_REPLY, 1}});
    messages.push_back({"register_reply_2", Bytes{MSG_REGISTER_REPLY, 2}});

    // 400 is 0x0190, so both bytes of the length field are nonzero and a reader that dropped one
    // would get the wrong count.
    Bytes writeData = Pattern(400, 7);
    std::int32_t n = Message_BuildWrite(buffer, BlockHeader{1, 255, 400}, writeData.data());
    messages.push_back({"pushed_write", Bytes(buffer, buffer + n)});

    Bytes data = Pattern(10, 0x20);
    n = Message_BuildData(buffer, data.data(), 10);
    messages.push_back({"pushed_data", Bytes(buffer, buffer + n)});

    // The largest payload a data message may carry, to reach the upper length limit.
    Bytes full = Pattern(MAX_DATA_PAYLOAD, 1);
    n = Message_BuildData(buffer, full.data(), static_cast<std::uint16_t>(MAX_DATA_PAYLOAD));
    messages.push_back({"pushed_data_full", Bytes(buffer, buffer + n)});

    // Requests travel from client to server, so these two are neither an answer nor a pushed
    // message when a client receives them.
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
    // The sum is 13, which ReadSetup splits into 13 % 3 = 1, 13 / 3 % 3 = 1 and 13 / 9 % 3 = 1:
    // the same state for all three requests.
    const std::uint8_t allAwaiting = 1 + 3 * 1 + 9 * 1;
    for (const Message& m : PeerMessages()) {
        fuzz::InputWriter input(allAwaiting, readHeader.data(), writeHeader.data());
        // The take behind the datagram lets a pushed message be fetched as well as stored.
        input.Datagram(m.bytes.data(), m.bytes.size()).Receive();
        Write(target, m.name, input.Bytes());
    }
    // More pushed messages than the ring has slots, then takes.
    fuzz::InputWriter burst(0, readHeader.data(), writeHeader.data());
    for (int i = 0; i < 21; ++i) {
        std::uint8_t buffer[16];
        // The first byte numbers the message, so no two payloads in the burst are alike.
        std::uint8_t data[4] = {static_cast<std::uint8_t>(i), 1, 2, 3};
        std::int32_t n = Message_BuildData(buffer, data, 4);
        burst.Datagram(buffer, static_cast<std::size_t>(n));
    }
    // There are as many takes as pushes, more than the ring can hold, so the last ones meet an
    // empty ring.
    for (int i = 0; i < 21; ++i)
        burst.Receive();
    Write(target, "ring_overrun", burst.Bytes());
}

// Every peer message as the answer of every call of the direct build, and as
// a pushed message for its Mem_Receive: [call][length, 16-bit][datagram].
void DirectSeeds() {
    // The index is the call byte that the target reads, so the order must follow its switch.
    const char* calls[] = {"reg", "read", "write", "receive"};
    for (const Message& m : PeerMessages()) {
        for (std::uint8_t call = 0; call < 4; ++call) {
            // The target cuts a registration's datagram to 20 bytes, so a longer message would not
            // arrive whole; the 24-byte read reply is one of those left out.
            if (call == 0 && m.bytes.size() > 20) continue;
            // A read asks for exactly the 16 bytes that read_reply carries, giving the input head
            // 1, 16, 0. The target ignores the length for a registration or a receive.
            std::uint16_t length = call == 1   ? READ_HEADER.length
                                   : call == 2 ? WRITE_HEADER.length
                                               : 0;
            Bytes input{call, static_cast<std::uint8_t>(length),
                        static_cast<std::uint8_t>(length >> 8)};
            input.insert(input.end(), m.bytes.begin(), m.bytes.end());
            Write("fuzz_direct", std::string(calls[call]) + "_" + m.name, input);
        }
    }
}

void PeerAddressSeeds() {
    // The texts cover signs, blanks, letters, and missing, empty and surplus fields. By the
    // target's reference, "10.+2.-1.300" gives 10, 2, 255, 44, and "12345.1.1.1" starts with 210,
    // since only "1234" is read and its low 8 bits kept.
    const char* texts[] = {"192.0.2.17",  "10.+2.-1.300", " 1.\t2.3.4", "12a.3.4.5",
                           "1..2.3",      "w.x.y.z",      "1.2.3",      "",
                           "1.2.3.4.5.6", "12345.1.1.1",  "127.0.0.1"};
    // Seeds are numbered by position, so a text inserted in the middle renames those behind it.
    int i = 0;
    for (const char* text : texts)
        Write("fuzz_peer_address", "text_" + std::to_string(i++),
              Bytes(text, text + std::strlen(text)));
}

// The session dispatch target's input (session_dispatch_fuzz.cpp): a setup,
// then a read, a write and a registration armed with the headers the peer's
// messages answer, and each message once from the server, taken in turn.
void SessionDispatchSeeds() {
    const Bytes setup = {3, 0, 0, 0}; // depth 4, drop oldest, 7997 bytes
    // The op byte holds the operation in its remainder by 4 and the kind in its quotient: kind 2
    // gives 9, and 9 % 4 = 1, 9 / 4 = 2. A registration carries seven header bytes too, because
    // the target consumes them for every kind.
    auto request = [](std::uint8_t kind, const BlockHeader& header) {
        Bytes bytes = {static_cast<std::uint8_t>(1 + 4 * kind)};
        Bytes seven = Header7(header);
        bytes.insert(bytes.end(), seven.begin(), seven.end());
        return bytes;
    };
    for (const Message& m : PeerMessages()) {
        Bytes input = setup;
        for (const Bytes& part : {request(1, READ_HEADER), request(2, WRITE_HEADER),
                                  request(0, BlockHeader{}), request(1, READ_HEADER)}) {
            input.insert(input.end(), part.begin(), part.end());
        }
        Bytes datagram = {0, static_cast<std::uint8_t>(m.bytes.size()),
                          static_cast<std::uint8_t>(m.bytes.size() >> 8)};
        datagram.insert(datagram.end(), m.bytes.begin(), m.bytes.end());
        input.insert(input.end(), datagram.begin(), datagram.end());
        input.insert(input.end(), datagram.begin(), datagram.end());
        input.push_back(3); // take a pushed message
        input.push_back(2); // end slot 0
        Write("fuzz_session_dispatch", m.name, input);
    }
}

} // namespace

// Takes exactly one argument and returns 2 otherwise. Files already in the corpus under other
// names are left there.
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
