// Loopback sockets for the edge benchmark's peers and clients: connecting
// with a bounded wait, sending without blocking, reading one HTTP answer, and
// the descriptor limit that thousands of peers need. POSIX only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace edge {

using Clock = std::chrono::steady_clock;

// Microseconds from `begin` until now.
long microsecondsSince(Clock::time_point begin);

// Raises this process's soft limit on open descriptors to its hard limit;
// false (and a note on standard error) when that stays below `needed`.
bool raiseDescriptorLimit(std::size_t needed);

// A non-blocking TCP connection to 127.0.0.1:`port`, or -1 when none was made
// within `timeoutMs`. `sendBuffer` > 0 fixes the socket's send buffer (a
// flood then cannot park megabytes in the kernel per connection).
int connectLoopback(int port, int timeoutMs, int sendBuffer = 0);

// Reads and drops what has arrived on `fd`; true when the other side has
// closed the connection (or it broke). Never waits.
bool drainAndCheckClosed(int fd);

// One send that never waits; the bytes that went out (0 when none fit) or -1
// when the connection is broken.
long sendSome(int fd, std::string_view bytes);

// Sends all of `bytes`, waiting for room up to `timeoutMs` in all; false on
// a broken connection or when the time ran out.
bool sendAll(int fd, std::string_view bytes, int timeoutMs);

// Reads one HTTP answer (head and Content-Length body) from `fd` within
// `timeoutMs`. Returns its status, or 0 when the connection ended or the
// time ran out first. `closes` is set when the answer says
// "Connection: close" or the connection ended.
int readAnswer(int fd, int timeoutMs, bool& closes);

}  // namespace edge
