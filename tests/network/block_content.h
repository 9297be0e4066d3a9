// The contents the network tests write into the server's blocks: every
// version of every block holds bytes of its own, so a read answered with
// another block's bytes, another length's or an older version's is told
// apart from the right answer by the bytes alone.
#pragma once

#include <cstdint>

namespace tavrix::netlab {

// BlockContent_Version's result for bytes that are no version of the block.
inline constexpr std::uint32_t FOREIGN_CONTENT = UINT32_MAX;

// The shortest block the contents fit: its index and version come first.
inline constexpr std::int32_t BLOCK_STAMP_BYTES = 8;

// Fills `bytes[0, length)` with version `version` (1 or more) of block
// `index` (below 65536). A read of a shorter length from the block's start sees a prefix of
// the same bytes. `length` is at least BLOCK_STAMP_BYTES.
void BlockContent_Fill(std::uint8_t* bytes, std::int32_t length, std::uint32_t index,
                       std::uint32_t version);

// The version of block `index` that `bytes[0, length)` (read from the block's
// start) holds: 0 for all zeros, the server's contents before any write;
// FOREIGN_CONTENT when the bytes are no version of that block.
std::uint32_t BlockContent_Version(const std::uint8_t* bytes, std::int32_t length,
                                   std::uint32_t index);

} // namespace tavrix::netlab
