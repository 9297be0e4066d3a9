// The subcommands of the tavrix program, run through a loaded build.
#pragma once

#include <atomic>

#include "cli_arguments.h"
#include "client_binding.h"
#include "command_output.h"

namespace tavrix::tools {

// Connects (opens a session), runs the command, closes. Prints the result on
// standard output and a one-line reason on standard error for a failure.
// Returns the exit status. `interrupted` ends a listen.
int Command_Run(const CliArguments& arguments, const ClientApi& api,
                const std::atomic<bool>& interrupted);

// Command_Run through each kind of build.
int Command_RunLegacy(const Output& out, const ClientApi& api,
                      const std::atomic<bool>& interrupted);
int Command_RunSession(const Output& out, const ClientApi& api,
                       const std::atomic<bool>& interrupted);

} // namespace tavrix::tools
