// The waiting room: accepted connections that have no request ready to serve
// wait here, all watched by one thread, instead of each holding a worker. The
// room gathers each request whole, head and body, without ever blocking
// (RequestFraming says when it is complete), sends "100 Continue" once when
// the peer waits for it, and hands only ready requests to the workers. It
// answers the requests it refuses itself (400, 413, 414, 415, 431 or 501, an
// empty body, "Connection: close"), and so does it when a request stops
// coming for the read time-out (400). A connection idle for the keep-alive
// time-out is closed, as the library closes it.
//
// Connections that are to close after their last answer come here too, for a
// lingering close: their sending side is ended, what the peer still sends is
// read and dropped (at most kLingeringCloseBytes, for at most kLingeringCloseMs), then they
// are closed. The peer thus reads the whole answer instead of a reset.
//
// Memory: each connection buffers at most its read limit (see Connection);
// one whose request needs more than its allowance takes a share of the
// bridge's budget first, and is not read from while none is left.
//
// finish() ends the room: every connection whose request has arrived by then
// goes to the workers, every other one is closed at once (without a drain),
// and so is every connection parked later.
//
// Threads: park() and closeLingering() from any thread; start, finish and
// abandon from the owner's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/connections/BridgeThread.h"
#include "server/connections/BufferBudget.h"
#include "server/connections/ConnectionStream.h"
#include "server/connections/SocketPlatform.h"

namespace quorvel {

// How long and how much a lingering close drains.
constexpr int kLingeringCloseMs = 2000;
constexpr std::size_t kLingeringCloseBytes = 65536;

class WaitingRoom {
 public:
  using HandOver = std::function<void(std::unique_ptr<Connection>)>;

  // `idleTimeoutMs`: how long a connection may wait without a byte of a next
  // request; `readTimeoutMs`: how long between two bytes of a request;
  // `budget`: the bridge's budget for large requests, which must outlive
  // the room.
  // `answerHeaders`: the headers the room's refusals carry besides the close
  // and the empty body.
  WaitingRoom(HandOver handOver, int idleTimeoutMs, int readTimeoutMs, BufferBudget& budget,
              httplib::Headers answerHeaders = {});
  ~WaitingRoom();  // finish()
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Starts the room's thread; throws std::system_error when it cannot.
  void start();

  // Takes a connection in to gather its (next) request.
  void park(std::unique_ptr<Connection> connection);

  // Takes a connection in for a lingering close.
  void closeLingering(std::unique_ptr<Connection> connection);

  // See above; returns once the room's thread has ended. Later calls return
  // at once.
  void finish();

  // For an ending process: detaches the thread, waits for nothing.
  void abandon();

  // Waits on the connections that failed (and were retried after a pause).
  std::uint64_t failedWaits() const { return failedWaits_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Guest {
    std::unique_ptr<Connection> connection;
    Clock::time_point deadline;
    bool closing = false;         // in a lingering close
    bool starved = false;         // waits for a share of the budget
    std::size_t drainLeft = 0;    // bytes a lingering close still drops
    std::size_t shareWanted = 0;  // the share a starved connection waits for
  };

  void run();
  void add(std::unique_ptr<Connection> connection, bool closing);
  // Moves the newly parked connections in; false once finish() was called.
  bool admitArrivals(std::vector<Guest>& guests);
  // Waits for the guests; `ready[i]` tells whether guest i has news.
  void waitForGuests(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                     std::vector<bool>& ready);
  // Each of these is true when the guest has left (handed over or closed).
  bool readGuest(Guest& guest, Clock::time_point now);
  bool assess(Guest& guest, Clock::time_point now);
  bool expireGuest(Guest& guest, Clock::time_point now);
  bool refuse(Guest& guest, int status, Clock::time_point now);
  // The refusal as the HTTP library writes its own answers.
  std::string refusalText(int status) const;
  void startClosing(Guest& guest, Clock::time_point now);
  void handOverReady(std::vector<Guest>& guests);
  static int msUntilFirstDeadline(const std::vector<Guest>& guests, Clock::time_point now);

  HandOver handOver_;
  std::chrono::milliseconds idleTimeout_;
  std::chrono::milliseconds readTimeout_;
  BufferBudget& budget_;
  httplib::Headers answerHeaders_;
  net::WakeSignal wake_;
  std::mutex mutex_;
  std::vector<Guest> arrivals_;
  bool finishing_ = false;
  bool closed_ = false;
  std::atomic<std::uint64_t> failedWaits_{0};
  BridgeThread thread_;
};

// Closes a connection at once, without waiting: ends the sending side and
// drops what the peer has sent already, so that the answer is not reset.
void closeWithoutLinger(std::unique_ptr<Connection> connection);

}  // namespace quorvel
