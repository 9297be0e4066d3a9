// What the hosts that unload a DLL while it runs share: a scenario each run
// against a fresh loopback peer, chosen by the program's one argument, with
// the DLL not loaded before. Header only, as host_peer.h is: its CHECKs count
// into the including program's failures.
#ifndef UNLOAD_HOST_H
#define UNLOAD_HOST_H

#include "host_peer.h"

#include <cstddef>

struct UnloadScenario {
    const char* name;
    void (*run)(const HostPeer& peer);
};

// Runs the scenario that argv[1] names; `resident` tells whether the DLL is
// loaded. The program's exit status: 0 when every check passed.
template <std::size_t N>
int UnloadScenarios_Main(int argc, char** argv, const UnloadScenario (&scenarios)[N],
                         const char* usage, bool (*resident)()) {
    const UnloadScenario* scenario = nullptr;
    for (const UnloadScenario& s : scenarios)
        if (argc == 2 && strcmp(argv[1], s.name) == 0) scenario = &s;
    if (scenario == nullptr) {
        fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }
    HostPeer peer;
    CHECK(HostPeer_Start(&peer));
    CHECK(!resident());
    if (failures == 0) scenario->run(peer);
    HostPeer_Stop(&peer);
    if (failures == 0) printf("%s: all checks passed\n", scenario->name);
    return failures == 0 ? 0 : 1;
}

#endif
