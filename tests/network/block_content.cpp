#include "block_content.h"

namespace tavrix::netlab {

namespace {

// Set in the index word so that a block's stamp is never all zeros.
constexpr std::uint32_t STAMP_MARK = 0x4E4C0000u;

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return value;
}

// The filler byte at `offset`: a mix of block, version and offset, so that
// two versions differ in nearly every byte, not only in their stamps.
std::uint8_t FillerByte(std::uint32_t index, std::uint32_t version, std::int32_t offset) {
    std::uint64_t x = (static_cast<std::uint64_t>(index) << 40) ^
                      (static_cast<std::uint64_t>(version) << 16) ^
                      static_cast<std::uint64_t>(offset);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<std::uint8_t>(x);
}

} // namespace

void BlockContent_Fill(std::uint8_t* bytes, std::int32_t length, std::uint32_t index,
                       std::uint32_t version) {
    Put32(bytes, STAMP_MARK | index);
    Put32(bytes + 4, version);
    for (std::int32_t i = BLOCK_STAMP_BYTES; i < length; ++i)
        bytes[i] = FillerByte(index, version, i);
}

std::uint32_t BlockContent_Version(const std::uint8_t* bytes, std::int32_t length,
                                   std::uint32_t index) {
    if (length < BLOCK_STAMP_BYTES) return FOREIGN_CONTENT;
    bool zeros = true;
    for (std::int32_t i = 0; i < length && zeros; ++i)
        zeros = bytes[i] == 0;
    if (zeros) return 0;
    if (Get32(bytes) != (STAMP_MARK | index)) return FOREIGN_CONTENT;
    std::uint32_t version = Get32(bytes + 4);
    if (version == 0 || version == FOREIGN_CONTENT) return FOREIGN_CONTENT;
    for (std::int32_t i = BLOCK_STAMP_BYTES; i < length; ++i)
        if (bytes[i] != FillerByte(index, version, i)) return FOREIGN_CONTENT;
    return version;
}

} // namespace tavrix::netlab
