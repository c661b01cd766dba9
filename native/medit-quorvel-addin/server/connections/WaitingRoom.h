// The waiting room: accepted connections that have no request ready to serve
// wait here, all watched by one thread, instead of each holding a worker.
// A connection leaves for the workers once its request's head has arrived
// (see RequestHead), once its peer has ended sending, or once its read
// time-out has passed with part of a request read (the library then answers
// as it does to a request that stopped coming). A connection idle for the
// keep-alive time-out is closed, as the library closes it.
//
// finish() ends the room: every connection whose request has arrived by then
// goes to the workers, every other one is closed at once, and so is every
// connection parked later.
//
// Threads: park() from any thread; start, finish and abandon from the owner's.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/connections/ConnectionStream.h"
#include "server/connections/SocketPlatform.h"

namespace quorvel {

class WaitingRoom {
 public:
  using HandOver = std::function<void(std::unique_ptr<Connection>)>;

  // `idleTimeoutMs`: how long a connection may wait without a byte of a next
  // request; `readTimeoutMs`: how long between two bytes of a request.
  WaitingRoom(HandOver handOver, int idleTimeoutMs, int readTimeoutMs);
  ~WaitingRoom();  // finish()
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Starts the room's thread; throws std::system_error when it cannot.
  void start();

  // Takes a connection in; a connection whose request is ready already is
  // handed over at once.
  void park(std::unique_ptr<Connection> connection);

  // See above; returns once the room's thread has ended. Later calls return
  // at once.
  void finish();

  // For an ending process: detaches the thread, waits for nothing.
  void abandon();

 private:
  using Clock = std::chrono::steady_clock;
  struct Guest {
    std::unique_ptr<Connection> connection;
    Clock::time_point deadline;
  };

  void run();
  // Moves the newly parked connections in; false once finish() was called.
  bool admitArrivals(std::vector<Guest>& guests);
  // True when the guest has left (handed over or closed).
  bool readGuest(Guest& guest, Clock::time_point now);
  bool expireGuest(Guest& guest);
  void handOverReady(std::vector<Guest>& guests);
  static int msUntilFirstDeadline(const std::vector<Guest>& guests, Clock::time_point now);

  HandOver handOver_;
  std::chrono::milliseconds idleTimeout_;
  std::chrono::milliseconds readTimeout_;
  net::WakeSignal wake_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> arrivals_;
  bool finishing_ = false;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace quorvel
