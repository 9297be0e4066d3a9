// The platform layer: everything tavrix needs from the operating system.
//
// One contract, a header a job; each header's functions are what a platform
// must implement, in the file of the same name in posix/ and in win32/
// (CMake builds exactly one of the two folders). Nothing above this layer
// knows which platform it runs on. Every function is safe to call from any
// thread and never throws; what allocates or calls into the dynamic loader
// says so at its declaration.
//
//   header               job                                          library
//   sockets.h            the sockets library, opening a datagram      tavrix_platform
//                        socket, sending, receiving, closing
//   module_pins.h        references on the module that holds the code tavrix_platform
//   module_unload.h      what runs as the module leaves the process   tavrix_platform
//   guest_threads.h      the library's own threads                    tavrix_platform
//   fork_cancellation.h  fork handlers and cancellation held off      tavrix_platform
//   pauses.h             1 ms pauses and their precision              tavrix_platform
//   clocks.h             the time of day and the monotonic clock      tavrix_platform
//   locks.h              locks                                        tavrix_platform
//   conditions.h         condition variables                          tavrix_platform_session
//   wakes.h              wakes a thread or a host can wait on         tavrix_platform_session
//   poller.h             one thread waiting on many sockets           tavrix_platform_session
//   socket_waits.h       waiting for one socket: readable, room       tavrix_platform_session
//   signal_masks.h       the signals a thread lets through            tavrix_platform_session
//   address_lookup.h     IPv6 literals and host names read            tavrix_platform_session
//   test_seams.h         what tests read and inject
//   unpinning_entry.h    an export that ends in the module's release
//
// The legacy builds link tavrix_platform; the session build links
// tavrix_platform_session too. This header includes them all.
#pragma once

#include "address_lookup.h"
#include "clocks.h"
#include "conditions.h"
#include "fork_cancellation.h"
#include "guest_threads.h"
#include "locks.h"
#include "module_pins.h"
#include "module_unload.h"
#include "pauses.h"
#include "poller.h"
#include "signal_masks.h"
#include "socket_waits.h"
#include "sockets.h"
#include "wakes.h"
