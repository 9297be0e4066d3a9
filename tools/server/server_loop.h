// The server's main loop: receives datagrams, applies fault injection and the
// message rules, sends the answers and pushes (late, with a delay set), and
// logs every datagram in verbose mode.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "client_registry.h"
#include "server_options.h"

namespace tavrix::server {

// Called once the socket is bound, with the address and port it listens on.
using ReadyHandler = std::function<void(const ClientAddress& listening)>;

// Runs until `stop` is set (looked at least every 50 ms). `log` receives the
// verbose lines when options.verbose is set. Returns false with `error` set
// when the socket cannot be opened.
bool Server_Run(const ServerOptions& options, const std::atomic<bool>& stop,
                const ReadyHandler& onReady, std::FILE* log, std::string& error);

} // namespace tavrix::server
