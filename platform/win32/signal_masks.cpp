#include "signal_masks.h"

#include <cstring>

namespace tavrix::platform {

// Windows threads have no signal masks: nothing to carry over.
void SignalMask_OfThisThread(SignalMask& mask) {
    std::memset(mask.storage, 0, sizeof mask.storage);
}

void SignalMask_Apply(const SignalMask& mask, SignalMask& previous) {
    static_cast<void>(mask);
    std::memset(previous.storage, 0, sizeof previous.storage);
}

} // namespace tavrix::platform
