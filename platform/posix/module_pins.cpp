// References on the shared library that holds this code, through dlopen.
#include <dlfcn.h>

#include "module_pins.h"

namespace tavrix::platform {

// The module as dlopen knows it; 0 when the code is linked into the
// executable itself.
ModulePin Module_Pin() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Module_Pin), &info) == 0 || info.dli_fname == nullptr)
        return 0;
    return reinterpret_cast<ModulePin>(dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD));
}

void Module_Unpin(ModulePin pin) {
    if (pin != 0) dlclose(reinterpret_cast<void*>(pin));
}

bool Module_ReleaseReturningZeroReady() {
    return true; // dlclose returns 0 for a release that succeeds
}

} // namespace tavrix::platform
