// The busy wait of the confirmed requests: one send, then at most just over
// 1000 ms for the first datagram.
#include "direct_fixture.h"

#include <atomic>

#include "clock.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

struct CallCase {
    const char* name;
    std::function<std::int32_t()> call;
    Bytes answer;              // what the peer would answer
    std::int32_t answerResult; // the call's result for that answer
};
[[maybe_unused]] void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

std::uint8_t readDestination[16];

const CallCase CALLS[] = {
    {"Register", [] { return Mem_Reg(1); }, B({7, 1}), 1},
    {"Read", [] { return Mem_Read(3, 258, 16, readDestination); }, B({2}) + Head(16) + Pattern(16),
     16},
    {"Write",
     [] {
         std::uint8_t source[4] = {1, 2, 3, 4};
         return Mem_Write(3, source, 258, 4);
     },
     B({4}) + Head(4) + B({1}), 1},
};

std::string CaseName(const ::testing::TestParamInfo<CallCase>& info) {
    return info.param.name;
}

} // namespace

class SilentPeer : public DirectClientTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(SilentPeer, GivesUpAfterJustOverOneSecondHavingSentOnce) {
    std::fill(std::begin(readDestination), std::end(readDestination), 0xEE);
    auto start = Clock::now();
    EXPECT_EQ(GetParam().call(), -1);
    double elapsed = MillisecondsBetween(start, Clock::now());
    RecordProperty("elapsed_ms", std::to_string(elapsed));
    EXPECT_GE(elapsed, 999.0);
    EXPECT_LT(elapsed, 2500.0);
    EXPECT_TRUE(NothingSentAfter(1)) << "the request went out once";
    EXPECT_TRUE(std::all_of(std::begin(readDestination), std::end(readDestination),
                            [](std::uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(Direct, SilentPeer, ::testing::ValuesIn(CALLS), CaseName);

// The clock is scripted: its first reading starts the wait while the answer
// is pushed into the endpoint; its second, in the pass that takes the answer,
// lies `secondReadingMs` later.
struct ExpiryCase {
    CallCase call;
    std::int32_t secondReadingMs;
    bool answered;
};
void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.call.name;
}

class PassOfExpiry : public DirectClientTest, public ::testing::WithParamInterface<ExpiryCase> {
  protected:
    static constexpr std::int32_t START_SECONDS = 1'000'000;
    static constexpr std::int32_t START_MS = 500;

    void TearDown() override { Clock_UseTimeSource(nullptr); }

    static platform::TimeOfDay Reading() {
        std::int32_t reading = readings++;
        if (reading == 0) {
            current->Push(current->GetParam().call.answer);
            return {START_SECONDS, START_MS};
        }
        // Any further reading lies far beyond, so that a wait always ends.
        std::int32_t ms = START_MS + (reading == 1 ? current->GetParam().secondReadingMs : 10000);
        return {START_SECONDS + ms / 1000, ms % 1000};
    }

    static inline std::atomic<std::int32_t> readings{0};
    static inline PassOfExpiry* current = nullptr;
};

TEST_P(PassOfExpiry, DropsADatagramTakenWhenTheTimeIsOver) {
    const ExpiryCase& c = GetParam();
    current = this;
    readings = 0;
    Clock_UseTimeSource(&PassOfExpiry::Reading);
    EXPECT_EQ(c.call.call(), c.answered ? c.call.answerResult : -1);
    EXPECT_EQ(readings.load(), 2); // the answer was taken in the second pass
    Clock_UseTimeSource(nullptr);

    // A dropped answer is gone from the endpoint: the next message is the
    // one pushed after it.
    Push(B({MSG_DATA, 1, 0, 42}));
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    std::uint8_t data[MAX_DATAGRAM] = {};
    EXPECT_EQ(Mem_Receive(&area, &address, data), 1);
    EXPECT_EQ(data[0], 42);
}

INSTANTIATE_TEST_SUITE_P(
    Direct, PassOfExpiry,
    ::testing::Values(ExpiryCase{CALLS[0], 1001, false}, ExpiryCase{CALLS[1], 1001, false},
                      ExpiryCase{CALLS[2], 1001, false}, ExpiryCase{CALLS[0], 1000, true},
                      ExpiryCase{CALLS[1], 1000, true}, ExpiryCase{CALLS[2], 1000, true}),
    [](const auto& info) {
        return std::string(info.param.call.name) +
               (info.param.answered ? "AtExactly1000ms" : "At1001ms");
    });
