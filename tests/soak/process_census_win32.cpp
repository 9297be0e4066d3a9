// Windows: the process's handle count and its threads in a system snapshot.
#include "process_census.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>

namespace tavrix::test {
namespace {

std::int32_t ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::int32_t count = 0;
    DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

std::int32_t Handles() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0)
        return static_cast<std::int32_t>(handles);
    return -1; // wine reads 0 here: unknown
}

} // namespace

ProcessCensus ProcessCensus_Take() {
    return {Handles(), ThreadsOfThisProcess()};
}

} // namespace tavrix::test
