// The threaded build's process-wide state as at load, for the programs that
// link its core.
#pragma once

#include "client_state.h"
#include "fresh_state.h"
#include "tavrix.h"

namespace tavrix::test {

// Ends the receiver and closes the endpoint (releasing its sockets-library
// reference), then zeroes the client record: pending states, answer stores,
// the ring and its cursors. No other thread may be in a call.
inline void ResetThreadedClient() {
    Mem_Close();
    ZeroRecord(Client);
    ResetLinkState();
}

class FreshClient : public ::testing::Test {
  protected:
    void SetUp() override { ResetThreadedClient(); }
    void TearDown() override { ResetThreadedClient(); }
};

} // namespace tavrix::test
