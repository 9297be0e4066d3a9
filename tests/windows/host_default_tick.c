/* Windows at its default timer rate, simulated: this host loads tavrix.dll
 * and replaces, in the DLL's own import table, Sleep with one that ends only
 * at a tick of 15.625 ms and GetSystemTimeAsFileTime with one that advances
 * once a tick, as both behave on Windows unless some program has raised the
 * system's timer rate. Wine's own Sleep(1) lasts about 1 ms, so without this
 * the old and the new pause could not be told apart here.
 *
 *   host_default_tick            the system as Windows 10 1803 and later:
 *                                high-resolution timers and the precise clock
 *   host_default_tick fallback   as an older system: the DLL is refused the
 *                                high-resolution flag and finds no precise clock
 *
 * It measures the threaded round trip of Mem_Reg against a loopback server
 * and prints it. Exit status 0 when the round trip stays within a few
 * milliseconds (high-resolution) or shows the tick (fallback: the
 * simulation works, so the other run means something). */
#include "host_peer.h"
#include "import_patch.h"

#include <stdint.h>
#include <stdlib.h>

typedef int32_t(__stdcall* ConnectCall)(const char*, int32_t, int32_t);
typedef int32_t(__stdcall* RegCall)(int32_t);
typedef void(__stdcall* CloseCall)(void);

/* The default rate: 64 ticks a second. */
#define TICK_100NS 156250LL

static LARGE_INTEGER frequency;

static long long Now100ns(void) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (long long)(now.QuadPart * 10000000.0 / (double)frequency.QuadPart);
}

static volatile LONG coarseSleeps = 0;
static volatile LONG coarseClockReads = 0;
static volatile LONG refusedTimers = 0;

/* Sleep as at the default rate: it ends at the first tick at least `ms` from
 * now. Sleep(0) only yields, as on Windows. */
static VOID WINAPI CoarseSleep(DWORD ms) {
    InterlockedIncrement(&coarseSleeps);
    if (ms == 0) {
        Sleep(0);
        return;
    }
    long long end = Now100ns() + (long long)ms * 10000;
    end = (end + TICK_100NS - 1) / TICK_100NS * TICK_100NS;
    while (Now100ns() < end)
        Sleep(1); /* this host's own Sleep: wine's, about 1 ms */
}

/* The time of day as at the default rate: it stands still between ticks. */
static VOID WINAPI CoarseFileTime(LPFILETIME time) {
    InterlockedIncrement(&coarseClockReads);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG value = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    value -= value % TICK_100NS;
    time->dwLowDateTime = (DWORD)value;
    time->dwHighDateTime = (DWORD)(value >> 32);
}

/* A system before Windows 10 1803 refuses the high-resolution flag. */
static HANDLE WINAPI RefusingCreateTimer(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name,
                                         DWORD flags, DWORD access) {
    if (flags & 0x00000002) {
        InterlockedIncrement(&refusedTimers);
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return CreateWaitableTimerExW(attributes, name, flags, access);
}

/* A system before Windows 8 has no precise clock. */
static FARPROC WINAPI ClocklessGetProcAddress(HMODULE module, LPCSTR name) {
    if ((ULONG_PTR)name > 0xFFFF && strcmp(name, "GetSystemTimePreciseAsFileTime") == 0)
        return NULL;
    return GetProcAddress(module, name);
}

static int CompareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    int fallback = argc > 1 && strcmp(argv[1], "fallback") == 0;
    QueryPerformanceFrequency(&frequency);

    HMODULE dll = LoadLibraryW(L"tavrix.dll");
    CHECK(dll != NULL);
    if (dll == NULL) return 1;
    CHECK(ReplaceImport(dll, "kernel32.dll", "Sleep", (void*)CoarseSleep));
    CHECK(ReplaceImport(dll, "kernel32.dll", "GetSystemTimeAsFileTime", (void*)CoarseFileTime));
    if (fallback) {
        CHECK(ReplaceImport(dll, "kernel32.dll", "CreateWaitableTimerExW",
                            (void*)RefusingCreateTimer));
        CHECK(ReplaceImport(dll, "kernel32.dll", "GetProcAddress", (void*)ClocklessGetProcAddress));
    }
    ConnectCall connect = (ConnectCall)(void*)GetProcAddress(dll, "Mem_Connect");
    RegCall reg = (RegCall)(void*)GetProcAddress(dll, "Mem_Reg");
    CloseCall close = (CloseCall)(void*)GetProcAddress(dll, "Mem_Close");
    CHECK(connect != NULL && reg != NULL && close != NULL);
    if (failures > 0) return 1;

    HostPeer peer;
    CHECK(HostPeer_Start(&peer));
    CHECK_EQ(connect("127.0.0.1", peer.port, 0), 1);

    enum { ROUND_TRIPS = 40 };
    double ms[ROUND_TRIPS];
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        long long start = Now100ns();
        CHECK_EQ(reg(1), 1);
        ms[i] = (double)(Now100ns() - start) / 10000.0;
    }
    close();
    HostPeer_Stop(&peer);
    qsort(ms, ROUND_TRIPS, sizeof ms[0], CompareDoubles);
    double median = ms[ROUND_TRIPS / 2];
    printf("default tick simulated, %s: threaded round trip median %.2f ms, slowest %.2f ms "
           "(%ld coarse sleeps, %ld coarse clock reads, %ld timers refused)\n",
           fallback ? "fallback (Sleep(1), coarse clock)" : "high-resolution timer, precise clock",
           median, ms[ROUND_TRIPS - 1], coarseSleeps, coarseClockReads, refusedTimers);
    if (fallback) {
        /* One tick of 15.6 ms at least for the receiver's pass or the look. */
        CHECK(median > 10.0);
        CHECK(coarseSleeps > 0);
        CHECK(refusedTimers > 0);
        CHECK(coarseClockReads > 0);
    } else {
        /* The pauses and wine's own socket and thread wake-ups: about 3 ms
         * under wine, more on a loaded machine; a tick would be 15.6. */
        CHECK(median < 8.0);
        CHECK(coarseClockReads == 0);
    }
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}
