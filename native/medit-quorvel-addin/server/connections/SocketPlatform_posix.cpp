/*
 * Wraps the POSIX socket calls so that errno becomes one of a few outcomes and an interrupted call
 * is not taken for a failure. Sockets have to be non-blocking first, since receiveSome, sendSome
 * and the wake-up signal count on EAGAIN instead of a wait. A pipe carries the signal: a byte left
 * in it keeps the read end readable for poll.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "server/connections/SocketPlatform.h"

namespace quorvel::net {

int waitForSockets(WaitEntry* entries, std::size_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = timeoutMs;
    if (timeoutMs > 0) {
      // Rounded up, so that 0.3 ms left waits 1 ms instead of returning early. The end is fixed
      // once, so interruptions do not lengthen the wait.
      const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
    }
    const int ready = ::poll(entries, static_cast<nfds_t>(count), left);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

AcceptResult acceptConnection(socket_t listener, socket_t& accepted) {
  accepted = ::accept(listener, nullptr, nullptr);
  if (accepted != INVALID_SOCKET) return AcceptResult::kAccepted;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return AcceptResult::kNoneWaiting;
  return AcceptResult::kFailed;
}

// Adds O_NONBLOCK to the status flags the socket already has.
void makeNonBlocking(socket_t sock) {
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

void prepareConnection(socket_t sock) {
  makeNonBlocking(sock);
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

IoResult receiveSome(socket_t sock, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(sock, buffer, size, 0);
    if (n > 0) return {Io::kDone, static_cast<std::size_t>(n)};
    // 0 means the peer's end only while `size` is over 0; a receive into an empty buffer would
    // look the same.
    if (n == 0) return {Io::kClosed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::kWouldBlock, 0};
    return {Io::kFailed, 0};
  }
}

IoResult sendSome(socket_t sock, const char* bytes, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone is an error here, not a SIGPIPE that
    // would end the host.
    const ssize_t n = ::send(sock, bytes, size, MSG_NOSIGNAL);
    if (n >= 0) return {Io::kDone, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Io::kWouldBlock, 0};
    return {Io::kFailed, 0};
  }
}

void endSending(socket_t sock) { ::shutdown(sock, SHUT_WR); }

void closeConnection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

WakeSignal::WakeSignal() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("cannot create a wake-up pipe");
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  // Without this raise() would block on a full pipe and drain() on an empty one.
  makeNonBlocking(readEnd_);
  makeNonBlocking(writeEnd_);
}

WakeSignal::~WakeSignal() {
  ::close(readEnd_);
  ::close(writeEnd_);
}

void WakeSignal::raise() {
  const char byte = 1;
  // A full pipe is already readable: nothing to add.
  while (::write(writeEnd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void WakeSignal::drain() {
  char bytes[64];
  // After 100 raises this reads 64 bytes, then 36, then fails with EAGAIN, which ends the loop.
  while (::read(readEnd_, bytes, sizeof(bytes)) > 0 || errno == EINTR) {
  }
}

}  // namespace quorvel::net
