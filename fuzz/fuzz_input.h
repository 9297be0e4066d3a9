// The layout of the dispatch fuzz targets' input, shared by the targets that
// read it and the seed-corpus writer that builds it.
//
//   setup:  1 byte of pending states (registration = b % 3, read = b / 3 % 3,
//           write = b / 9 % 3), 7 bytes of the read request's BlockHeader,
//           7 bytes of the write request's BlockHeader
//   record: 1 op byte (op = b % 3, argument = b / 3), then by op
//           Datagram: 16-bit little-endian length, that many bytes
//           Receive:  nothing
//           Caller:   7 bytes, the new request's header when a kind is claimed
// Missing bytes read as zero; a length is cut to what is left and to 8000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrix::fuzz {

enum class Op : std::uint8_t { Datagram = 0, Receive = 1, Caller = 2 };

struct Setup {
    std::uint8_t registerPending, readPending, writePending;
    std::uint8_t readHeader[7];
    std::uint8_t writeHeader[7];
};

// A record's bytes lie in the input itself.
struct Record {
    Op op;
    std::uint8_t argument;
    const std::uint8_t* bytes;
    std::size_t length;
};

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    Setup ReadSetup() {
        Setup setup{};
        std::uint8_t states = Next();
        setup.registerPending = states % 3;
        setup.readPending = states / 3 % 3;
        setup.writePending = states / 9 % 3;
        for (std::uint8_t& b : setup.readHeader)
            b = Next();
        for (std::uint8_t& b : setup.writeHeader)
            b = Next();
        return setup;
    }

    bool ReadRecord(Record& record) {
        if (at_ >= size_) return false;
        std::uint8_t op = Next();
        record.op = static_cast<Op>(op % 3);
        record.argument = op / 3;
        std::size_t length = 0;
        if (record.op == Op::Datagram) {
            length = Next();
            length |= static_cast<std::size_t>(Next()) << 8;
            if (length > 8000) length = 8000;
        } else if (record.op == Op::Caller) {
            length = 7;
        }
        if (length > size_ - at_) length = size_ - at_;
        record.bytes = data_ + at_;
        record.length = length;
        at_ += length;
        return true;
    }

  private:
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Builds inputs of that layout.
class InputWriter {
  public:
    explicit InputWriter(std::uint8_t states, const std::uint8_t readHeader[7],
                         const std::uint8_t writeHeader[7]) {
        bytes_.push_back(states);
        bytes_.insert(bytes_.end(), readHeader, readHeader + 7);
        bytes_.insert(bytes_.end(), writeHeader, writeHeader + 7);
    }
    InputWriter& Datagram(const std::uint8_t* data, std::size_t length) {
        bytes_.push_back(static_cast<std::uint8_t>(Op::Datagram));
        bytes_.push_back(static_cast<std::uint8_t>(length));
        bytes_.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes_.insert(bytes_.end(), data, data + length);
        return *this;
    }
    InputWriter& Receive() {
        bytes_.push_back(static_cast<std::uint8_t>(Op::Receive));
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace tavrix::fuzz
