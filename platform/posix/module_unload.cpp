// The module's destructor, which runs the unload handler, and the end of the
// process.
#include <atomic>

#include "module_unload.h"

namespace tavrix::platform {
namespace {

std::atomic<void (*)()> unloadHandler{nullptr};

// Runs when the module is unloaded (dlclose) and at the end of the process.
__attribute__((destructor)) void Module_Unloading() {
    if (void (*handler)() = unloadHandler.load()) handler();
}

} // namespace

void Module_OnUnload(void (*handler)()) {
    unloadHandler.store(handler);
}

// The other threads go on running while the process runs its exit handlers.
bool Process_Ending() {
    return false;
}

} // namespace tavrix::platform
