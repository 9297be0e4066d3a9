// The fuzz targets read datagrams through the library's decoder; this checks
// each view it gives against a plain byte-by-byte reading of the layout, in
// which bytes behind the datagram's end read as zero.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decode.h"

namespace tavrix::fuzz {

// Aborts instead of using assert, so the checks still run when NDEBUG is defined and the fuzzer
// records the input as a crash.
inline void Check(bool condition) {
    if (!condition) std::abort();
}

// Decodes the `n` bytes of `datagram` by the layout `layout` (its own type
// byte when `ownType`), checks the view, and returns it.
inline MessageView DecodeChecked(const std::uint8_t* datagram, std::int32_t n, std::uint8_t layout,
                                 bool ownType) {
    MessageView view;
    bool decoded =
        ownType ? Message_Decode(datagram, n, view) : Message_DecodeAs(layout, datagram, n, view);
    // A refused size must leave the view empty. Returning here also keeps the reads of datagram[0]
    // below from touching an empty buffer.
    if (n < 1 || n > 8000) {
        Check(!decoded && view.size == 0 && view.data == nullptr);
        return view;
    }
    Check(decoded);
    if (ownType) layout = datagram[0];
    // The unsigned 32-bit result matters for the shifts below: a byte of 128 or more shifted left
    // by 24 would not fit a signed int.
    auto at = [&](std::int32_t i) -> std::uint32_t { return i < n ? datagram[i] : 0; };

    Check(view.type == datagram[0] && view.size == n);
    bool block = layout >= 1 && layout <= 4;
    // The flag needs all 8 header bytes, yet the fields are compared even when the header is cut
    // short: with n = 4, address holds just its two low bytes.
    Check(view.hasHeader == (block && n >= 8));
    std::uint32_t address = at(2) | at(3) << 8 | at(4) << 16 | at(5) << 24;
    std::uint32_t length = at(6) | at(7) << 8;
    Check(view.header.area == (block ? at(1) : 0));
    Check(view.header.address == (block ? address : 0));
    Check(view.header.length == (block ? length : 0));

    std::int32_t head = layout == 2 || layout == 3 ? 8 : layout == 5 ? 3 : 0;
    std::uint32_t dataLength = layout == 2 || layout == 3 ? length
                               : layout == 5              ? at(1) | at(2) << 8
                                                          : 0;
    Check(view.hasDataLength == (head > 0 && n >= head));
    Check(view.dataLength == dataLength);
    std::int32_t held = head > 0 && n > head ? n - head : 0;
    Check(view.dataHeld == held);
    // The smaller of stated and held length. In layout 5 with n = 10, 7 bytes are held: a stated 4
    // gives 4, a stated 20 gives 7.
    Check(view.dataPresent ==
          static_cast<std::int32_t>(dataLength < static_cast<std::uint32_t>(held) ? dataLength
                                                                                  : held));
    // Clamped to the datagram's end, so a cut head gives a one-past-the-end pointer at most.
    Check(view.data == (head > 0 ? datagram + (n < head ? n : head) : nullptr));

    Check(view.hasStatus == (layout == 4 && n >= 9) && view.status == (layout == 4 ? at(8) : 0));
    Check(view.hasResult == (layout == 7 && n >= 2) && view.result == (layout == 7 ? at(1) : 0));
    Check(view.hasRegistration == (layout == 6 && n >= 2) &&
          view.registration == (layout == 6 ? at(1) : 0));

    std::int32_t layoutSize = 0;
    if (layout == 1) layoutSize = 8;
    if (layout == 4) layoutSize = 9;
    if (layout == 6 || layout == 7) layoutSize = 2;
    if (head > 0) layoutSize = head + static_cast<std::int32_t>(dataLength);
    Check(view.layoutSize == layoutSize);
    // Surplus bytes behind the layout are accepted, while a layout without a known size stays at 0
    // and is never complete.
    Check(view.complete == (layoutSize > 0 && n >= layoutSize));
    return view;
}

inline MessageView DecodeChecked(const std::vector<std::uint8_t>& datagram, std::uint8_t layout,
                                 bool ownType) {
    // An empty vector may give a null pointer, which the size check refuses before any byte is
    // read.
    return DecodeChecked(datagram.data(), static_cast<std::int32_t>(datagram.size()), layout,
                         ownType);
}

} // namespace tavrix::fuzz
