/*
 * Keeps one block's newest sent and highest confirmed versions and judges reads against them.
 */
#include "block_ledger.h"

#include "block_content.h"

namespace tavrix::netlab {

std::uint32_t BlockLedger::StartWrite() {
    return ++newest_;
}

void BlockLedger::WriteStored(std::uint32_t version) {
    if (version > confirmed_) confirmed_ = version;
}

ReadVerdict BlockLedger::FinishRead(std::uint32_t confirmedAtStart, std::uint32_t version) {
    if (version == FOREIGN_CONTENT || version > newest_) return ReadVerdict::Foreign;
    // Compared with the value at the start, as a write may raise confirmed_ during the read.
    if (version < confirmedAtStart) return ReadVerdict::Stale;
    if (version > confirmed_) confirmed_ = version;
    return ReadVerdict::Right;
}

} // namespace tavrix::netlab
