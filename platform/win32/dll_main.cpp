// The DLL's entry, and the function it runs when the host unloads the module.
#include <atomic>

#include "win32.h"

namespace tavrix::platform {
namespace {

std::atomic<void (*)()> unloadHandler{nullptr};

} // namespace

void Module_OnUnload(void (*handler)()) {
    unloadHandler.store(handler);
}

} // namespace tavrix::platform

// The DLL's entry. On FreeLibrary (reserved is null) the unload handler
// closes what the module still holds open; at the end of the process
// (reserved is not null) the system takes everything back, and nothing is
// done. Linked into an executable, this is never called.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        if (void (*handler)() = tavrix::platform::unloadHandler.load()) handler();
        tavrix::platform::PauseTimers_Close();
        tavrix::platform::CalledOffThread_Close();
    }
    return TRUE;
}
