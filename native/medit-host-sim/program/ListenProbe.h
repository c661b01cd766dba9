// Whether some program accepts TCP connections on 127.0.0.1:PORT: one
// connection attempt, closed at once without a byte sent, so that whoever
// holds the port sees no request. One implementation per platform
// (ListenProbe_posix.cpp, ListenProbe_win32.cpp).
#pragma once

#include <chrono>

namespace medit_host {

// True when a connection to 127.0.0.1:`port` is accepted within `wait`;
// false when it is refused, when the wait ends first, or when the system
// gives no socket. Never throws.
bool acceptsConnection(int port, std::chrono::milliseconds wait);

}  // namespace medit_host
