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
// Connections that are to close after their last answer while bytes the
// bridge has not read may still come (a refused body, a request sent after
// the last) come here too, for a lingering close: their sending side is
// ended, what the peer still sends is read and dropped (at most
// kLingeringCloseBytes, for at most kLingeringCloseMs), then they are closed.
// The peer thus reads the whole answer instead of a reset.
//
// Room at the cap: claimEviction() asks the room to close one of its guests
// for a new connection, in the order ConnectionLimits.h gives (a lingering
// close first; connections none of whose requests has passed the front door
// before those that had one; idle before coming; longest waiting first). A
// guest whose request has passed the front door, and an idle one within
// kIdleGraceMs of beginning to wait, are never closed for room. Before a
// guest is closed its socket is read: one whose request has just come is
// ranked by it (or served) instead.
//
// Every failure on one connection (memory short while it is read, framed or
// handed over) closes that connection; the room's thread goes on.
//
// finish() ends the room: every connection whose request has arrived by then
// goes to the workers, every other one is closed at once (without a drain),
// and so is every connection parked later.
//
// Threads: park(), closeLingering(), claimEviction() and evictionsPending()
// from any thread; start, finish and abandon from the owner's.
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

  // Asks for one guest to be closed (see above) when the room may hold one
  // it could close beyond those already asked for; false when it holds none.
  // The room may still find none (a guest handed on meanwhile): the claim
  // then lapses, and evictionsPending() falls without a connection closing.
  bool claimEviction();

  // Closings asked for that the room has not carried out yet.
  std::size_t evictionsPending() const { return evictionsWanted_; }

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
    std::uint64_t lookedAt = 0;  // the eviction round that last read it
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
  // waitForGuests, a failure (memory short) counted as a failed wait: false.
  bool waitSafely(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                  std::vector<bool>& ready, Clock::time_point askSharesAt);
  // Reads the guest when `news` (bytes came for it, or the share it waits for
  // is asked for again), then expires it past its deadline either way; true
  // when it has left. A failure on it closes that connection only.
  bool attend(Guest& guest, bool news, Clock::time_point now);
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
  // Closes the best guest to close for room (reading it first); false when
  // there is none.
  bool evictBest(std::vector<Guest>& guests, Clock::time_point now);
  // Counts the guests that could be closed for room, for claimEviction().
  void countEvictable(const std::vector<Guest>& guests, Clock::time_point now);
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
  // Connections parked and not yet taken in by the room's thread (counted
  // until they are: the count may briefly be high, never low), and the
  // guests the room could close for room as of its last look.
  std::atomic<std::size_t> arriving_{0};
  std::atomic<std::size_t> evictable_{0};
  std::atomic<std::uint64_t> failedWaits_{0};
  std::atomic<std::uint64_t> evictions_{0};
  std::uint64_t lookRound_ = 0;  // the room's thread only
  BridgeThread thread_;
};

// Closes a connection at once, without waiting: ends the sending side and
// drops what the peer has sent already, so that the answer is not reset.
void closeWithoutLinger(std::unique_ptr<Connection> connection);

}  // namespace quorvel
