// Reading the text of an address with the system's help: IPv6 literals and
// host names. Only the session build uses it (it reads dotted quads itself);
// each platform implements both functions.
//
// Both call getaddrinfo, which on Windows needs a reference on the sockets
// library (Sockets_Start), and which may call into the dynamic loader (name
// service modules, providers): neither is called while the calling thread
// holds a library lock. The system allocates for its answer, and the answer
// is freed before either returns.
#pragma once

#include "sockets.h"

namespace tavrix::platform {

// Reads `text` as an IPv6 literal ("::1", "2001:db8::17", "::ffff:192.0.2.1",
// "fe80::1%3"; a zone by an interface's name too where the system reads one,
// "fe80::1%eth0" on Linux) into `address`, an IPv6 address with port 0. Asks
// no name service. False, `address` untouched, when the text is not one.
bool Address_ReadIPv6(const char* text, SocketAddress& address);

// Resolves the host name `name` with the system's resolver (the hosts file,
// DNS, whatever the system is set to ask) and puts the first IPv4 or IPv6
// address of the order the system gives them in into `address`, port 0.
// Blocks until the resolver answers or gives up, as long as its own time
// limits and retries take. False, `address` untouched, when it finds no such
// address or cannot be asked. On Windows under the loader lock (a DllMain)
// it asks nothing and returns false: the resolver may wait there for threads
// that cannot start until the lock is free.
bool Address_Resolve(const char* name, SocketAddress& address);

} // namespace tavrix::platform
