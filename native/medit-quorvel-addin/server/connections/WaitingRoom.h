// The waiting room: accepted connections that have no request ready to serve
// wait here, all watched by one thread, instead of each holding a worker. The
// room reads whatever comes without blocking and gives each connection to the
// intake (RequestIntake), which frames it and says when it is to be served;
// the room then hands it to the workers. A trickling head or body holds no
// worker. A connection past its deadline is handed over with its refusal
// (400), or closed when it was idle; deadlines are checked on every turn,
// whether or not bytes came. A connection is looked at again only when
// something new came for it: bytes the intake would read (a socket whose
// buffer is full, or whose peer has ended, is not waited on), or, for one
// waiting for its share of the budget, the next turn of asking again
// (every kBudgetRetryMs). The room writes no answer itself (the
// library writes them all); only the intake's "100 Continue" goes out here.
//
// Connections that are to close after their last answer come here too, for a
// lingering close: their sending side is ended, what the peer still sends is
// read and dropped (at most kLingeringCloseBytes, for at most
// kLingeringCloseMs), then they are closed. The peer thus reads the whole
// answer instead of a reset.
//
// Room at the cap: evictOne() asks the room to close the connection that has
// waited longest (a lingering close first, then the longest idle or longest
// coming request), to make room for a new one.
//
// finish() ends the room: every connection whose request has arrived by then
// goes to the workers, every other one is closed at once (without a drain),
// and so is every connection parked later.
//
// Threads: park(), closeLingering() and evictOne() from any thread; start,
// finish and abandon from the owner's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/connections/BridgeThread.h"
#include "server/connections/ConnectionStream.h"
#include "server/connections/RequestIntake.h"
#include "server/connections/SocketPlatform.h"

namespace quorvel {

class WaitingRoom {
 public:
  using HandOver = std::function<void(std::unique_ptr<Connection>)>;

  // `intake` must outlive the room.
  WaitingRoom(HandOver handOver, RequestIntake& intake);
  ~WaitingRoom();  // finish()
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  // Starts the room's thread; throws std::system_error when it cannot.
  void start();

  // Takes a connection in to gather its (next) request.
  void park(std::unique_ptr<Connection> connection);

  // Takes a connection in for a lingering close.
  void closeLingering(std::unique_ptr<Connection> connection);

  // Asks for one waiting connection to be closed (see above).
  void evictOne();

  // True when the room holds a connection it could close for a new one.
  bool hasGuests() const { return guestCount_ > 0; }

  // See above; returns once the room's thread has ended. Later calls return
  // at once.
  void finish();

  // For an ending process: detaches the thread, waits for nothing.
  void abandon();

  // Waits on the connections that failed (and were retried after a pause).
  std::uint64_t failedWaits() const { return failedWaits_; }
  // Connections closed to make room for new ones.
  std::uint64_t evictions() const { return evictions_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Guest {
    std::unique_ptr<Connection> connection;
    bool closing = false;       // in a lingering close
    std::size_t drainLeft = 0;  // bytes a lingering close still drops
    Clock::time_point closeBy{};
    Clock::time_point deadline() const { return closing ? closeBy : connection->deadline; }
  };

  void run();
  void add(std::unique_ptr<Connection> connection, bool closing);
  // Moves the newly parked connections in; false once finish() was called.
  bool admitArrivals(std::vector<Guest>& guests);
  // Waits for the guests, at most until the first deadline (or until
  // `askSharesAt` when a guest waits for its share); `ready[i]` tells whether
  // bytes came for guest i.
  void waitForGuests(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                     std::vector<bool>& ready, Clock::time_point askSharesAt);
  // A guest waiting, unread, for its share of the budget.
  static bool isStarved(const Guest& guest);
  // True when the guest's socket is waited on: only when what comes for it
  // would be read.
  static bool isWatched(const Guest& guest);
  // Each of these is true when the guest has left (handed over or closed).
  bool readGuest(Guest& guest, Clock::time_point now);
  bool settle(Guest& guest, Intake intake);
  bool expireGuest(Guest& guest);
  void evict(std::vector<Guest>& guests);
  void startClosing(Guest& guest, Clock::time_point now);
  void handOverReady(std::vector<Guest>& guests);
  static int msUntilFirstDeadline(const std::vector<Guest>& guests, Clock::time_point now);
  static int msUntil(Clock::time_point at, Clock::time_point now);

  HandOver handOver_;
  RequestIntake& intake_;
  net::WakeSignal wake_;
  std::mutex mutex_;
  std::vector<Guest> arrivals_;
  bool finishing_ = false;
  bool closed_ = false;
  std::atomic<std::size_t> evictionsWanted_{0};
  std::atomic<std::size_t> guestCount_{0};
  std::atomic<std::uint64_t> failedWaits_{0};
  std::atomic<std::uint64_t> evictions_{0};
  BridgeThread thread_;
};

// Closes a connection at once, without waiting: ends the sending side and
// drops what the peer has sent already, so that the answer is not reset.
void closeWithoutLinger(std::unique_ptr<Connection> connection);

}  // namespace quorvel
