#include "server/connections/WaitingRoom.h"

#include <algorithm>
#include <utility>

#include "server/connections/RequestHead.h"

namespace quorvel {
namespace {

bool hasRequestReady(const ConnectionStream& stream) {
  return !stream.buffered().empty() &&
         (stream.peerClosed() || headReadyForWorker(stream.buffered()));
}

}  // namespace

WaitingRoom::WaitingRoom(HandOver handOver, int idleTimeoutMs, int readTimeoutMs)
    : handOver_(std::move(handOver)), idleTimeout_(idleTimeoutMs), readTimeout_(readTimeoutMs) {}

WaitingRoom::~WaitingRoom() { finish(); }

void WaitingRoom::start() {
  thread_ = std::thread([this] { run(); });
}

void WaitingRoom::park(std::unique_ptr<Connection> connection) {
  if (hasRequestReady(connection->stream)) {
    handOver_(std::move(connection));
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;  // the connection closes here
    arrivals_.push_back(std::move(connection));
  }
  wake_.raise();
}

void WaitingRoom::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    if (!thread_.joinable()) {
      closed_ = true;
      arrivals_.clear();
    }
  }
  wake_.raise();
  if (thread_.joinable()) thread_.join();
}

void WaitingRoom::abandon() {
  if (thread_.joinable()) thread_.detach();
}

void WaitingRoom::run() {
  std::vector<Guest> guests;
  std::vector<net::WaitEntry> entries;
  for (;;) {
    if (!admitArrivals(guests)) {
      handOverReady(guests);
      return;
    }
    entries.assign(guests.size() + 1, net::WaitEntry{});
    entries[0].fd = wake_.handle();
    entries[0].events = POLLIN;
    for (std::size_t i = 0; i < guests.size(); ++i) {
      entries[i + 1].fd = guests[i].connection->stream.socket();
      entries[i + 1].events = POLLIN;
    }
    net::waitForSockets(entries.data(), entries.size(), msUntilFirstDeadline(guests, Clock::now()));
    if (entries[0].revents != 0) wake_.drain();

    const Clock::time_point now = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < guests.size(); ++i) {
      Guest& guest = guests[i];
      const bool left = entries[i + 1].revents != 0 ? readGuest(guest, now)
                                                    : now >= guest.deadline && expireGuest(guest);
      if (!left) {
        if (kept != i) guests[kept] = std::move(guest);
        ++kept;
      }
    }
    guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(kept), guests.end());
  }
}

bool WaitingRoom::admitArrivals(std::vector<Guest>& guests) {
  std::vector<std::unique_ptr<Connection>> arrived;
  bool finishing = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    arrived.swap(arrivals_);
    finishing = finishing_;
    closed_ = finishing_;
  }
  const Clock::time_point now = Clock::now();
  for (std::unique_ptr<Connection>& connection : arrived) {
    // Bytes already buffered belong to a request being read.
    const bool reading = !connection->stream.buffered().empty();
    guests.push_back(Guest{std::move(connection), now + (reading ? readTimeout_ : idleTimeout_)});
  }
  return !finishing;
}

bool WaitingRoom::readGuest(Guest& guest, Clock::time_point now) {
  ConnectionStream& stream = guest.connection->stream;
  if (!stream.takeAvailable(kHeadGatherLimit)) {
    guest.connection.reset();
    return true;
  }
  if (hasRequestReady(stream)) {
    handOver_(std::move(guest.connection));
    return true;
  }
  if (stream.peerClosed()) {
    guest.connection.reset();  // ended between requests
    return true;
  }
  if (!stream.buffered().empty()) guest.deadline = now + readTimeout_;
  return false;
}

bool WaitingRoom::expireGuest(Guest& guest) {
  ConnectionStream& stream = guest.connection->stream;
  if (stream.buffered().empty()) {
    guest.connection.reset();  // idle for the keep-alive time-out
  } else {
    stream.expireReads();
    handOver_(std::move(guest.connection));
  }
  return true;
}

void WaitingRoom::handOverReady(std::vector<Guest>& guests) {
  for (Guest& guest : guests) {
    ConnectionStream& stream = guest.connection->stream;
    if (stream.takeAvailable(kHeadGatherLimit) && hasRequestReady(stream)) {
      handOver_(std::move(guest.connection));
    }
  }
  guests.clear();
}

int WaitingRoom::msUntilFirstDeadline(const std::vector<Guest>& guests, Clock::time_point now) {
  if (guests.empty()) return -1;
  Clock::time_point first = guests.front().deadline;
  for (const Guest& guest : guests) first = std::min(first, guest.deadline);
  if (first <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(first - now).count());
}

}  // namespace quorvel
