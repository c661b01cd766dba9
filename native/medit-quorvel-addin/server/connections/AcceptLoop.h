// The bridge's accept loop, on a thread of its own: waits on the listening
// socket, accepts every connection waiting and hands each on. A failed accept
// (out of descriptors, a connection reset before it was taken, ...) is retried
// after a short pause: only the stop signal ends the loop, and before it ends
// it accepts the connections already waiting, so that a request sent before
// the stop is still answered.
//
// `accepted` owns each socket it is given, also when it throws: an
// exception (memory short) loses that connection only, the loop goes on.
//
// Threads: start and join from the owner's thread; `accepted` runs on the
// loop's thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "server/connections/BridgeThread.h"

namespace quorvel {

class AcceptLoop {
 public:
  using Accepted = std::function<void(socket_t)>;

  // `listener`: a bound, listening, non-blocking socket (not owned);
  // `stopHandle` becomes readable when the loop is to end.
  AcceptLoop(socket_t listener, socket_t stopHandle, Accepted accepted);
  ~AcceptLoop();  // join()
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Starts the thread; throws std::system_error when it cannot.
  void start();
  // Waits until the loop has ended (after the stop signal).
  void join();
  // For an ending process: detaches the thread, waits for nothing.
  void abandon();

  // Accepts that failed and were retried, for diagnostics and tests.
  std::uint64_t failedAccepts() const { return failedAccepts_; }
  // Accepted connections that `accepted` failed to take in (it threw).
  std::uint64_t failedHandOns() const { return failedHandOns_; }

 private:
  void run();
  // Accepts until none waits (true), a failure (false) or `limit` accepts.
  bool acceptWaiting(std::size_t limit);
  void handOn(socket_t sock);
  void pauseAfterFailure();

  socket_t listener_;
  socket_t stopHandle_;
  Accepted accepted_;
  std::atomic<std::uint64_t> failedAccepts_{0};
  std::atomic<std::uint64_t> failedHandOns_{0};
  BridgeThread thread_;
};

}  // namespace quorvel
