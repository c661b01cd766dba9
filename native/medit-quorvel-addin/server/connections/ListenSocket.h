// The bridge's listening socket at the system level: its options and the few
// queries the server needs. Platform differences stay in this module.
#pragma once

#include <httplib.h>

namespace quorvel {

// Options set before the bind. An exclusive bind: no second listener, of this
// user or another, can share the port and take a share of the connections.
// POSIX systems keep SO_REUSEADDR (a restart while old connections sit in
// TIME_WAIT binds at once) and never set SO_REUSEPORT; Windows uses
// SO_EXCLUSIVEADDRUSE alone, since its SO_REUSEADDR lets any process bind over.
void applyExclusiveBindOptions(socket_t sock);

// The local port a bound socket listens on, or -1 when it cannot be read.
int localPort(socket_t sock);

// Lets the system queue as many connections as it allows for a listening
// socket (the library listens with a queue of 5, and a connect beyond it is
// retried by the client a second or more later). No effect where the system
// keeps the first queue length.
void widenListenQueue(socket_t sock);

// Closes a socket that the library will never close itself.
void closeListenSocket(socket_t sock);

}  // namespace quorvel
