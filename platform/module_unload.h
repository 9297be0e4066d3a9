// What runs as the module leaves the process: unloaded by the host, or with
// the end of the process.
#pragma once

namespace tavrix::platform {

// Sets the function run when the host unloads the module: on Linux from the
// module's destructor (dlclose, and the end of the process); on Windows in
// DLL_PROCESS_DETACH of a FreeLibrary, never at the end of the process, when
// the system takes back every handle itself. It runs under the loader lock:
// it may close sockets, but not wait, start threads or call Sockets_Cleanup
// (WSACleanup is forbidden there). nullptr removes it.
void Module_OnUnload(void (*handler)());

// True while the process ends on Windows (ExitProcess, a return from main):
// the system has ended every other thread, wherever it was, and runs the
// modules' detach. A lock or a count such a thread held is never given back.
// False elsewhere, and before.
bool Process_Ending();

} // namespace tavrix::platform
