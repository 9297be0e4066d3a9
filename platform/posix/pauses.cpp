// Pauses of 1 ms with the thread's timer slack.
#include <cerrno>
#include <ctime>

#include <sys/prctl.h>

#include "pauses.h"

namespace tavrix::platform {

void Pause_OneMillisecond() {
    timespec pause{0, 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

std::int64_t Pause_TightenPrecision() {
    // The default timer slack of 50 us stretches every 1 ms pause to ~1.07 ms.
    int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    return previous;
}

void Pause_RestorePrecision(std::int64_t token) {
    if (token > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(token), 0, 0, 0);
}

} // namespace tavrix::platform
