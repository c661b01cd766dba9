/*
 * The two halves here, receiving from the socket and serving a request to the library, meet only
 * in buffer_. takeAvailable appends received bytes at end_, buffered shows the range from begin_
 * to end_, and endRequest moves begin_ past a request that is over. Between beginRequest and
 * endRequest the library's reads walk one offset, requestRead_, over the head and then the body,
 * while its writes collect in the gatherer until it is full or finishAnswer sends it. The body may
 * be a view into buffer_, so nothing may be received into the buffer until endRequest.
 */
#include "server/connections/ConnectionStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvel {
namespace {

// With NI_NUMERICHOST the address is only formatted, never resolved to a name. When that fails, ip
// keeps its old value and the port is still filled in; a family other than IPv4 and IPv6 leaves
// the port as it was.
void readAddress(const sockaddr_storage& address, std::string& ip, int& port) {
  const socklen_t length =
      address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), nullptr,
                  0, NI_NUMERICHOST) == 0) {
    ip = host;
  }
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
}

// The peer's address (`peer`) or the local one, looked up only until it is
// known.
void lookUpOnce(socket_t sock, bool peer, std::string& knownIp, int& knownPort, bool& known,
                std::string& ip, int& port) {
  // A failed look-up leaves ip and port untouched and known false, so the next call asks the
  // system again.
  if (!known) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    auto* const name = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(sock, name, &length) : getsockname(sock, name, &length)) != 0) return;
    readAddress(address, knownIp, knownPort);
    known = true;
  }
  ip = knownIp;
  port = knownPort;
}

}  // namespace

void WriteCutOff::cutAfter(std::chrono::milliseconds grace) {
  at_ = (Clock::now() + grace).time_since_epoch().count();
}

int WriteCutOff::waitLeftMs(int longest) const {
  // Read once, so that the test for 0 and the calculation use the same value even if cutAfter runs
  // in between.
  const Clock::rep at = at_;
  if (at == 0) return longest;
  // Rounded up so that a last fraction of a millisecond still waits: 499.6 ms left gives 500,
  // while a cut-off already past gives a negative count, clamped to 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      Clock::time_point(Clock::duration(at)) - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, longest));
}

ConnectionStream::ConnectionStream(socket_t sock, StreamTimeouts timeouts, socket_t stopHandle,
                                   const WriteCutOff* cutOff)
    : sock_(sock), timeouts_(timeouts), stopHandle_(stopHandle), cutOff_(cutOff) {}

int ConnectionStream::writeWaitMs() const {
  return cutOff_ != nullptr ? cutOff_->waitLeftMs(timeouts_.writeMs) : timeouts_.writeMs;
}

ConnectionStream::~ConnectionStream() { net::closeConnection(sock_); }

bool ConnectionStream::is_readable() const {
  return requestRead_ < requestHead_.size() + requestBody_.size();
}

bool ConnectionStream::is_writable() const { return waitToWrite(); }

bool ConnectionStream::waitToWrite() const {
  // Once the cut-off is active the stop handle is no longer watched, since a handle still readable
  // would end the wait at once. cutAfter has to run before the stop is signalled: a wait woken
  // with at_ still 0 would go on for the full write time-out.
  if (cutOff_ != nullptr && !cutOff_->active()) {
    // Before the stop: a wait the stop ends early goes on under the cut-off.
    net::WaitEntry entries[2] = {};
    entries[0].fd = sock_;
    entries[0].events = POLLOUT;
    entries[1].fd = stopHandle_;
    entries[1].events = POLLIN;
    if (net::waitForSockets(entries, 2, timeouts_.writeMs) <= 0) return false;
    if (entries[0].revents != 0) return true;
  }
  return waitFor(POLLOUT, writeWaitMs(), false);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  std::size_t n = 0;
  if (size == 1 && requestRead_ < requestHead_.size()) {
    // The library reads a head's lines a byte at a time.
    *ptr = requestHead_[requestRead_++];
    return 1;
  }
  // One read never spans head and body: with a head of 100 bytes and a body of 50, reads of 4096
  // return 100, then 50, then 0.
  if (requestRead_ < requestHead_.size()) {
    n = std::min(size, requestHead_.size() - requestRead_);
    std::memcpy(ptr, requestHead_.data() + requestRead_, n);
  } else {
    const std::size_t at = requestRead_ - requestHead_.size();
    n = std::min(size, requestBody_.size() - at);
    if (n > 0) std::memcpy(ptr, requestBody_.data() + at, n);  // an empty body may have no data
  }
  requestRead_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  // gathered_ never exceeds gathererSize_, so the subtraction cannot wrap. With 4000 of 4096 bytes
  // gathered, a write of 96 still fits; one of 97 sends everything directly, and so do all later
  // writes of this answer.
  if (gatherer_ != nullptr && gathererSize_ - gathered_ >= size) {
    if (size > 0) std::memcpy(gatherer_ + gathered_, ptr, size);
    gathered_ += size;
    return static_cast<ssize_t>(size);
  }
  // Too large to gather: what was gathered goes first, then these bytes.
  if (!finishAnswer() || !sendAll(ptr, size)) return -1;
  return static_cast<ssize_t>(size);
}

bool ConnectionStream::finishAnswer() {
  const std::size_t gathered = gathered_;
  const char* const gatherer = gatherer_;
  // Forgotten before the send, so a second call has nothing to send and returns true even if the
  // first one failed: the first result is the one that counts.
  gatherer_ = nullptr;
  gathererSize_ = gathered_ = 0;
  return gathered == 0 || sendAll(gatherer, gathered);
}

bool ConnectionStream::sendAll(const char* ptr, std::size_t size) {
  std::size_t written = 0;
  // A send may take only part of the bytes. The time-out applies to each wait, not to the whole
  // answer, and after a failure the peer may already have received a part.
  while (written < size) {
    const net::IoResult sent = net::sendSome(sock_, ptr + written, size - written);
    if (sent.status == net::Io::kDone) {
      written += sent.bytes;
    } else if (sent.status != net::Io::kWouldBlock || !waitToWrite()) {
      return false;
    }
  }
  return true;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  lookUpOnce(sock_, true, remote_.ip, remote_.port, remote_.known, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  lookUpOnce(sock_, false, local_.ip, local_.port, local_.known, ip, port);
}

// True does not mean that bytes came: it is also returned when the socket had none, the limit was
// already reached or the peer closed.
bool ConnectionStream::takeAvailable(std::size_t limit) {
  bool drained = false;
  while (!peerClosed_ && !drained && end_ - begin_ < limit) {
    // A receive that took less than it asked for took all there was: one
    // more would only say so. A close that came with the bytes is seen at
    // the next look, which the socket's readiness brings.
    const net::Io outcome = receiveIntoBuffer(limit - (end_ - begin_), drained);
    if (outcome == net::Io::kFailed) return false;
    if (outcome == net::Io::kWouldBlock) return true;
  }
  return true;
}

bool ConnectionStream::waitForBytes(int ms) const {
  return begin_ < end_ || waitFor(POLLIN, ms, true);
}

std::string_view ConnectionStream::buffered() const {
  // Valid only until the next receive or endRequest, either of which may move or replace the
  // buffer's storage.
  return std::string_view(buffer_.data() + begin_, end_ - begin_);
}

bool ConnectionStream::waitFor(short events, int timeoutMs, bool stopEnds) const {
  net::WaitEntry entries[2] = {};
  entries[0].fd = sock_;
  entries[0].events = events;
  entries[1].fd = stopHandle_;
  entries[1].events = POLLIN;
  if (net::waitForSockets(entries, stopEnds ? 2 : 1, timeoutMs) <= 0) return false;
  // A hang-up or an error is news too: the next receive or send tells which.
  return entries[0].revents != 0;
}

void ConnectionStream::beginRequest(std::string head, std::string_view body, char* gatherer,
                                    std::size_t gathererSize) {
  requestHead_ = std::move(head);
  requestBody_ = body;
  requestRead_ = 0;
  gatherer_ = gatherer;
  gathererSize_ = gathererSize;
  gathered_ = 0;
}

void ConnectionStream::endRequest(std::size_t consumed) {
  begin_ += std::min(consumed, end_ - begin_);
  requestHead_ = std::string();
  // Cleared before the buffer is replaced below, because the view may point into it.
  requestBody_ = {};
  requestRead_ = 0;
  if (buffer_.capacity() > kHeadAllowance) {
    // A longer request is over: keep only what follows it.
    ReceiveBuffer(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_))
        .swap(buffer_);
    end_ -= begin_;
    begin_ = 0;
  }
}

bool ConnectionStream::sendNow(std::string_view bytes) {
  const net::IoResult sent = net::sendSome(sock_, bytes.data(), bytes.size());
  return sent.status == net::Io::kDone && sent.bytes == bytes.size();
}

void ConnectionStream::endSending() { net::endSending(sock_); }

// True means either that the socket is empty for now or that the allowance is used up; the caller
// tells them apart by the allowance. With 65536 allowed and 10000 bytes waiting, 55536 remain.
bool ConnectionStream::discardAvailable(std::size_t& allowance) {
  char bytes[4096];
  while (allowance > 0) {
    const net::IoResult received =
        net::receiveSome(sock_, bytes, std::min(sizeof(bytes), allowance));
    if (received.status == net::Io::kWouldBlock) return true;
    if (received.status != net::Io::kDone) return false;
    allowance -= received.bytes;
  }
  return true;
}

net::Io ConnectionStream::receiveIntoBuffer(std::size_t most, bool& drained) {
  if (begin_ == end_) begin_ = end_ = 0;
  const std::size_t chunk = std::min(kReceivePiece, most);
  if (buffer_.size() - end_ < chunk) {
    // Keep the unread bytes at the front, then make room for one piece,
    // growing by doubling but never beyond what may be buffered: the
    // memory bound counts the buffer's capacity, not only its bytes.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
    end_ -= begin_;
    begin_ = 0;
    const std::size_t needed = end_ + chunk;
    if (needed > buffer_.capacity()) {
      // For example, with a limit of 49152 and 20480 bytes filling the buffer, most is 28672 and
      // needed 36864: doubling gives 40960. At 36864 bytes, doubling would give 81920, so the
      // limit of 49152 applies.
      buffer_.reserve(std::min(std::max(2 * buffer_.capacity(), needed), end_ + most));
    }
    // The vector's size is the room that may be written, not the amount of data: bytes from end_
    // on are uninitialized and must not be read.
    buffer_.resize(std::max(buffer_.size(), needed));
  }
  const net::IoResult received = net::receiveSome(sock_, buffer_.data() + end_, chunk);
  if (received.status == net::Io::kDone) {
    end_ += received.bytes;
    drained = received.bytes < chunk;
  }
  if (received.status == net::Io::kClosed) peerClosed_ = true;
  return received.status;
}

// authorized, requestsLeft and lingerAtClose belong to the connection and are kept. With
// frontDoorChecked false and headRoom reset, readLimit falls back to kHeadAllowance; bytes already
// buffered beyond that stay, but takeAvailable adds none until the limit rises.
void Connection::startNextRequest() {
  framing = RequestFraming();
  frontDoorChecked = false;
  continueSent = false;
  share.release();
  wireShare = 0;
  starved = false;
  headRoom = kHeadAllowance;
  headShare.release();
  headStarved = false;
  refusedAt = 0;
  shareWanted = 0;
  wireWanted = 0;
  serveReady = false;
  serveHead = std::string();
  serveWithBody = false;
  serveConsumed = 0;
  serveClose = false;
  serveLeavesUnread = false;
  headBegan = lastByte = bodyBegan = Clock::time_point{};
}

}  // namespace quorvel
