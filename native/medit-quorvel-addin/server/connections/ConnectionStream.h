// One accepted connection as the HTTP library reads and writes it: the socket
// with a read buffer that lasts as long as the connection, so that bytes
// gathered while the connection waited for a worker (or a next request that
// came early) are served from it, and waits bounded by the library's read and
// write time-outs.
//
// Reads that must wait for bytes also end when the bridge's stop signal is
// raised: a request whose bytes had not all arrived is not waited for. Writes
// ignore the stop, so that every answer begun is finished.
//
// Threads: one thread at a time uses a connection (the listener, the waiting
// room or one worker); the connection is handed on, never shared.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/connections/SocketPlatform.h"

namespace quorvel {

struct StreamTimeouts {
  int readMs;   // longest wait for the next bytes of a request being read
  int writeMs;  // longest wait for room to write more of an answer
};

class ConnectionStream : public httplib::Stream {
 public:
  // Takes ownership of `sock` (non-blocking); `stopHandle` becomes readable
  // when the bridge stops.
  ConnectionStream(socket_t sock, StreamTimeouts timeouts, socket_t stopHandle);
  ~ConnectionStream() override;  // closes the socket
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  // Buffered bytes first; then waits up to the read time-out for more. 0 at
  // the end of the peer's input, -1 on failure, time-out or stop.
  ssize_t read(char* ptr, size_t size) override;
  // Writes all of `size` bytes (or fails with -1), each wait for room up to
  // the write time-out.
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  // Moves what the socket holds now into the buffer, without waiting, until
  // at least `limit` bytes are buffered. False when the connection is broken.
  bool takeAvailable(std::size_t limit);

  // Waits up to `ms` for bytes (not beyond a stop); true when some came.
  bool waitForBytes(int ms) const;

  // The bytes received and not yet read.
  std::string_view buffered() const;

  // True once the peer has ended its sending direction.
  bool peerClosed() const { return peerClosed_; }

  // The request being read has already waited its read time-out: the next
  // read that needs the socket fails at once unless bytes are there.
  void expireReads() { readsExpired_ = true; }

 private:
  bool waitFor(short events, int timeoutMs, bool stopEnds) const;
  // One receive into the buffer.
  net::Io receiveIntoBuffer();

  socket_t sock_;
  StreamTimeouts timeouts_;
  socket_t stopHandle_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool peerClosed_ = false;
  bool readsExpired_ = false;
};

// An accepted connection on its way between the waiting room and the workers.
struct Connection {
  Connection(socket_t sock, StreamTimeouts timeouts, socket_t stopHandle, std::size_t maxRequests)
      : stream(sock, timeouts, stopHandle), requestsLeft(maxRequests) {}

  ConnectionStream stream;
  std::size_t requestsLeft;  // the keep-alive count still allowed
};

}  // namespace quorvel
