// References on the DLL that holds this code, and the loader's release that
// an export with a result ends in.
#include "module_pins.h"
#include "win32.h"

// The release an export with a result ends in (unpinning_entry.h), read by
// the entry's own instructions.
extern "C" {
void* volatile tavrixReleaseReturningZero = nullptr;
}

namespace tavrix::platform {

ModulePin Module_Pin() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&Module_Pin), &module))
        return 0;
    return reinterpret_cast<ModulePin>(module);
}

void Module_Unpin(ModulePin pin) {
    if (pin != 0) FreeLibrary(reinterpret_cast<HMODULE>(pin));
}

// FreeLibrary returns TRUE; LdrUnloadDll, which it calls, returns 0
// (STATUS_SUCCESS) for the same release, which is what an export whose
// success is 0 must leave its caller. ntdll is in every process.
bool Module_ReleaseReturningZeroReady() {
    if (tavrixReleaseReturningZero != nullptr) return true;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC release = ntdll != nullptr ? GetProcAddress(ntdll, "LdrUnloadDll") : nullptr;
    if (release == nullptr) return false;
    InterlockedExchangePointer(&tavrixReleaseReturningZero, reinterpret_cast<void*>(release));
    return true;
}

} // namespace tavrix::platform
