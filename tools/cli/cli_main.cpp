// tavrix: a command-line host for the tavrix client library; see Cli_Help.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "cli_arguments.h"
#include "client_binding.h"
#include "commands.h"

namespace {

// Shared between the signal handler, which sets it, and the listen loop, which polls it. Nothing
// clears it again.
std::atomic<bool> Interrupted{false};

void OnInterrupt(int) {
    Interrupted.store(true);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavrix::tools;
    ParsedCli parsed = Cli_Parse(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tavrix: %s\n", parsed.error.c_str());
        return EXIT_USAGE;
    }
    const CliArguments& a = parsed.arguments;
    if (a.help) {
        std::fputs(Cli_Help(a.command).c_str(), stdout);
        return EXIT_OK;
    }

    ClientApi api;
    std::string error;
    std::string path = a.library.empty() ? ClientApi_DefaultPath(a.build) : a.library;
    if (!ClientApi_Load(a.build, path, api, error)) {
        std::fprintf(stderr, "tavrix: %s\n", error.c_str());
        return EXIT_UNAVAILABLE;
    }
    // Only a listen replaces the default signal action; during the other commands an interrupt
    // still ends the process at once, even inside a library call. A listen instead leaves its
    // loop, prints its totals and closes normally.
    if (a.command == Command::Listen) {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    // The api must stay loaded until this returns, since the command calls through its function
    // pointers.
    int status = Command_Run(a, api, Interrupted);
    ClientApi_Unload(api);
    return status;
}
