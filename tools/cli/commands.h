// The subcommands of the tavrix program, run through a loaded build.
#pragma once

#include <atomic>

#include "cli_arguments.h"
#include "client_binding.h"

namespace tavrix::tools {

// Connects, runs the command, closes (threaded build). Prints the result on
// standard output and a one-line reason on standard error for a failure.
// Returns the exit status. `interrupted` ends a listen.
int Command_Run(const CliArguments& arguments, const ClientApi& api,
                const std::atomic<bool>& interrupted);

} // namespace tavrix::tools
