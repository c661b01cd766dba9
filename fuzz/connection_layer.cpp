// Fuzz target: the bridge's connection layer itself (accept loop, waiting
// room, intake, workers) with a low cap and short deadlines, against several
// peers at once whose bytes come in pieces and after pauses. For each peer it
// checks that
// - it gets the answers that RequestFraming gives its bytes whole (each
//   request served as framed, refused with the framing's status, or refused
//   by the front door at its head), request after request, and closes where
//   they say the connection closes;
// - its connection is ended within its deadlines, whatever it sent: none is
//   left open past them.
// Peers beyond the cap may be closed early (evicted): then only a prefix of
// their answers is required. Before each input every connection of the
// last one must have been closed by the bridge.
//
// Memory: everything the bridge's threads allocate is counted (the test
// build's allocation hook, every thread but the fuzzing one, where libFuzzer
// allocates), from the start to the end of the run; the most it holds while
// an input runs must stay within the bound that these settings give
// (memoryBound).
//
// Input: byte 0 gives the number of peers (1 to 8), byte 1 which of them end
// their sending side once all is sent (the others keep the connection open
// and leave it to the deadlines); then records of [control][length][bytes]:
// the piece (length + 1 bytes, at most 256) goes to peer control % peers,
// after a pause of 0, 1 or 2 ms (control bits 3-4; at most kPausesMs in all).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "server/connections/ConnectionFlow.h"
#include "server/connections/RequestFraming.h"
#include "server/connections/RequestIntake.h"
#include "server/connections/RequestProcessor.h"
#include "support/AllocationHook.h"

namespace {

using quorvel::fuzzing::require;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxPeers = 8;
constexpr std::size_t kCap = 6;
constexpr std::size_t kWorkers = 4;
// The head budget lowered to what the peers' heads may take at once, each at
// the head limit: no head waits for its share, so the framing's verdicts hold.
constexpr std::size_t kHeadBudget =
    kMaxPeers * quorvel::kCopiesPerHeadByte * (quorvel::kHeadLimit + 1 - quorvel::kHeadAllowance);
constexpr int kIdleMs = 200;
constexpr int kReadMs = 200;
constexpr int kHeadMs = 400;
constexpr int kBodyGraceMs = 400;
// The pauses of one input together: well within every deadline, so that a
// request sent whole in time is never late because of them.
constexpr int kPausesMs = 100;
// Past the last byte sent, the longest any connection may stay open: the
// longest deadline, and a generous allowance for a loaded machine.
constexpr int kClosedWithinMs = kHeadMs + kBodyGraceMs + 2000;

// A peer whose Host is this is refused by the front door.
constexpr std::string_view kRefusedHost = "refuse";

bool admits(const httplib::Headers& fields) {
  const auto host = fields.find("Host");
  return host == fields.end() || host->second != kRefusedHost;
}

std::uint64_t fnv(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string echoOf(std::string_view method, std::string_view target, std::string_view body) {
  std::string text(method);
  text.append(1, ' ').append(target).append(1, ' ').append(body);
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(fnv(text)));
  return hex;
}

// What one answer is to be.
struct Expected {
  enum Kind { kServed, kLayer, kDoor } kind;
  int status = 0;
  std::string echo;  // kServed
};

// The answers a peer's bytes, framed whole, call for, in order; after the
// last the connection closes (or, when it may go on, the idle time-out or
// the peer's end closes it). `passedDoor`: a head of them passes the front
// door (else the connection is a guest all along).
struct Verdict {
  std::vector<Expected> answers;
  bool passedDoor = false;
};

Verdict expectedFor(std::string_view bytes) {
  Verdict verdict;
  std::size_t left = quorvel::kRequestsPerConnection;
  while (left > 0) {
    quorvel::RequestFraming framing;
    quorvel::Framing outcome = framing.look(bytes);
    if (outcome == quorvel::Framing::kHead) {
      if (!admits(framing.head().fields)) {
        verdict.answers.push_back({Expected::kDoor, 401, {}});
        const quorvel::RequestHead& head = framing.head();
        if (head.bodyExpected() || head.closeAfter || left == 1) return verdict;
        bytes.remove_prefix(head.end);
        --left;
        continue;
      }
      verdict.passedDoor = true;
      outcome = framing.look(bytes);
    }
    if (outcome == quorvel::Framing::kReady) {
      const quorvel::ReadyRequest& ready = framing.ready();
      const std::string_view head = ready.head;
      const std::size_t space = head.find(' ');
      const std::size_t second = head.find(' ', space + 1);
      const std::string_view method = head.substr(0, space);
      // The library reads a body only for these methods (a GET's is dropped).
      const bool bodyRead = method == "POST" || method == "PUT" || method == "PATCH" ||
                            method == "DELETE" || method == "PRI";
      verdict.answers.push_back({Expected::kServed, 200,
                                 echoOf(method, head.substr(space + 1, second - space - 1),
                                        bodyRead ? ready.body(bytes) : std::string_view())});
      if (ready.closeAfter || left == 1) return verdict;
      bytes.remove_prefix(ready.consumed);
      --left;
      continue;
    }
    if (outcome == quorvel::Framing::kRefused) {
      verdict.answers.push_back({Expected::kLayer, framing.status(), {}});
      return verdict;
    }
    // Not all here: the peer's end or a deadline makes it 400, unless no
    // request has begun (only empty lines): then it just closes.
    if (framing.requestBegun()) verdict.answers.push_back({Expected::kLayer, 400, {}});
    return verdict;
  }
  return verdict;
}

quorvel::RequestProcessor* gProcessor = nullptr;
quorvel::ConnectionFlow* gFlow = nullptr;
int gPort = 0;
quorvel::testing::AllocationCounter* gCounted = nullptr;

// What the bridge may hold for one input's peers (ConnectionLimits.h):
// each connection its own memory (a guest's, or one past the front door's),
// the workers reading heads, and of the head and body budgets what the
// input's bytes can draw on: a head's share is kCopiesPerHeadByte for each
// byte it buffers beyond its allowance, and a body's copies are made of bytes
// that came (the share of one body as long as the whole input).
std::size_t memoryBound(std::size_t guests, std::size_t pastDoor, std::size_t inputSize) {
  return guests * quorvel::kGuestMemory + pastDoor * quorvel::kConnectionMemory +
         kWorkers * quorvel::kWorkerHeadMemory +
         std::min(kHeadBudget, quorvel::kCopiesPerHeadByte * inputSize) +
         std::min(quorvel::kBodyBudget, quorvel::bodyShare(inputSize, inputSize));
}

void startBridge() {
  auto* processor = new quorvel::RequestProcessor();  // lives as long as the process
  processor->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    const auto refusal = req.headers.find(quorvel::kRefusalField);
    if (refusal != req.headers.end()) {
      res.status = std::atoi(refusal->second.c_str());
      res.set_header("X-Verdict", "layer");
    } else if (!admits(req.headers)) {
      res.status = 401;
      res.set_header("X-Verdict", "door");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  // Every other request is answered by a route, after the library has read
  // its body (for the methods whose body it reads).
  const auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Verdict", "served");
    res.set_header("X-Echo", echoOf(req.method, req.target, req.body));
  };
  const char* const anyPath = R"([\s\S]*)";
  processor->Get(anyPath, echo);
  processor->Post(anyPath, echo);
  processor->Put(anyPath, echo);
  processor->Patch(anyPath, echo);
  processor->Delete(anyPath, echo);
  processor->Options(anyPath, echo);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listener >= 0, "a listening socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(listener, 128) == 0,
          "the listening socket binds");
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  gPort = ntohs(address.sin_port);
  quorvel::ConnectionSettings settings;
  settings.maxConnections = kCap;
  settings.idleTimeoutMs = kIdleMs;
  settings.readTimeoutMs = kReadMs;
  settings.headDeadlineMs = kHeadMs;
  settings.bodyGraceMs = kBodyGraceMs;
  settings.bodyMinBytesPerSecond = 1024 * 1024;
  settings.headBudgetBytes = kHeadBudget;
  gProcessor = processor;
  gFlow = new quorvel::ConnectionFlow(listener, *processor, admits, kWorkers, settings);
  gFlow->start();
}

// One peer: its connection, what it is to send, and what it received.
struct Peer {
  int fd = -1;
  std::string bytes;       // everything it sends
  std::size_t sent = 0;    // of bytes, sent so far
  std::size_t queued = 0;  // of bytes, handed to it by the schedule so far
  bool halfClose = false;
  bool sendFailed = false;
  bool closed = false;  // the bridge ended its sending side (or reset)
  std::string received;
  Clock::time_point lastSent{};
  Clock::time_point closedAt{};
};

int connectPeer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, std::string("client-side failure: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(gPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  while (result != 0 && errno == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 1000);
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    result = error == 0 ? 0 : -1;
    errno = error;
  }
  require(result == 0, std::string("the bridge accepts: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void flush(Peer& peer) {
  while (!peer.sendFailed && peer.sent < peer.queued) {
    const ssize_t n =
        ::send(peer.fd, peer.bytes.data() + peer.sent, peer.queued - peer.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      peer.sendFailed = true;  // the bridge closed: allowed, the answers tell
      return;
    }
    peer.sent += static_cast<std::size_t>(n);
    peer.lastSent = Clock::now();
  }
}

void receive(Peer& peer) {
  char buffer[16384];
  while (!peer.closed) {
    const ssize_t n = ::recv(peer.fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      peer.closed = true;
      peer.closedAt = Clock::now();
      return;
    }
    peer.received.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends what is due and reads what came, waiting up to `ms` for news.
void pump(std::vector<Peer>& peers, int ms) {
  std::vector<pollfd> watched;
  for (Peer& peer : peers) {
    short events = peer.closed ? 0 : POLLIN;
    if (!peer.sendFailed && peer.sent < peer.queued) events |= POLLOUT;
    watched.push_back({peer.fd, events, 0});
  }
  if (::poll(watched.data(), watched.size(), ms) <= 0) return;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (watched[i].revents == 0) continue;
    flush(peers[i]);
    receive(peers[i]);
  }
}

struct Answer {
  std::string head;
  int status = 0;
};

std::optional<std::string> field(const std::string& head, std::string_view name) {
  for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
    line += 2;
    const std::size_t end = head.find("\r\n", line);
    if (end == std::string::npos || end == line) break;
    const std::string_view text(head.data() + line, end - line);
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == ':') {
      std::string_view value = text.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    line = end;
  }
  return std::nullopt;
}

// The answers in `bytes`, 100 Continue interim answers left out; `rest` is
// set to what follows the last whole one.
std::vector<Answer> answersIn(const std::string& bytes, std::string& rest) {
  std::vector<Answer> answers;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    Answer answer;
    answer.head = bytes.substr(at, end + 4 - at);
    if (answer.head.size() < 12 || answer.head.compare(0, 9, "HTTP/1.1 ") != 0) break;
    answer.status = std::atoi(answer.head.c_str() + 9);
    const std::optional<std::string> length = field(answer.head, "Content-Length");
    const std::size_t bodySize = length ? std::strtoul(length->c_str(), nullptr, 10) : 0;
    if (bytes.size() < end + 4 + bodySize) break;
    at = end + 4 + bodySize;
    if (answer.status != 100) answers.push_back(std::move(answer));
  }
  rest = bytes.substr(at);
  return answers;
}

void checkPeer(const Peer& peer, std::size_t index, bool mayBeEvicted) {
  const std::string which = "peer " + std::to_string(index) + ": ";
  const std::vector<Expected> expected = expectedFor(peer.bytes).answers;
  std::string rest;
  const std::vector<Answer> got = answersIn(peer.received, rest);
  require(rest.empty(), which + "nothing but whole answers: " + rest.substr(0, 80));
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string what = which + "answer " + std::to_string(i) + ": ";
    require(i < expected.size(), what + "no more answers than requests framed: " + got[i].head);
    const std::optional<std::string> kind = field(got[i].head, "X-Verdict");
    if (!kind) {
      // The library refused the request line it was given itself (a method
      // or target it does not parse), before its pre-routing handler: the
      // canonical request of one to be served, or the head alone of one the
      // front door refuses. What follows is its to decide.
      require(expected[i].kind != Expected::kLayer,
              what + "a request served or refused by the front door, got " + got[i].head);
      return;
    }
    static const char* const kNames[] = {"served", "layer", "door"};
    require(*kind == kNames[expected[i].kind] && got[i].status == expected[i].status,
            what + "expected " + kNames[expected[i].kind] + " " +
                std::to_string(expected[i].status) + ", got " + got[i].head);
    if (expected[i].kind == Expected::kServed) {
      require(field(got[i].head, "X-Echo") == expected[i].echo,
              what + "the request served is the one framed");
    }
  }
  require(mayBeEvicted || got.size() == expected.size(), which + "every framed request answered (" +
                                                             std::to_string(got.size()) + " of " +
                                                             std::to_string(expected.size()) + ")");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startBridge();
  // Lives as long as the process; libFuzzer runs every input on this thread.
  gCounted = new quorvel::testing::AllocationCounter(quorvel::testing::Threads::kAllButThis);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The last input's connections: closed once their peers closed theirs.
  const Clock::time_point waitedFrom = Clock::now();
  while (gFlow->openConnections() > 0) {
    require(Clock::now() - waitedFrom < milliseconds(2000),
            "every connection of the last input closed (" +
                std::to_string(gFlow->openConnections()) + " open)");
    std::this_thread::sleep_for(milliseconds(1));
  }
  gCounted->resetPeak();
  const std::size_t count = 1 + data[0] % kMaxPeers;
  std::vector<Peer> peers(count);
  // The schedule: which peer gets which piece after which pause.
  struct Piece {
    std::size_t peer;
    std::size_t length;
    int pauseMs;
  };
  std::vector<Piece> schedule;
  for (std::size_t at = 2; at + 2 <= size;) {
    const std::uint8_t control = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1] + 1u, size - at - 2);
    if (length == 0) break;
    const std::size_t peer = control % count;
    peers[peer].bytes.append(reinterpret_cast<const char*>(data + at + 2), length);
    schedule.push_back({peer, length, std::min((control >> 3) & 3, 2)});
    at += 2 + length;
  }
  for (std::size_t i = 0; i < count; ++i) {
    peers[i].halfClose = (data[1] >> i) & 1;
    peers[i].fd = connectPeer();
    peers[i].lastSent = Clock::now();
  }
  int pausesLeftMs = kPausesMs;
  for (const Piece& piece : schedule) {
    if (piece.pauseMs > 0 && pausesLeftMs > 0) {
      pump(peers, piece.pauseMs);
      pausesLeftMs -= piece.pauseMs;
    }
    Peer& peer = peers[piece.peer];
    peer.queued += piece.length;
    flush(peer);
    receive(peer);
  }
  // Everything handed over; then each peer ends its sending side or waits.
  const Clock::time_point giveUp = Clock::now() + milliseconds(20000);
  for (;;) {
    bool open = false;
    for (Peer& peer : peers) {
      flush(peer);
      if (peer.halfClose && peer.sent == peer.queued && !peer.sendFailed) {
        ::shutdown(peer.fd, SHUT_WR);
        peer.halfClose = false;
      }
      open = open || !peer.closed;
    }
    if (!open || Clock::now() > giveUp) break;
    pump(peers, 20);
  }
  const bool mayBeEvicted = count > kCap;
  for (std::size_t i = 0; i < count; ++i) {
    Peer& peer = peers[i];
    require(peer.closed, "peer " + std::to_string(i) + ": the bridge ends the connection");
    const auto open = std::chrono::duration_cast<milliseconds>(peer.closedAt - peer.lastSent);
    require(open.count() <= kClosedWithinMs,
            "peer " + std::to_string(i) + ": closed within its deadlines (" +
                std::to_string(open.count()) + " ms after its last byte)");
    checkPeer(peer, i, mayBeEvicted);
    ::close(peer.fd);
  }
  std::size_t guests = 0;
  for (const Peer& peer : peers) guests += expectedFor(peer.bytes).passedDoor ? 0 : 1;
  const std::int64_t peak = gCounted->peak();
  const std::size_t bound = memoryBound(guests, count - guests, size);
  require(peak <= static_cast<std::int64_t>(bound),
          "the memory bound: the bridge's threads held " + std::to_string(peak) +
              " bytes at the peak, more than the " + std::to_string(bound) + " bytes that " +
              std::to_string(count - guests) + " connections past the front door and " +
              std::to_string(guests) + " guests may hold with these settings");
  // The log tells how close the inputs came: each new highest share of the bound.
  static double highest = 0;
  const double share = static_cast<double>(peak) / static_cast<double>(bound);
  if (share > highest) {
    highest = share;
    std::fprintf(stderr, "memory: peak %lld bytes of a bound of %zu (%.0f%%), %zu peers\n",
                 static_cast<long long>(peak), bound, 100 * share, count);
  }
  return 0;
}
