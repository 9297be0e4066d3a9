// tavrix-server: see SERVER_USAGE in server_options.cpp.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "server_loop.h"
#include "server_options.h"

namespace {

// Atomic because the signal handler writes it while Server_Run polls it.
std::atomic<bool> StopRequested{false};

void OnStopSignal(int) {
    StopRequested.store(true);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavrix::server;
    ParsedServerOptions parsed = ServerOptions_Parse(argc, argv);
    // Errors are looked at before help, so "--help --bogus" prints the error and exits with 2.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tavrix-server: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(SERVER_USAGE, stdout);
        return 0;
    }

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A signal that interrupts the wait for input makes WaitReadable return false, which takes the
    // loop straight back to its stop check.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed stdout pipe must not end the server

    std::string error;
    bool ran = Server_Run(
        parsed.options, StopRequested,
        [](const ClientAddress& listening) {
            std::printf("tavrix-server listening on %s\n", ClientAddress_Text(listening).c_str());
            // Output to a pipe is block-buffered, so without the flush a program waiting for this
            // line would not see it.
            std::fflush(stdout);
        },
        stderr, error);
    if (!ran) {
        std::fprintf(stderr, "tavrix-server: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
