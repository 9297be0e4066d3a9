// Wakes on Windows: a manual-reset event each.
#include "wakes.h"
#include "win32.h"

namespace tavrix::platform {

// The handle itself is kept in the WakeHandle, so it must fit whole.
static_assert(sizeof(HANDLE) <= sizeof(WakeHandle));

WakeHandle Wake_Create() {
    // Stays set, releasing every waiter, until Wake_Clear resets it. A failed creation gives 0,
    // which Wake_Destroy skips.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return reinterpret_cast<WakeHandle>(event);
}

void Wake_Destroy(WakeHandle wake) {
    if (wake != 0) CloseHandle(reinterpret_cast<HANDLE>(wake));
}

void Wake_Set(WakeHandle wake) {
    SetEvent(reinterpret_cast<HANDLE>(wake));
}

void Wake_Clear(WakeHandle wake) {
    ResetEvent(reinterpret_cast<HANDLE>(wake));
}

std::intptr_t Wake_Native(WakeHandle wake) {
    return wake;
}

} // namespace tavrix::platform
