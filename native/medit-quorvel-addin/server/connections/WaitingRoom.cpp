#include "server/connections/WaitingRoom.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorvel {
namespace {

// How readily a guest is closed to make room for a new connection: the lowest
// rank goes first, kKept never (see ConnectionLimits.h for the order).
// `withGrace`: an idle connection within its grace is kept too.
constexpr int kKept = 100;

int roomRank(bool closing, const Connection& connection, Connection::Clock::time_point now,
             bool withGrace) {
  if (closing) return 0;
  if (connection.frontDoorChecked || connection.serveReady) return kKept;
  const bool idle = connection.headBegan == Connection::Clock::time_point{};
  if (idle && withGrace && now - connection.since < std::chrono::milliseconds(kIdleGraceMs)) {
    return kKept;  // its next request is likely on its way
  }
  return (connection.authorized ? 3 : 1) + (idle ? 0 : 1);
}

}  // namespace

void closeWithoutLinger(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  connection->stream.endSending();
  // Caps what is read, so a peer that keeps sending cannot hold the caller.
  std::size_t allowance = kLingeringCloseBytes;
  connection->stream.discardAvailable(allowance);
}

WaitingRoom::WaitingRoom(HandOver handOver, RequestIntake& intake)
    : handOver_(std::move(handOver)), intake_(intake) {}

WaitingRoom::~WaitingRoom() { finish(); }

void WaitingRoom::start() {
  thread_ = BridgeThread([this] { run(); });
}

void WaitingRoom::park(std::unique_ptr<Connection> connection) {
  add(std::move(connection), false);
}

void WaitingRoom::closeLingering(std::unique_ptr<Connection> connection) {
  add(std::move(connection), true);
}

bool WaitingRoom::claimEviction() {
  std::size_t wanted = evictionsWanted_;
  do {
    if (wanted >= arriving_ + evictable_) return false;
  } while (!evictionsWanted_.compare_exchange_weak(wanted, wanted + 1));
  wake_.raise();
  return true;
}

void WaitingRoom::add(std::unique_ptr<Connection> connection, bool closing) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      Guest guest;
      guest.connection = std::move(connection);
      guest.closing = closing;
      arrivals_.push_back(std::move(guest));
      ++arriving_;
    }
  }
  if (connection) {
    closeWithoutLinger(std::move(connection));  // the room is closed
    return;
  }
  wake_.raise();
}

void WaitingRoom::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    // Without a running thread nobody else would set closed_ or drop the arrivals; otherwise
    // admitArrivals() does it in the thread's last pass.
    if (!thread_.joinable()) {
      closed_ = true;
      arrivals_.clear();
    }
  }
  wake_.raise();
  if (thread_.joinable()) thread_.join();
}

// The detached thread goes on using this object, which must therefore stay alive until the process
// ends.
void WaitingRoom::abandon() {
  if (thread_.joinable()) thread_.detach();
}

void WaitingRoom::run() {
  std::vector<Guest> guests;
  std::vector<net::WaitEntry> entries;
  std::vector<bool> ready;
  Clock::time_point sharesAsked{};
  for (;;) {
    if (!admitArrivals(guests)) {
      handOverReady(guests);
      return;
    }
    evict(guests);
    const Clock::time_point askSharesAt = sharesAsked + std::chrono::milliseconds(kBudgetRetryMs);
    if (!waitSafely(guests, entries, ready, askSharesAt)) continue;
    const Clock::time_point now = Clock::now();
    const bool askShares = now >= askSharesAt;
    if (askShares) sharesAsked = now;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < guests.size(); ++i) {
      Guest& guest = guests[i];
      // A guest is looked at when bytes came for it, or when a share it
      // waits for is asked for again; its deadlines hold either way.
      const bool left = attend(guest, ready[i] || (askShares && isStarved(guest)), now);
      if (!left) {
        if (kept != i) guests[kept] = std::move(guest);
        ++kept;
      }
    }
    guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(kept), guests.end());
    countEvictable(guests, now);
  }
}

void WaitingRoom::evict(std::vector<Guest>& guests) {
  if (evictionsWanted_ == 0) return;
  ++lookRound_;
  const Clock::time_point now = Clock::now();
  while (evictionsWanted_ > 0) {
    --evictionsWanted_;  // a claim that finds no guest to close lapses
    if (evictBest(guests, now)) ++evictions_;
  }
  countEvictable(guests, now);
}

bool WaitingRoom::evictBest(std::vector<Guest>& guests, Clock::time_point now) {
  for (;;) {
    auto best = guests.end();
    int bestRank = kKept;
    for (auto it = guests.begin(); it != guests.end(); ++it) {
      const int rank = roomRank(it->closing, *it->connection, now, true);
      if (rank < bestRank ||
          (rank == bestRank && rank < kKept && it->connection->since < best->connection->since)) {
        best = it;
        bestRank = rank;
      }
    }
    if (best == guests.end()) return false;
    if (!best->closing && best->lookedAt != lookRound_) {
      // Bytes may have come since the room last read it: a request that has
      // come is ranked (or served) as such, never closed as idle.
      best->lookedAt = lookRound_;
      const Intake intake = intake_.examine(*best->connection, now);
      if (intake != Intake::kWait) {
        settle(*best, intake);
        guests.erase(best);
        if (intake == Intake::kGone) return true;  // its peer had gone: that made the room
        continue;                                  // served: look again
      }
      if (roomRank(false, *best->connection, now, true) != bestRank) continue;
    }
    best->connection.reset();
    guests.erase(best);
    return true;
  }
}

void WaitingRoom::countEvictable(const std::vector<Guest>& guests, Clock::time_point now) {
  // Idle guests within their grace count: they can be closed once it ends.
  std::size_t count = 0;
  for (const Guest& guest : guests) {
    if (roomRank(guest.closing, *guest.connection, now, false) < kKept) ++count;
  }
  evictable_ = count;
}

bool WaitingRoom::isStarved(const Guest& guest) {
  return !guest.closing && guest.connection->starved;
}

bool WaitingRoom::isWatched(const Guest& guest) {
  if (guest.closing) return true;  // drained until its end
  const Connection& connection = *guest.connection;
  // Nothing can come that the intake would read: a guest waiting for its
  // share, one whose peer has ended, one whose buffer is full. A head that
  // has filled its room is watched still: the intake gives it the next
  // piece of room (or starves it) before it reads.
  const bool headRoomMayGrow = !connection.frontDoorChecked && connection.headRoom <= kHeadLimit;
  return !connection.starved && !connection.stream.peerClosed() &&
         (connection.stream.buffered().size() < connection.readLimit() || headRoomMayGrow);
}

void WaitingRoom::waitForGuests(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                                std::vector<bool>& ready, Clock::time_point askSharesAt) {
  // Only the sockets whose bytes the intake would read are waited on; a
  // guest waiting for its share is asked again at `askSharesAt`, every
  // guest's deadline ends the wait.
  bool anyStarved = false;
  entries.assign(1, net::WaitEntry{});
  entries[0].fd = wake_.handle();
  entries[0].events = POLLIN;
  for (const Guest& guest : guests) {
    anyStarved = anyStarved || isStarved(guest);
    if (!isWatched(guest)) continue;
    net::WaitEntry entry{};
    entry.fd = guest.connection->stream.socket();
    entry.events = POLLIN;
    entries.push_back(entry);
  }
  const Clock::time_point now = Clock::now();
  int timeoutMs = msUntilFirstDeadline(guests, now);
  if (anyStarved) {
    const int askInMs = msUntil(askSharesAt, now);
    if (timeoutMs < 0 || timeoutMs > askInMs) timeoutMs = askInMs;
  }
  ready.assign(guests.size(), false);
  if (net::waitForSockets(entries.data(), entries.size(), timeoutMs) < 0) {
    // Nothing is known of any connection: count it, pause, try again.
    ++failedWaits_;
    net::WaitEntry wake = entries[0];
    net::waitForSockets(&wake, 1, kPauseAfterFailedWaitMs);
    return;
  }
  if (entries[0].revents != 0) wake_.drain();
  std::size_t next = 1;
  for (std::size_t i = 0; i < guests.size(); ++i) {
    if (isWatched(guests[i])) ready[i] = entries[next++].revents != 0;
  }
}

bool WaitingRoom::waitSafely(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                             std::vector<bool>& ready, Clock::time_point askSharesAt) {
  try {
    waitForGuests(guests, entries, ready, askSharesAt);
    return true;
  } catch (...) {
    // No memory for the wait's lists: as a failed wait, counted and waited out.
    ++failedWaits_;
    net::WaitEntry wake{};
    wake.fd = wake_.handle();
    wake.events = POLLIN;
    net::waitForSockets(&wake, 1, kPauseAfterFailedWaitMs);
    return false;
  }
}

bool WaitingRoom::attend(Guest& guest, bool news, Clock::time_point now) {
  try {
    // A guest waiting for its share meets its deadlines in the intake, which
    // tells a silent peer from one whose bytes only the bridge has not read.
    const bool due = now >= guest.deadline();
    if ((news || (due && isStarved(guest))) && readGuest(guest, now)) return true;
    return now >= guest.deadline() && expireGuest(guest);
  } catch (...) {
    // That connection failed (memory short): it is closed, the room goes on.
    closeWithoutLinger(std::move(guest.connection));
    return true;
  }
}

bool WaitingRoom::admitArrivals(std::vector<Guest>& guests) {
  std::vector<Guest> arrived;
  bool finishing = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(arrivals_);
    finishing = finishing_;
    closed_ = finishing_;
  }
  const Clock::time_point now = Clock::now();
  for (Guest& guest : arrived) {
    if (guest.closing) {
      startClosing(guest, now);
      guests.push_back(std::move(guest));
      continue;
    }
    try {
      // A connection parked without a wait begun (not through the flow)
      // begins its idle wait here.
      if (guest.connection->since == Clock::time_point{})
        intake_.beginWaiting(*guest.connection, now);
      if (!settle(guest, intake_.examine(*guest.connection, now)))
        guests.push_back(std::move(guest));
    } catch (...) {
      closeWithoutLinger(std::move(guest.connection));  // that one failed, the rest go on
    }
  }
  countEvictable(guests, now);
  arriving_ -= arrived.size();
  return !finishing;
}

bool WaitingRoom::readGuest(Guest& guest, Clock::time_point now) {
  if (guest.closing) {
    if (guest.connection->stream.discardAvailable(guest.drainLeft) && guest.drainLeft > 0) {
      return false;
    }
    guest.connection.reset();
    return true;
  }
  return settle(guest, intake_.examine(*guest.connection, now));
}

bool WaitingRoom::settle(Guest& guest, Intake intake) {
  switch (intake) {
    case Intake::kServe:
      handOver_(std::move(guest.connection));
      return true;
    case Intake::kGone:
      guest.connection.reset();
      return true;
    case Intake::kWait:
      break;
  }
  return false;
}

bool WaitingRoom::expireGuest(Guest& guest) {
  if (guest.closing) {
    guest.connection.reset();  // drained long enough
    return true;
  }
  return settle(guest, intake_.expire(*guest.connection));
}

void WaitingRoom::startClosing(Guest& guest, Clock::time_point now) {
  guest.connection->stream.endSending();
  guest.connection->share.release();
  guest.closing = true;
  guest.drainLeft = kLingeringCloseBytes;
  guest.closeBy = now + std::chrono::milliseconds(kLingeringCloseMs);
}

void WaitingRoom::handOverReady(std::vector<Guest>& guests) {
  const Clock::time_point now = Clock::now();
  for (Guest& guest : guests) {
    try {
      if (!guest.closing && intake_.examine(*guest.connection, now) == Intake::kServe) {
        handOver_(std::move(guest.connection));
        continue;
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): closed below
    }
    closeWithoutLinger(std::move(guest.connection));
  }
  guests.clear();
  evictable_ = 0;
}

int WaitingRoom::msUntilFirstDeadline(const std::vector<Guest>& guests, Clock::time_point now) {
  if (guests.empty()) return -1;
  Clock::time_point first = guests.front().deadline();
  for (const Guest& guest : guests) first = std::min(first, guest.deadline());
  return msUntil(first, now);
}

int WaitingRoom::msUntil(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}

}  // namespace quorvel
