// What the loader-lock hosts share: the timing of unloads, the events by
// which a child tells its parent it returns from main or has closed, and the
// runner that starts each scenario in a child process of its own and times
// the child's end once main has returned. Header only, as host_peer.h is: its
// CHECKs count into the including program's failures.
#ifndef LOADER_LOCK_HOST_H
#define LOADER_LOCK_HOST_H

#include "host_peer.h"

#include <string>

// A scenario run in a child process. Those marked closesAtExit leave a
// connection that a close at the end of the process ends; those marked
// holdsNoSockets run without the peer, so that the child never starts the
// sockets library itself: the library's connects and closes start and clean
// it up for good.
struct LoaderLockScenario {
    const char* name;
    void (*run)(HostPeer& peer);
    bool closesAtExit;
    bool holdsNoSockets;
};

// What tells one host apart: its name in the usage line, the prefix of its
// event names, and how long an unload or a process end may take.
struct LoaderLockHost {
    const char* program;
    const char* eventPrefix;
    DWORD promptMs;
};

// How long a child may run at all before it counts as hung.
constexpr DWORD CHILD_BOUND_MS = 60000;

static inline LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

static inline double MillisecondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * (double)(now.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
}

// Unloads `plugin` and checks the FreeLibrary returns within `promptMs`.
static inline void FreePromptly(HMODULE plugin, const char* what, DWORD promptMs) {
    LARGE_INTEGER start = Now();
    CHECK(FreeLibrary(plugin));
    double ms = MillisecondsSince(start);
    printf("%s: FreeLibrary took %.1f ms\n", what, ms);
    CHECK(ms < promptMs);
}

// Checks that `library` is unloaded within `promptMs`: a library thread
// called off under the loader lock releases its module pin on its way out, as
// soon as the lock is free, so this waits a little.
static inline void ExpectUnloaded(const char* library, DWORD promptMs) {
    LARGE_INTEGER start = Now();
    while (GetModuleHandleA(library) != NULL && MillisecondsSince(start) < promptMs)
        Sleep(5);
    CHECK(GetModuleHandleA(library) == NULL);
}

// Sets the named event the other process of the pair waits on, if it exists.
static inline void SetNamedEvent(const char* name) {
    if (HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name)) {
        SetEvent(event);
        CloseHandle(event);
    }
}

// Checks that the close the plug-in or the executable made has run to its end.
static inline void ExpectClosed() {
    char name[128];
    CHECK(GetEnvironmentVariableA("TAVRIX_CLOSED_EVENT", name, sizeof name) > 0);
    HANDLE closed = OpenEventA(SYNCHRONIZE, FALSE, name);
    CHECK(closed != NULL && WaitForSingleObject(closed, 0) == WAIT_OBJECT_0);
    if (closed != NULL) CloseHandle(closed);
}

// In the child: runs the scenario, tells the parent it returns from main.
static inline int RunLoaderLockChild(const LoaderLockScenario& scenario,
                                     const char* returningEvent) {
    HostPeer peer;
    memset(&peer, 0, sizeof peer);
    if (!scenario.holdsNoSockets) CHECK(HostPeer_Start(&peer));
    scenario.run(peer);
    SetNamedEvent(returningEvent);
    return failures == 0 ? 0 : 1;
}

// In the parent: starts the child and watches it end.
static inline int RunLoaderLockParent(const LoaderLockHost& host,
                                      const LoaderLockScenario& scenario) {
    std::string id = std::to_string(GetCurrentProcessId());
    std::string returningName = host.eventPrefix + std::string("returning-") + id;
    std::string closedName = host.eventPrefix + std::string("closed-") + id;
    HANDLE returning = CreateEventA(NULL, TRUE, FALSE, returningName.c_str());
    HANDLE closed = CreateEventA(NULL, TRUE, FALSE, closedName.c_str());
    CHECK(returning != NULL && closed != NULL);
    SetEnvironmentVariableA("TAVRIX_CLOSED_EVENT", closedName.c_str());

    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    std::string command =
        std::string("\"") + self + "\" child " + scenario.name + " " + returningName;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
        fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
        return 1;
    }
    HANDLE both[2] = {returning, child.hProcess};
    DWORD first = WaitForMultipleObjects(2, both, FALSE, CHILD_BOUND_MS);
    CHECK(first == WAIT_OBJECT_0 || first == WAIT_OBJECT_0 + 1);
    if (first == WAIT_OBJECT_0) {
        LARGE_INTEGER start = Now();
        DWORD ended = WaitForSingleObject(child.hProcess, CHILD_BOUND_MS);
        double ms = MillisecondsSince(start);
        printf("%s: the process ended %.1f ms after main returned\n", scenario.name, ms);
        CHECK_EQ(ended, WAIT_OBJECT_0);
        CHECK(ms < host.promptMs);
    }
    if (WaitForSingleObject(child.hProcess, 0) != WAIT_OBJECT_0) {
        fprintf(stderr, "%s: the child hung; ended by the test\n", scenario.name);
        TerminateProcess(child.hProcess, 99);
        WaitForSingleObject(child.hProcess, INFINITE);
        ++failures;
    }
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CHECK_EQ(status, 0);
    if (scenario.closesAtExit) CHECK_EQ(WaitForSingleObject(closed, 0), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(returning);
    CloseHandle(closed);
    if (failures == 0) printf("%s: all checks passed\n", scenario.name);
    return failures == 0 ? 0 : 1;
}

static inline const LoaderLockScenario* FindScenario(const LoaderLockScenario* scenarios,
                                                     size_t count, const char* name) {
    for (size_t i = 0; i < count; ++i)
        if (strcmp(scenarios[i].name, name) == 0) return &scenarios[i];
    return nullptr;
}

// The host's main: `program <scenario>` starts the child
// `program child <scenario> <event>` and watches it.
template <size_t N>
int RunLoaderLockHost(const LoaderLockHost& host, const LoaderLockScenario (&scenarios)[N],
                      int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "child") == 0) {
        const LoaderLockScenario* scenario = FindScenario(scenarios, N, argv[2]);
        return scenario != nullptr ? RunLoaderLockChild(*scenario, argv[3]) : 2;
    }
    const LoaderLockScenario* scenario = argc == 2 ? FindScenario(scenarios, N, argv[1]) : nullptr;
    if (scenario == nullptr) {
        fprintf(stderr, "usage: %s <scenario>\n", host.program);
        return 2;
    }
    return RunLoaderLockParent(host, *scenario);
}

#endif
