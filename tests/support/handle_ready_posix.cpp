/*
 * Asks poll about one descriptor; nothing is read from it, so a signalled handle stays signalled.
 */
#include <poll.h>

#include "handle_ready.h"

namespace tavrix::test {

bool WaitSignalled(std::intptr_t handle, std::chrono::milliseconds timeout) {
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    return poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
}

} // namespace tavrix::test
