// The DLL's entry, which runs the unload handler as the host frees the
// module, and the end of the process.
#include <atomic>

#include "module_unload.h"
#include "win32.h"

namespace tavrix::platform {
namespace {

std::atomic<void (*)()> unloadHandler{nullptr};

} // namespace

void Module_OnUnload(void (*handler)()) {
    unloadHandler.store(handler);
}

// The loader's own flag for the process's end, which it sets before the
// detach it runs then.
bool Process_Ending() {
    using ShutdownQuery = BOOLEAN(WINAPI*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    // Through void (*)(): the cast between unrelated function types that a
    // looked-up export needs.
    auto query = reinterpret_cast<ShutdownQuery>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
    return query != nullptr && query() != FALSE;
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
        tavrix::platform::GuestThreads_CloseCalledOff();
    }
    return TRUE;
}
