// Ten thousand connections of the threaded build, opened and closed, leave
// no descriptor, handle, thread or sockets-library reference behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "fresh_threaded.h"
#include "platform.h"
#include "process_census.h"
#include "scripted_peer.h"
#include "tavrix.h"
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

using ThreadedSoak = FreshClient;

TEST_F(ThreadedSoak, ConnectCloseCyclesLeaveNothingBehind) {
    std::uint16_t peerPort = FreePort();
    // One cycle first, so that whatever the system sets up once for sockets
    // and threads is already in the count.
    ASSERT_EQ(Mem_Connect("127.0.0.1", peerPort, 0), 1);
    Mem_Close();
    ProcessCensus before = ProcessCensus_Take();
    std::int32_t references = platform::Sockets_References();

    for (int i = 0; i < CYCLES; ++i) {
        ASSERT_EQ(Mem_Connect("127.0.0.1", peerPort, 0), 1) << "cycle " << i;
        // Every fourth cycle reconnects over the open connection first.
        if (i % 4 == 3) {
            ASSERT_EQ(Mem_Connect("127.0.0.1", peerPort, 0), 1) << "cycle " << i;
        }
        Mem_Close();
    }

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
