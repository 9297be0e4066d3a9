// Ten thousand connections of the direct build, each to another local port
// than the one before, leave exactly the one endpoint in use behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "fresh_direct.h"
#include "platform.h"
#include "process_census.h"
#include "scripted_peer.h"
#include "tavrix_direct.h"
#include "test_seams.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Fewer under valgrind (TAVRIX_SOAK_CYCLES), where a thousand already show
// anything a cycle leaves behind.
#ifdef TAVRIX_SOAK_CYCLES
constexpr int CYCLES = TAVRIX_SOAK_CYCLES;
#else
constexpr int CYCLES = 10000;
#endif

using DirectSoak = FreshDirectClient;

TEST_F(DirectSoak, ConnectsAlternatingPortsLeaveOneEndpoint) {
    std::uint16_t peerPort = FreePort();
    std::uint16_t ports[2] = {FreePort(), FreePort()};
    ASSERT_EQ(Mem_Connect("127.0.0.1", peerPort, ports[1]), 1);
    ProcessCensus before = ProcessCensus_Take();
    std::int32_t references = platform::Sockets_References();

    for (int i = 0; i < CYCLES; ++i)
        ASSERT_EQ(Mem_Connect("127.0.0.1", peerPort, ports[i % 2]), 1) << "cycle " << i;

    ProcessCensus after = ProcessCensus_Take();
    std::printf("handles %d -> %d, threads %d -> %d, sockets references %d -> %d\n", before.handles,
                after.handles, before.threads, after.threads, references,
                platform::Sockets_References());
    EXPECT_GT(before.threads, 0);
    if (before.handles >= 0) {
        EXPECT_EQ(after.handles, before.handles);
    }
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(platform::Sockets_References(), references);
}

} // namespace
