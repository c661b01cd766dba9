#include "server/connections/WaitingRoom.h"

#include <algorithm>
#include <string>
#include <utility>

#include "server/connections/RequestFraming.h"

namespace quorvel {
namespace {

// After a failed wait: long enough not to spin, short enough to go unnoticed.
constexpr int kPauseAfterFailureMs = 10;
// How often a connection that waits for a share of the budget asks again.
constexpr int kBudgetRetryMs = 50;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

const char* reasonPhrase(int status) {
  switch (status) {
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Bad Request";
  }
}

}  // namespace

void closeWithoutLinger(std::unique_ptr<Connection> connection) {
  if (!connection) return;
  connection->stream.endSending();
  std::size_t allowance = kLingeringCloseBytes;
  connection->stream.discardAvailable(allowance);
}

WaitingRoom::WaitingRoom(HandOver handOver, int idleTimeoutMs, int readTimeoutMs,
                         BufferBudget& budget, httplib::Headers answerHeaders)
    : handOver_(std::move(handOver)),
      idleTimeout_(idleTimeoutMs),
      readTimeout_(readTimeoutMs),
      budget_(budget),
      answerHeaders_(std::move(answerHeaders)) {}

std::string WaitingRoom::refusalText(int status) const {
  // The library's order: its headers sorted by name, the close and the empty
  // body among them.
  httplib::Headers headers = answerHeaders_;
  headers.emplace("Connection", "close");
  headers.emplace("Content-Length", "0");
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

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

void WaitingRoom::add(std::unique_ptr<Connection> connection, bool closing) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      Guest guest;
      guest.connection = std::move(connection);
      guest.closing = closing;
      arrivals_.push_back(std::move(guest));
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
  std::vector<bool> ready;
  for (;;) {
    if (!admitArrivals(guests)) {
      handOverReady(guests);
      return;
    }
    waitForGuests(guests, entries, ready);
    const Clock::time_point now = Clock::now();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < guests.size(); ++i) {
      Guest& guest = guests[i];
      const bool left =
          ready[i] ? readGuest(guest, now) : now >= guest.deadline && expireGuest(guest, now);
      if (!left) {
        if (kept != i) guests[kept] = std::move(guest);
        ++kept;
      }
    }
    guests.erase(guests.begin() + static_cast<std::ptrdiff_t>(kept), guests.end());
  }
}

void WaitingRoom::waitForGuests(std::vector<Guest>& guests, std::vector<net::WaitEntry>& entries,
                                std::vector<bool>& ready) {
  // A starved connection is left out of the wait: it is not read from.
  bool anyStarved = false;
  entries.assign(1, net::WaitEntry{});
  entries[0].fd = wake_.handle();
  entries[0].events = POLLIN;
  for (Guest& guest : guests) {
    if (guest.starved) {
      guest.starved = !guest.connection->share.acquire(budget_, guest.shareWanted);
      anyStarved = anyStarved || guest.starved;
    }
    if (guest.starved) continue;
    net::WaitEntry entry{};
    entry.fd = guest.connection->stream.socket();
    entry.events = POLLIN;
    entries.push_back(entry);
  }
  int timeoutMs = msUntilFirstDeadline(guests, Clock::now());
  if (anyStarved && (timeoutMs < 0 || timeoutMs > kBudgetRetryMs)) timeoutMs = kBudgetRetryMs;
  ready.assign(guests.size(), false);
  if (net::waitForSockets(entries.data(), entries.size(), timeoutMs) < 0) {
    // Nothing is known of any connection: count it, pause, try again.
    ++failedWaits_;
    net::WaitEntry wake = entries[0];
    net::waitForSockets(&wake, 1, kPauseAfterFailureMs);
    return;
  }
  if (entries[0].revents != 0) wake_.drain();
  std::size_t next = 1;
  for (std::size_t i = 0; i < guests.size(); ++i) {
    if (guests[i].starved) continue;
    ready[i] = entries[next++].revents != 0;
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
    // Bytes already buffered belong to a request being read.
    const bool reading = !guest.connection->stream.buffered().empty();
    guest.deadline = now + (reading ? readTimeout_ : idleTimeout_);
    if (!assess(guest, now)) guests.push_back(std::move(guest));
  }
  return !finishing;
}

bool WaitingRoom::readGuest(Guest& guest, Clock::time_point now) {
  Connection& connection = *guest.connection;
  ConnectionStream& stream = connection.stream;
  if (guest.closing) {
    if (stream.discardAvailable(guest.drainLeft) && guest.drainLeft > 0) return false;
    guest.connection.reset();
    return true;
  }
  const std::size_t before = stream.buffered().size();
  if (!stream.takeAvailable(connection.readLimit())) {
    guest.connection.reset();
    return true;
  }
  if (stream.buffered().size() > before) guest.deadline = now + readTimeout_;
  return assess(guest, now);
}

bool WaitingRoom::assess(Guest& guest, Clock::time_point now) {
  Connection& connection = *guest.connection;
  ConnectionStream& stream = connection.stream;
  if (stream.buffered().empty()) {
    if (!stream.peerClosed()) return false;
    guest.connection.reset();  // ended between requests
    return true;
  }
  FramedRequest framed = frameRequest(stream.buffered(), &connection.progress);
  switch (framed.outcome) {
    case Framing::kReady:
      connection.request = std::move(framed);
      handOver_(std::move(guest.connection));
      return true;
    case Framing::kRefused:
      return refuse(guest, framed.status, now);
    case Framing::kAwaitContinue:
      if (!connection.continueSent) {
        if (!stream.sendNow(kContinue)) {
          guest.connection.reset();
          return true;
        }
        connection.continueSent = true;
      }
      break;
    case Framing::kNeedMore:
      break;
  }
  if (stream.peerClosed()) {
    if (!onlyEmptyLines(stream.buffered())) return refuse(guest, 400, now);
    guest.connection.reset();
    return true;
  }
  if (stream.buffered().size() >= connection.readLimit()) {
    guest.shareWanted = framed.wireSize > kConnectionAllowance
                            ? framed.wireSize - kConnectionAllowance
                            : kBudgetShare;
    guest.starved = !connection.share.acquire(budget_, guest.shareWanted);
  }
  return false;
}

bool WaitingRoom::expireGuest(Guest& guest, Clock::time_point now) {
  const std::string_view buffered = guest.connection->stream.buffered();
  if (guest.closing || onlyEmptyLines(buffered)) {
    guest.connection.reset();  // drained long enough, or idle for the keep-alive time-out
    return true;
  }
  // A request that stopped coming: answered as the library answered it.
  return refuse(guest, 400, now);
}

bool WaitingRoom::refuse(Guest& guest, int status, Clock::time_point now) {
  if (!guest.connection->stream.sendNow(refusalText(status))) {
    guest.connection.reset();
    return true;
  }
  startClosing(guest, now);
  return false;
}

void WaitingRoom::startClosing(Guest& guest, Clock::time_point now) {
  guest.connection->stream.endSending();
  guest.connection->share.release();
  guest.closing = true;
  guest.starved = false;
  guest.drainLeft = kLingeringCloseBytes;
  guest.deadline = now + std::chrono::milliseconds(kLingeringCloseMs);
}

void WaitingRoom::handOverReady(std::vector<Guest>& guests) {
  for (Guest& guest : guests) {
    if (guest.closing) {
      closeWithoutLinger(std::move(guest.connection));
      continue;
    }
    ConnectionStream& stream = guest.connection->stream;
    if (!stream.takeAvailable(guest.connection->readLimit()) || stream.buffered().empty()) continue;
    FramedRequest framed = frameRequest(stream.buffered());
    if (framed.outcome == Framing::kReady) {
      guest.connection->request = std::move(framed);
      handOver_(std::move(guest.connection));
    } else {
      closeWithoutLinger(std::move(guest.connection));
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
