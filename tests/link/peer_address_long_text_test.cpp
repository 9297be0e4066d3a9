// A peer text far longer than any address: more separators than a 32-bit
// count holds. The text is one block of dots mapped again and again into one
// stretch of address space, so it spans 2 GiB while it takes 1 MiB of memory.
// Linux only (memfd_create, mmap).
#include "endpoint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

using namespace tavrix;

namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
// 2^31 + 1 MiB dots: past the largest count a 32-bit int holds.
constexpr std::size_t BLOCKS = 2049;
constexpr std::size_t TEXT_BYTES = BLOCKS * BLOCK_BYTES;

// The text of dots and its terminating zero, unmapped at the end of the test.
class TwoGigabyteText : public ::testing::Test {
  protected:
    void SetUp() override {
        if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
        block_ = memfd_create("dots", MFD_CLOEXEC);
        ASSERT_GE(block_, 0);
        ASSERT_EQ(ftruncate(block_, BLOCK_BYTES), 0);
        void* fill = mmap(nullptr, BLOCK_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, block_, 0);
        ASSERT_NE(fill, MAP_FAILED);
        std::memset(fill, '.', BLOCK_BYTES);
        munmap(fill, BLOCK_BYTES);

        size_ = TEXT_BYTES + static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* base =
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(base, MAP_FAILED);
        text_ = static_cast<char*>(base);
        for (std::size_t i = 0; i < BLOCKS; ++i)
            ASSERT_NE(mmap(text_ + i * BLOCK_BYTES, BLOCK_BYTES, PROT_READ, MAP_SHARED | MAP_FIXED,
                           block_, 0),
                      MAP_FAILED);
        ASSERT_NE(mmap(text_ + TEXT_BYTES, size_ - TEXT_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0),
                  MAP_FAILED); // zero: the end of the text
        ASSERT_EQ(text_[TEXT_BYTES - 1], '.');
        ASSERT_EQ(text_[TEXT_BYTES], '\0');
    }
    void TearDown() override {
        if (text_ != nullptr) munmap(text_, size_);
        if (block_ >= 0) close(block_);
    }

    int block_ = -1;
    char* text_ = nullptr;
    std::size_t size_ = 0;
};

TEST_F(TwoGigabyteText, SetsFourZerosAndWritesNothingElse) {
    struct Guarded {
        std::uint8_t before[16];
        PeerAddress peer;
        std::uint8_t after[16];
    } guarded;
    std::memset(&guarded, 0x5A, sizeof guarded);
    guarded.peer.port = 4321;

    PeerAddress_Parse(text_, guarded.peer);

    for (std::uint8_t b : guarded.peer.address)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(guarded.peer.port, 4321);
    for (std::uint8_t b : guarded.before)
        EXPECT_EQ(b, 0x5A);
    for (std::uint8_t b : guarded.after)
        EXPECT_EQ(b, 0x5A);
}

} // namespace
