/*
 * A single poll call decides; a timeout and a failed call both give false.
 */
#include <poll.h>

#include "wait_handle.h"

namespace tavrix::test {

bool WaitHandleSignalled(std::intptr_t handle, std::chrono::milliseconds timeout) {
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    return poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

} // namespace tavrix::test
