// Wakes on Linux: an eventfd each.
#include <cerrno>

#include <sys/eventfd.h>
#include <unistd.h>

#include "wakes.h"

namespace tavrix::platform {
namespace {

int Wake_Descriptor(WakeHandle wake) {
    return static_cast<int>(wake - 1);
}

} // namespace

WakeHandle Wake_Create() {
    // Kept off descriptor 0 like sockets, which callers keep for "none".
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? 0 : static_cast<WakeHandle>(fd) + 1;
}

void Wake_Destroy(WakeHandle wake) {
    if (wake != 0) close(Wake_Descriptor(wake));
}

void Wake_Set(WakeHandle wake) {
    // The counter only ever holds 0 (clear) or more (set); a second set adds
    // to it, which a clear drains all the same.
    std::uint64_t one = 1;
    while (write(Wake_Descriptor(wake), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wake_Clear(WakeHandle wake) {
    std::uint64_t drained = 0;
    while (read(Wake_Descriptor(wake), &drained, sizeof drained) < 0 && errno == EINTR) {
    }
}

std::intptr_t Wake_Native(WakeHandle wake) {
    return wake == 0 ? -1 : Wake_Descriptor(wake);
}

} // namespace tavrix::platform
