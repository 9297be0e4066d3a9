/*
 * Works out which kind of message a threaded-build payload holds by testing it against both
 * layouts. A layout fits only if its head plus the length stored in that head equals the payload
 * size exactly.
 */
#include "pushed_message.h"

#include "wire.h"

namespace tavrix::tools {

namespace {

// Offsets in a payload are one less than in the message: the type byte is gone.
constexpr std::size_t WRITE_HEAD = BLOCK_HEAD_BYTES - 1;
constexpr std::size_t DATA_HEAD = DATA_HEAD_BYTES - 1;

} // namespace

const char* PushedKind_Name(PushedKind kind) {
    switch (kind) {
    case PushedKind::Write:
        return "write";
    case PushedKind::Data:
        return "data";
    case PushedKind::WriteOrData:
        return "write or data";
    default:
        return "unknown";
    }
}

PushedMessage PushedMessage_FromPayload(std::span<const std::uint8_t> p) {
    PushedMessage m;
    m.raw.assign(p.begin(), p.end());
    // The size test comes first so that the length field is never read past the end. With the
    // 7-byte head, a stored length of 3 fits only a 10-byte payload.
    bool write = p.size() >= WRITE_HEAD &&
                 WRITE_HEAD + Wire_Read16(p.data() + OFFSET_LENGTH - 1) == p.size();
    bool data = p.size() >= DATA_HEAD &&
                DATA_HEAD + Wire_Read16(p.data() + OFFSET_DATA_LENGTH - 1) == p.size();
    // A payload that fits both layouts is filled in as a write but marked WriteOrData; `raw` still
    // allows the other reading.
    if (write) {
        m.kind = data ? PushedKind::WriteOrData : PushedKind::Write;
        m.area = p[OFFSET_AREA - 1];
        m.address = Wire_Read32(p.data() + OFFSET_ADDRESS - 1);
        m.data.assign(p.begin() + WRITE_HEAD, p.end());
    } else if (data) {
        m.kind = PushedKind::Data;
        m.data.assign(p.begin() + DATA_HEAD, p.end());
    } else {
        m.data = m.raw;
    }
    return m;
}

} // namespace tavrix::tools
