// Fork and cancellation on Windows: processes do not fork, and threads are
// not cancelled (TerminateThread is no request a thread can hold off), so
// there is nothing to register and nothing to hold.
#include "fork_cancellation.h"

namespace tavrix::platform {

std::int32_t Cancellation_Hold() {
    return 0;
}

void Cancellation_Restore(std::int32_t) {}

void Process_OnFork(void (*)(), void (*)(), void (*)()) {}

} // namespace tavrix::platform
