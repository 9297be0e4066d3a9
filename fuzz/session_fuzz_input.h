// The input of the session fuzz target (session_dispatch_fuzz.cpp), shared by
// the target, which reads it, and the seed-corpus writer, which builds it.
//
//   setup: 6 bytes: queue depth 1 + b % 8; drop policy b & 1 (1: the newest);
//          queue bytes 7997 + a 16-bit little-endian value; window 1 + b % 16;
//          sends 1 + b % 4 and wait per send 1 + b / 4 % 64 ms
//   then records, each an op byte (op = b % 9, argument = b / 9) and its bytes:
//   Datagram    1 source byte (bit 0 another address, bit 1 another port,
//               bit 2 with 8000 bytes: a receive too long), 16-bit length,
//               that many bytes
//   Call        a blocking call claims a slot: kind = argument % 3
//               (registration, read, write), its send goes out when
//               argument / 3 is odd; 7 header bytes (a registration's number
//               the first)
//   CallerStep  the call of slot argument % window; 1 flag byte: bit 0 looks
//               at its turn again (a queued call), else it ends, resending
//               first when bit 1 is set (going out when bit 2 is)
//   Receive     takes the oldest pushed message
//   Start       starts a request: kind = argument % 3, a batch entry when
//               argument / 3 is odd; 1 byte time limit (ms, 0: the default),
//               1 byte mask of sends refused, 7 header bytes
//   Cancel      by a number: argument % 4 picks one under way, one
//               completed, one no longer held or (3) 4 bytes of any number;
//               the first three read 1 byte choosing among them
//   Take        takes up to 1 + argument completions
//   Time        the clock moves on (1 byte) << (argument % 4) ms; 1 byte mask
//               of the sends refused meanwhile
//   Link        Tavrix_Link's report, which marks the change seen
// Missing bytes read as zero; a length is cut to what is left and to 8000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix::fuzz {

enum class SessionOp : std::uint8_t {
    Datagram,
    Call,
    CallerStep,
    Receive,
    Start,
    Cancel,
    Take,
    Time,
    Link,
};
inline constexpr std::uint8_t SESSION_OPS = 9;
inline constexpr std::size_t SESSION_SETUP_BYTES = 6;

enum class RequestKind : std::uint8_t { Register, Read, Write };
enum class CancelPick : std::uint8_t { UnderWay, Completed, NoLongerHeld, AnyNumber };

class InputBytes {
  public:
    InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Next16() {
        std::uint16_t low = Next();
        return static_cast<std::uint16_t>(low | Next() << 8);
    }
    std::uint32_t Next32() {
        std::uint32_t low = Next16();
        return low | static_cast<std::uint32_t>(Next16()) << 16;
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

// Builds inputs of that layout.
class SessionInputWriter {
  public:
    SessionInputWriter(std::uint8_t depth, std::uint8_t window, std::uint8_t sends,
                       std::uint8_t waitMs) {
        bytes_ = {static_cast<std::uint8_t>(depth - 1),
                  0,
                  0,
                  0,
                  static_cast<std::uint8_t>(window - 1),
                  static_cast<std::uint8_t>((sends - 1) + 4 * (waitMs - 1))};
    }
    SessionInputWriter& Datagram(const std::vector<std::uint8_t>& datagram,
                                 std::uint8_t source = 0) {
        Op(SessionOp::Datagram, 0);
        bytes_.push_back(source);
        Push16(static_cast<std::uint16_t>(datagram.size()));
        bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
        return *this;
    }
    SessionInputWriter& Call(RequestKind kind, const std::uint8_t header[7], bool goesOut) {
        Op(SessionOp::Call,
           static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 3 * goesOut));
        bytes_.insert(bytes_.end(), header, header + 7);
        return *this;
    }
    SessionInputWriter& CallerStep(std::uint8_t slot, std::uint8_t flags) {
        Op(SessionOp::CallerStep, slot);
        bytes_.push_back(flags);
        return *this;
    }
    SessionInputWriter& Receive() { return Op(SessionOp::Receive, 0); }
    SessionInputWriter& Start(RequestKind kind, bool batch, std::uint8_t limitMs,
                              std::uint8_t refused, const std::uint8_t header[7]) {
        Op(SessionOp::Start,
           static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) + 3 * batch));
        bytes_.push_back(limitMs);
        bytes_.push_back(refused);
        bytes_.insert(bytes_.end(), header, header + 7);
        return *this;
    }
    SessionInputWriter& Cancel(CancelPick pick, std::uint32_t choice) {
        Op(SessionOp::Cancel, static_cast<std::uint8_t>(pick));
        if (pick == CancelPick::AnyNumber) {
            Push16(static_cast<std::uint16_t>(choice));
            Push16(static_cast<std::uint16_t>(choice >> 16));
        } else {
            bytes_.push_back(static_cast<std::uint8_t>(choice));
        }
        return *this;
    }
    SessionInputWriter& Take(std::uint8_t capacity) {
        return Op(SessionOp::Take, static_cast<std::uint8_t>(capacity - 1));
    }
    SessionInputWriter& Time(std::uint8_t ms, std::uint8_t shift = 0, std::uint8_t refused = 0) {
        Op(SessionOp::Time, shift);
        bytes_.push_back(ms);
        bytes_.push_back(refused);
        return *this;
    }
    SessionInputWriter& Link() { return Op(SessionOp::Link, 0); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    SessionInputWriter& Op(SessionOp op, std::uint8_t argument) {
        bytes_.push_back(
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) + SESSION_OPS * argument));
        return *this;
    }
    void Push16(std::uint16_t value) {
        bytes_.push_back(static_cast<std::uint8_t>(value));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    std::vector<std::uint8_t> bytes_;
};

} // namespace tavrix::fuzz
