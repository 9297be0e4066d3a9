// The listen command's loop, whichever build takes the pushed messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "command_output.h"

namespace tavrix::tools {

// Takes one pushed message into `m`, waiting at most `waitMs` for one; false
// when none came.
using PushedTaker = std::function<bool(PushedMessage& m, std::int32_t waitMs)>;

// Prints the listening line (with `localPort`, the port the client's socket
// is bound to), every message `take` gives, and the end line; ends on time,
// count or `interrupted`. Returns the exit status.
int Listen_Run(const Output& out, std::uint16_t localPort, const PushedTaker& take,
               const std::atomic<bool>& interrupted);

} // namespace tavrix::tools
