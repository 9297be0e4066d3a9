// The direct build's process-wide state as at load, for the programs that
// link its core.
#pragma once

#include "direct_client_state.h"
#include "fresh_state.h"

namespace tavrix::test {

// Closes the endpoint with whatever still waits in it (releasing its
// sockets-library reference), then zeroes the client record: no endpoint, no
// peer, an empty read store.
inline void ResetDirectClient() {
    Endpoint_Close(DirectClient.link.endpoint);
    ZeroRecord(DirectClient);
    ResetLinkState();
}

class FreshDirectClient : public ::testing::Test {
  protected:
    void SetUp() override { ResetDirectClient(); }
    void TearDown() override { ResetDirectClient(); }
};

} // namespace tavrix::test
