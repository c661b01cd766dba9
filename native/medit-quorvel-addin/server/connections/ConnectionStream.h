// One accepted connection as the HTTP library reads and writes it: the socket
// with a read buffer that lasts as long as the connection. The bridge gathers
// a request's bytes into the buffer without waiting (takeAvailable) and
// frames them itself; while a request is served, the library reads only that
// request's canonical text (beginRequest), never the socket, and a read at
// the end of the text returns 0. endRequest() then drops the request's bytes
// from the buffer, whatever the library left unread, so the next request
// starts exactly where this one ended.
//
// Writes wait for room up to the write time-out and ignore the bridge's stop
// signal, so that every answer begun is finished; waitForBytes ends at the
// stop.
//
// Threads: one thread at a time uses a connection (the listener, the waiting
// room or one worker); the connection is handed on, never shared.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/connections/BufferBudget.h"
#include "server/connections/ConnectionLimits.h"
#include "server/connections/RequestFraming.h"
#include "server/connections/SocketPlatform.h"

namespace quorvel {

struct StreamTimeouts {
  int readMs;   // longest wait for the next bytes of a request being read
  int writeMs;  // longest wait for room to write more of an answer
};

// The time after which no write waits any more (set once, at the stop).
class WriteCutOff {
 public:
  using Clock = std::chrono::steady_clock;
  void cutAfter(std::chrono::milliseconds grace);
  // How long a write may wait now, at most `longest`.
  int waitLeftMs(int longest) const;
  bool active() const { return at_ != 0; }

 private:
  std::atomic<Clock::rep> at_{0};  // 0: no cut-off
};

// An allocator of bytes that leaves them as they are: a receive buffer's room
// is written by the receive before any of it is read, so zeroing it first
// (what std::vector's resize does) would only cost time.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using ReceiveBuffer = std::vector<char, UninitializedAllocator<char>>;

class ConnectionStream : public httplib::Stream {
 public:
  // Takes ownership of `sock` (non-blocking); `stopHandle` becomes readable
  // when the bridge stops; `cutOff` (optional, outliving the stream) bounds
  // the writes' waits from the stop on.
  ConnectionStream(socket_t sock, StreamTimeouts timeouts, socket_t stopHandle,
                   const WriteCutOff* cutOff = nullptr);
  ~ConnectionStream() override;  // closes the socket
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // True while the request being served has unread bytes.
  bool is_readable() const override;
  bool is_writable() const override;
  // The canonical text of the request being served; 0 at its end.
  ssize_t read(char* ptr, size_t size) override;
  // Writes all of `size` bytes (or fails with -1), each wait for room up to
  // the write time-out. While the answer gatherer given to beginRequest has
  // room, the bytes are only gathered there (see finishAnswer).
  ssize_t write(const char* ptr, size_t size) override;
  // The two ends' addresses, asked of the system once per connection (the
  // library asks for both on every request).
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

  // Moves what the socket holds now into the buffer, without waiting, until
  // `limit` bytes are buffered. False when the connection is broken.
  bool takeAvailable(std::size_t limit);

  // Waits up to `ms` for bytes (not beyond a stop); true when some came.
  bool waitForBytes(int ms) const;

  // True when the socket holds something not taken into the buffer yet.
  bool hasUnreadBytes() const { return waitFor(POLLIN, 0, false); }

  // The bytes received and not yet consumed by a request.
  std::string_view buffered() const;

  // True once the peer has ended its sending direction.
  bool peerClosed() const { return peerClosed_; }

  // Serves `head`, then `body` (which must stay valid: a view of this
  // stream's buffer, or of a string held until endRequest()), to the
  // library's reads until endRequest(). The answer's first bytes are gathered
  // in `gatherer` (`gathererSize` bytes, valid until finishAnswer()).
  void beginRequest(std::string head, std::string_view body, char* gatherer,
                    std::size_t gathererSize);
  // Sends what the answer gatherer holds and stops gathering; false when the
  // connection failed.
  bool finishAnswer();
  // Drops the served request's `consumed` bytes from the buffer and frees
  // memory that a longer request took: the next request begins with a buffer
  // of no more than what it may buffer on its own (or the bytes already
  // there).
  void endRequest(std::size_t consumed);

  // One send that never waits: true when all of `bytes` went out.
  bool sendNow(std::string_view bytes);

  // Ends the sending direction (the peer reads the end of the answer).
  void endSending();

  // Reads and drops what the socket holds now, up to `*allowance` bytes
  // (lowered by what was dropped). False once the peer has ended or the
  // connection is broken.
  bool discardAvailable(std::size_t& allowance);

 private:
  bool waitFor(short events, int timeoutMs, bool stopEnds) const;
  // One receive of at most `most` bytes into the buffer; `drained` is set
  // when it took fewer bytes than it asked for (all the socket held).
  net::Io receiveIntoBuffer(std::size_t most, bool& drained);

  // Sends all of `size` bytes, each wait for room up to the write time-out.
  bool sendAll(const char* ptr, std::size_t size);
  int writeWaitMs() const;
  // Waits for room to write: up to the write time-out, and from the stop on
  // no longer than the cut-off allows.
  bool waitToWrite() const;

  socket_t sock_;
  StreamTimeouts timeouts_;
  socket_t stopHandle_;
  const WriteCutOff* cutOff_;
  ReceiveBuffer buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool peerClosed_ = false;
  std::string requestHead_;
  std::string_view requestBody_;
  std::size_t requestRead_ = 0;
  // Filled in by the first successful look-up of each.
  struct Address {
    bool known = false;
    std::string ip;
    int port = 0;
  };
  mutable Address remote_;
  mutable Address local_;
  char* gatherer_ = nullptr;
  std::size_t gathererSize_ = 0;
  std::size_t gathered_ = 0;
};

// An accepted connection on its way between the waiting room and the workers,
// with the state of the request being gathered on it.
struct Connection {
  using Clock = std::chrono::steady_clock;

  // `openCount` counts the bridge's open connections: this one from now
  // until it is destroyed.
  Connection(socket_t sock, StreamTimeouts timeouts, socket_t stopHandle, std::size_t maxRequests,
             std::atomic<std::size_t>& openCount, const WriteCutOff* cutOff = nullptr)
      : stream(sock, timeouts, stopHandle, cutOff),
        requestsLeft(maxRequests),
        openCount_(openCount) {
    ++openCount_;
  }
  ~Connection() { --openCount_; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // How many bytes may be buffered now: before the front door has let the
  // request through, its head room; then the allowance and the share.
  std::size_t readLimit() const {
    return frontDoorChecked ? kConnectionAllowance + wireShare : headRoom;
  }

  // Forgets the request just served: the next one is framed afresh.
  void startNextRequest();

  ConnectionStream stream;
  std::size_t requestsLeft;       // the keep-alive count still allowed
  RequestFraming framing;         // the request being gathered
  bool frontDoorChecked = false;  // the request being gathered passed the front door
  bool authorized = false;        // a request of this connection passed the front door
  // The request being served leaves bytes unread that may still come (a
  // refused body, framing in doubt): a close after it lingers.
  bool serveLeavesUnread = false;
  // Set by the worker for the connection's close: bytes the bridge has not
  // read may still come, so the close lingers (see WaitingRoom).
  bool lingerAtClose = false;
  bool continueSent = false;  // "100 Continue" went out for the request
  BudgetShare share;          // held from the front door until the request is served
  std::size_t wireShare = 0;  // the part of the share that may be buffered
  bool starved = false;       // waits, unread, for its share of the budget
  std::size_t shareWanted = 0;
  std::size_t wireWanted = 0;
  // Before the front door: what may be buffered of the head, and the share
  // of the head budget for what exceeds kHeadAllowance.
  std::size_t headRoom = kHeadAllowance;
  BudgetShare headShare;
  bool headStarved = false;  // waits, unread, for room for its head
  // The budget's generation at the last share refused: asked again only
  // once it has changed.
  std::uint64_t refusedAt = 0;
  // What a worker is to serve: the canonical head, with the framed body or
  // none, the bytes the request took, and whether the answer closes.
  bool serveReady = false;
  std::string serveHead;
  bool serveWithBody = false;
  std::size_t serveConsumed = 0;
  bool serveClose = false;
  // When the connection began waiting (idle, or its request coming), when
  // its request began, its last byte came and its body began, and the time
  // by which the request must have come.
  Clock::time_point since{};
  Clock::time_point headBegan{};
  Clock::time_point lastByte{};
  Clock::time_point bodyBegan{};
  Clock::time_point deadline{};

 private:
  std::atomic<std::size_t>& openCount_;
};

}  // namespace quorvel
