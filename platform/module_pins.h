// References on the module (shared library or DLL) that holds this code.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// The module, held by a reference; 0 meaning none.
using ModulePin = std::uintptr_t;

// Takes one reference on the module that holds this code, so that it stays
// loaded until the matching Module_Unpin. Returns 0 when none was taken (on
// Linux, for code linked into the executable itself). These two, and on
// Windows Sockets_Start and Sockets_Cleanup, are the functions of the layer
// that call into the system's dynamic loader. The loader holds a lock of its
// own while it runs a module's constructors, destructors and DllMain, which
// may call the library: so neither is called while the calling thread holds
// a library lock. Module_Unpin(0) does nothing. A release that may be the
// last, and so unload the code it would return into, ends an export instead
// (unpinning_entry.h).
ModulePin Module_Pin();
void Module_Unpin(ModulePin pin);

// Whether the loader's release that an export with a result may end in
// (unpinning_entry.h) is at hand: dlclose always; on Windows ntdll's
// LdrUnloadDll, found here the first time.
bool Module_ReleaseReturningZeroReady();

} // namespace tavrix::platform
