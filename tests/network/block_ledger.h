// What a test host knows of one block on the server: the versions it may hold
// now. Writes carry rising versions and the server takes a block's writes in
// the order they were made, so the versions the server holds only rise; a
// read that returns a version older than one already confirmed (stored or
// read) got an answer that was not its own.
#pragma once

#include <cstdint>

namespace tavrix::netlab {

// How a read's bytes compare with what the block may hold.
enum class ReadVerdict {
    Right,   // a version the block may hold
    Stale,   // a version older than one confirmed before the read began
    Foreign, // no version of this block, or one never written
};

class BlockLedger {
  public:
    // The version a new write carries; from the call on, the server may hold it.
    std::uint32_t StartWrite();
    // The server answered the write of `version` with "stored".
    void WriteStored(std::uint32_t version);

    // The oldest version a read that begins now may return.
    std::uint32_t Confirmed() const { return confirmed_; }
    // Judges a read that began when Confirmed() was `confirmedAtStart` and
    // returned `version` (BlockContent_Version's result); a right one confirms
    // `version`.
    ReadVerdict FinishRead(std::uint32_t confirmedAtStart, std::uint32_t version);

  private:
    std::uint32_t confirmed_ = 0; // held by the server at some time since confirmed
    std::uint32_t newest_ = 0;    // the newest version sent
};

} // namespace tavrix::netlab
