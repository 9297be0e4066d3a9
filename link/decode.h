// Reading a datagram: one pure function that lays the message format over
// the bytes received and says which fields they hold. It accepts and rejects
// nothing; each reader applies its own rules to the view. No I/O.
#pragma once

#include <cstdint>

#include "wire.h"

namespace tavrix {

// A datagram read by a message layout. Nothing is read past the datagram's
// end: a field the datagram holds only in part reads its missing bytes as
// zero, and the `has` flags say which fields it holds whole.
struct MessageView {
    std::uint8_t type; // byte 0, whatever layout was laid over the datagram
    std::int32_t size; // bytes in the datagram
    // The size the layout gives with the length field as read: 8 for
    // MSG_READ, 8 + length for MSG_READ_REPLY and MSG_WRITE, 9 for
    // MSG_WRITE_REPLY, 3 + length for MSG_DATA, 2 for MSG_REGISTER and
    // MSG_REGISTER_REPLY; 0 for a code outside the format.
    std::int32_t layoutSize;
    // The datagram holds every byte its layout names (size >= layoutSize),
    // and the layout is one of the format's.
    bool complete;

    bool hasHeader; // types 1 to 4: all 7 BlockHeader bytes
    BlockHeader header;

    // The length field in front of the data: the header's length for types 2
    // and 3, the 16-bit length of MSG_DATA; 0 for the other types.
    bool hasDataLength;
    std::uint16_t dataLength;
    // The bytes behind the head of types 2, 3 and 5 (offset 8 or 3), or the
    // datagram's end when it is shorter than its head; null for the others.
    const std::uint8_t* data;
    std::int32_t dataHeld;    // bytes behind the head, whatever the length field says
    std::int32_t dataPresent; // the part of dataLength really held: min(dataLength, dataHeld)

    bool hasStatus; // MSG_WRITE_REPLY, offset 8
    std::uint8_t status;
    bool hasResult; // MSG_REGISTER_REPLY, offset 1
    std::uint8_t result;
    bool hasRegistration; // MSG_REGISTER, offset 1
    std::uint8_t registration;
};

// Reads `length` bytes of `datagram` by the layout of their own type byte
// into `view`. False, with `view` all zero, when there is no datagram to read
// (a length below 1 or above MAX_DATAGRAM); a code outside the format still
// gives its type and size.
bool Message_Decode(const std::uint8_t* datagram, std::int32_t length, MessageView& view);

// The same with the layout of `layout` (a message code), whatever byte 0
// says: for a reader that takes whatever arrives as the answer it expects.
bool Message_DecodeAs(std::uint8_t layout, const std::uint8_t* datagram, std::int32_t length,
                      MessageView& view);

} // namespace tavrix
