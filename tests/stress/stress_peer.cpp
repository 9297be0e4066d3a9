/*
 * Runs a loopback UDP server on two threads that share one non-blocking socket. Serve takes a
 * datagram, checks it with WellFormed and hands it to Answer, while Push sends messages of its own
 * to the port Serve last heard from, passed over in the atomic clientPort_. Expected and answered
 * bytes are stored nowhere: they are computed from a hash of the request's header or length, so
 * either side can work them out alone. PushedPayload and PushedSequence build and check one layout
 * and must change together.
 */
#include "stress_peer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tavrix::stress {
namespace {

constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};

// Each step can be undone (both multipliers are odd), so different inputs always give different
// results; 0 stays 0.
std::uint32_t Mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Since Mix keeps different values apart, two headers that differ in a single byte always get
// different keys, as a request and its decoy do.
std::uint32_t HeaderKey(const std::uint8_t header[7]) {
    std::uint32_t key = 0x9E3779B9U;
    for (int i = 0; i < 7; ++i)
        key = Mix(key ^ header[i]);
    return key;
}

// FNV-1a in 32 bits; the unsigned product is meant to wrap.
std::uint32_t Checksum(const std::uint8_t* bytes, std::int32_t length) {
    std::uint32_t sum = 2166136261U;
    for (std::int32_t i = 0; i < length; ++i)
        sum = (sum ^ bytes[i]) * 16777619U;
    return sum;
}

std::uint16_t Read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t Read32(const std::uint8_t* at) {
    // The top byte is widened before its shift, since 0x80 or more would overflow an int. Bytes 78
    // 56 34 12 give 0x12345678.
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::int32_t SEQUENCE_AND_CHECKSUM = 8;

// The numbered message of `sequence` as the client will hand it out, less
// nothing: `head` bytes of head, the number, filler, the checksum.
Bytes PushedPayload(std::uint32_t sequence, bool asWrite) {
    // From 0 to 699 bytes. Sequence 0 mixes to 0: no filler, a length field of 8 and, as a data
    // message, 2 + 8 = 10 bytes in all.
    std::uint32_t filler = Mix(sequence) % 700;
    Bytes payload;
    if (asWrite) {
        payload.push_back(0xFF);     // area
        Put32(payload, 0xFFFFFFFFU); // address: its low bytes never read as a length
        Put16(payload, SEQUENCE_AND_CHECKSUM + filler);
    } else {
        Put16(payload, SEQUENCE_AND_CHECKSUM + filler);
    }
    Put32(payload, sequence);
    for (std::uint32_t i = 0; i < filler; ++i)
        payload.push_back(static_cast<std::uint8_t>(Mix(sequence + i)));
    Put32(payload, Checksum(payload.data(), static_cast<std::int32_t>(payload.size())));
    return payload;
}

bool Whole(const std::uint8_t* payload, std::int32_t length, std::int32_t head) {
    // Must come first: it keeps the reads of the length field and the checksum inside the payload.
    if (length < head + SEQUENCE_AND_CHECKSUM) return false;
    if (Read16(payload + head - 2) != length - head) return false;
    return Read32(payload + length - 4) == Checksum(payload, length - 4);
}

} // namespace

std::uint8_t ReadDataByte(const std::uint8_t header[7], std::uint32_t index) {
    return static_cast<std::uint8_t>(Mix(HeaderKey(header) + index));
}
std::uint8_t WriteDataByte(const std::uint8_t header[7], std::uint32_t index) {
    return static_cast<std::uint8_t>(Mix(HeaderKey(header) ^ (index * 0x01000193U)) >> 8);
}
std::uint8_t WriteStatus(const std::uint8_t header[7]) {
    return static_cast<std::uint8_t>(1 + HeaderKey(header) % 255);
}
std::uint8_t TransDataByte(std::uint32_t length, std::uint32_t index) {
    // A data message has no header, so its length is the seed, and a cut or padded one fails on
    // its bytes too.
    return static_cast<std::uint8_t>(Mix(length * 31U + index));
}

// The 2-byte head is tried first. A pushed write starts with FF FF, read as 65535, while the
// longest is 7 + 8 + 699 = 714 bytes, so it falls through to the 7-byte head. The 64-bit result
// keeps large sequence numbers apart from -1.
std::int64_t PushedSequence(const std::uint8_t* payload, std::int32_t length) {
    if (Whole(payload, length, 2)) return Read32(payload + 2);
    if (Whole(payload, length, 7)) return Read32(payload + 7);
    return -1;
}

StressPeer::StressPeer() {
    platform::Sockets_Start();
    socket_ = platform::Socket_CreateUdp();
    if (socket_ < 0 || platform::Socket_Bind(socket_, LOOPBACK, 0) != 0) std::abort();
    platform::Socket_SetBufferSizes(socket_, 1 << 21, 1 << 21);
    platform::Socket_SetNonBlocking(socket_);
    port_ = platform::Socket_LocalPort(socket_);
    // The threads start last, as both use the socket at once.
    server_ = std::thread([this] { Serve(); });
    pusher_ = std::thread([this] { Push(); });
}

StressPeer::~StressPeer() {
    stop_ = true;
    // Both threads must have ended before the socket they use is closed.
    server_.join();
    pusher_.join();
    platform::Socket_Close(socket_);
    platform::Sockets_Cleanup();
}

std::string StressPeer::FirstMalformed() const {
    std::lock_guard<std::mutex> hold(firstMalformedLock_);
    return firstMalformed_;
}

void StressPeer::Send(const Bytes& bytes, std::uint16_t port) {
    // The responder and the pusher send on one non-blocking socket: a send
    // the system refuses for the moment (wine does while the other thread's
    // send is under way) is tried again rather than lost.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (platform::Socket_SendTo(socket_, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                   LOOPBACK, port) < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void StressPeer::NoteMalformed(const Bytes& request) {
    // Counts each malformed request, but only the call that finds 0 goes on to write the text.
    if (malformed_.fetch_add(1) != 0) return;
    std::string text;
    for (std::size_t i = 0; i < request.size() && i < 32; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", request[i]);
        text += hex;
    }
    std::lock_guard<std::mutex> hold(firstMalformedLock_);
    firstMalformed_ = std::to_string(request.size()) + " bytes: " + text;
}

bool StressPeer::WellFormed(const Bytes& r) const {
    std::int32_t n = static_cast<std::int32_t>(r.size());
    if (n < 1) return false;
    switch (r[0]) {
    case 1: // read: type and header only, a length the client may ask for
        return n == 8 && Read16(&r[6]) <= 7992;
    case 3: { // write: the header's length of data, each byte the one sent
        // The size test guards the header reads. A write of 3 bytes is 11 long with 3 in its
        // length field; one of no data passes at 8.
        if (n < 8 || Read16(&r[6]) != n - 8) return false;
        for (std::int32_t i = 8; i < n; ++i)
            if (r[i] != WriteDataByte(&r[1], static_cast<std::uint32_t>(i - 8))) return false;
        return true;
    }
    case 5: { // data: the length field's count of bytes, at most 7996
        if (n < 3 || Read16(&r[1]) != n - 3 || n - 3 > 7996) return false;
        for (std::int32_t i = 3; i < n; ++i)
            if (r[i] !=
                TransDataByte(static_cast<std::uint32_t>(n - 3), static_cast<std::uint32_t>(i - 3)))
                return false;
        return true;
    }
    case 6:
        return n == 2;
    default:
        return false;
    }
}

void StressPeer::Answer(const Bytes& r, std::uint16_t port) {
    // Counted up before mixing, as Mix(0) is 0 and would leave the first request unanswered. Of
    // the values 0 to 99, 0 to 3 mean silence, 4 to 13 a decoy before the answer, the rest a plain
    // answer. A resent request draws a new value.
    std::uint32_t decision = Mix(++decisions_) % 100;
    if (decision < 4) return; // silent: the client resends after its timeout
    bool decoyFirst = decision < 14;
    const std::uint8_t* header = r.data() + 1;
    if (r[0] == 1) {
        if (decoyFirst) {
            Bytes decoy(r);
            decoy[0] = 2;
            decoy[2] ^= 0x01; // another address
            // The decoy's data fits its own altered header, so the echoed address is what gives it
            // away. Its pointer is taken afresh each time because push_back may move the bytes.
            for (std::uint32_t i = 0; i < Read16(&r[6]); ++i)
                decoy.push_back(ReadDataByte(&decoy[1], i));
            Send(decoy, port);
        }
        Bytes reply(r);
        reply[0] = 2;
        for (std::uint32_t i = 0; i < Read16(&r[6]); ++i)
            reply.push_back(ReadDataByte(header, i));
        Send(reply, port);
    } else if (r[0] == 3) {
        Bytes reply(r.begin(), r.begin() + 8);
        reply[0] = 4;
        if (decoyFirst) {
            Bytes decoy(reply);
            decoy[6] ^= 0x01; // another length
            decoy.push_back(static_cast<std::uint8_t>(WriteStatus(header) + 1));
            Send(decoy, port);
        }
        reply.push_back(WriteStatus(header));
        Send(reply, port);
    } else if (r[0] == 6) {
        if (decoyFirst) Send(Bytes{7, 3}, port); // a result the client ignores
        Send(Bytes{7, static_cast<std::uint8_t>(RegisterResult(r[1]))}, port);
    }
}

void StressPeer::Serve() {
    Bytes buffer(65536);
    while (!stop_) {
        std::uint8_t source[4];
        std::uint16_t port = 0;
        std::int32_t n = platform::Socket_ReceiveFrom(
            socket_, buffer.data(), static_cast<std::int32_t>(buffer.size()), source, &port);
        // No datagram or a failed receive: a short sleep, then stop_ is looked at again. An empty
        // datagram has n == 0 and goes on to be counted as malformed.
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        Bytes request(buffer.begin(), buffer.begin() + n);
        requests_.fetch_add(1);
        clientPort_.store(port);
        if (!WellFormed(request)) {
            NoteMalformed(request);
            continue;
        }
        Answer(request, port);
    }
}

void StressPeer::Push() {
    std::uint32_t sequence = 0;
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::uint16_t port = clientPort_.load();
        // Skipped turns leave the sequence as it is, so pausing makes no gap in the numbers.
        if (!pushing_ || port == 0) continue;
        bool asWrite = sequence % 2 == 1;
        Bytes message{static_cast<std::uint8_t>(asWrite ? 3 : 5)};
        Bytes payload = PushedPayload(sequence, asWrite);
        message.insert(message.end(), payload.begin(), payload.end());
        Send(message, port);
        ++sequence;
        pushed_.fetch_add(1);
    }
}

} // namespace tavrix::stress
