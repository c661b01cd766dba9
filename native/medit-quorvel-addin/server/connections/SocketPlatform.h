// Sockets at the system level for the bridge's own connection handling:
// waiting on many sockets at once, accepting, reads and writes that never
// block, and a wake-up signal that one thread raises for others waiting.
// POSIX and Winsock differ only in SocketPlatform_posix.cpp and
// SocketPlatform_win32.cpp; everything above this header is the same code.
#pragma once

#include <httplib.h>
#ifndef _WIN32
#include <poll.h>  // winsock2.h, included by httplib.h, has WSAPoll's pollfd
#endif

#include <cstddef>

namespace quorvel::net {

// One socket to wait on: fd, events (POLLIN, POLLOUT), revents set by the
// wait (WSAPOLLFD on Windows).
using WaitEntry = pollfd;

// Waits until one of the entries is ready or `timeoutMs` has passed (-1: no
// limit). A wait that a signal interrupts goes on for the rest of its time.
// Returns the number of ready entries, 0 at the time-out, -1 on failure.
int waitForSockets(WaitEntry* entries, std::size_t count, int timeoutMs);

enum class AcceptResult {
  kAccepted,     // `accepted` holds a new connection
  kNoneWaiting,  // nothing to accept now (or a signal interrupted the call)
  kFailed,       // the system refused this accept (out of descriptors or
                 // memory, a connection reset before it was taken, ...)
};

// One accept on a non-blocking listening socket.
AcceptResult acceptConnection(socket_t listener, socket_t& accepted);

// Makes a socket non-blocking and keeps it from child processes.
void makeNonBlocking(socket_t sock);

// Options of every accepted connection: non-blocking, not inherited, and
// TCP_NODELAY, so that an answer goes out at once instead of waiting for the
// peer's delayed ACK.
void prepareConnection(socket_t sock);

enum class Io {
  kDone,        // `bytes` were transferred (at least one)
  kWouldBlock,  // nothing can be transferred now; wait and try again
  kClosed,      // the peer has ended its sending direction (reads only)
  kFailed,      // the connection is broken (reset, closed under us, ...)
};

struct IoResult {
  Io status;
  std::size_t bytes;
};

// One non-blocking receive or send.
IoResult receiveSome(socket_t sock, char* buffer, std::size_t size);
IoResult sendSome(socket_t sock, const char* bytes, std::size_t size);

// Ends the sending direction: the peer reads the end of the connection after
// what was sent, while its own bytes can still be read (a lingering close).
void endSending(socket_t sock);

// Ends both directions and closes the socket.
void closeConnection(socket_t sock);

// A signal other threads can wait for with waitForSockets: raise() makes
// handle() readable until drain() (a stop signal is raised once and never
// drained). Throws std::runtime_error when the system has no handle to give.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void raise();
  void drain();
  socket_t handle() const { return readEnd_; }

 private:
  socket_t readEnd_ = INVALID_SOCKET;
  socket_t writeEnd_ = INVALID_SOCKET;
};

}  // namespace quorvel::net
