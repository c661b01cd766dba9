// bench-idle-peers: the desktop application's requests while other local
// peers hold connections to the bridge without a request: idle ones that
// send nothing, slow ones that send one byte of a request line per second,
// and trickling ones that send a request line of 8,200 bytes (longer than
// the library's limit) and then one byte a second. Every peer the bridge
// closes is opened again, so that all stay held for the whole run.
//
//   bench-idle-peers --port N --token T [--idle N] [--slow N] [--trickle N]
//                    [--requests N] [--hold-seconds S]
//   bench-idle-peers --port N --token T --flood N --flood-mib M
//
// --flood: N connections at once each send header lines (no token) until M
// MiB have gone or the bridge has closed the connection; prints
// "flood-result sent_kib=.. closed=C" (C: connections the bridge closed).
//
// After the peers are open, sends --requests GET /health one after the other,
// each on a fresh connection, and prints
// "peers-result p50_us=.. p99_us=.. max_us=.. errors=E reopened=R"
// (latency from connect to the whole answer). With --hold-seconds it then
// keeps the peers for that long (for measuring an unload meanwhile).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int port = 0;
  std::string token;
  int idle = 100;
  int slow = 20;
  int trickle = 0;
  int flood = 0;
  int floodMib = 64;
  int requests = 500;
  int holdSeconds = 0;
};

constexpr char kSlowLine[] = "GET /health HTTP/1.1\r\n";
constexpr std::size_t kTrickleLineStart = 8200;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the bridge has closed `fd` (anything it sent is dropped).
bool closedByPeer(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

class Peers {
 public:
  explicit Peers(const Settings& settings) : settings_(settings) {
    for (int i = 0; i < settings.idle + settings.slow + settings.trickle; ++i) {
      fds_.push_back(connectTo(settings.port));
      if (isTrickling(fds_.size() - 1)) startTrickle(fds_.back());
    }
    keeper_ = std::thread([this] { keep(); });
  }
  ~Peers() {
    ending_ = true;
    keeper_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  long reopened() const { return reopened_; }

 private:
  bool isTrickling(std::size_t i) const {
    return i >= static_cast<std::size_t>(settings_.idle + settings_.slow);
  }

  static void startTrickle(int fd) {
    if (fd < 0) return;
    const std::string line = "GET /" + std::string(kTrickleLineStart - 5, 'a');
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

  // Every second: one byte more for each slow and trickling peer; every
  // closed peer is opened again (a slow one starts its line anew).
  void keep() {
    std::size_t at = 0;
    while (!ending_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        const bool slow = i >= static_cast<std::size_t>(settings_.idle);
        if (fds_[i] < 0 || closedByPeer(fds_[i])) {
          if (fds_[i] >= 0) ::close(fds_[i]);
          fds_[i] = connectTo(settings_.port);
          if (isTrickling(i)) startTrickle(fds_[i]);
          ++reopened_;
        }
        const char* byte = isTrickling(i) ? "a" : kSlowLine + at;
        if (slow && fds_[i] >= 0) ::send(fds_[i], byte, 1, MSG_NOSIGNAL);
      }
      at = (at + 1) % (sizeof(kSlowLine) - 1);
      for (int tick = 0; tick < 20 && !ending_; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  const Settings& settings_;
  std::vector<int> fds_;
  std::atomic<bool> ending_{false};
  std::atomic<long> reopened_{0};
  std::thread keeper_;
};

// One GET /health on a fresh connection; microseconds until the bridge has
// sent the whole answer and closed, or -1.
long timedHealth(const Settings& settings) {
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              settings.token + "\r\nConnection: close\r\n\r\n";
  const Clock::time_point begin = Clock::now();
  const int fd = connectTo(settings.port);
  if (fd < 0) return -1;
  std::string answer;
  bool closed = false;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        closed = n == 0;
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const long us = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count());
  return closed && answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 ? us : -1;
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") {
      settings.port = std::atoi(value);
    } else if (name == "--token") {
      settings.token = value;
    } else if (name == "--idle") {
      settings.idle = std::atoi(value);
    } else if (name == "--slow") {
      settings.slow = std::atoi(value);
    } else if (name == "--trickle") {
      settings.trickle = std::atoi(value);
    } else if (name == "--flood") {
      settings.flood = std::atoi(value);
    } else if (name == "--flood-mib") {
      settings.floodMib = std::atoi(value);
    } else if (name == "--requests") {
      settings.requests = std::atoi(value);
    } else if (name == "--hold-seconds") {
      settings.holdSeconds = std::atoi(value);
    } else {
      std::fprintf(stderr, "bench-idle-peers: unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  if (settings.port <= 0 || settings.token.empty()) {
    std::fprintf(stderr,
                 "usage: bench-idle-peers --port N --token T [--idle N] [--slow N] "
                 "[--trickle N] [--requests N] [--hold-seconds S] | --flood N --flood-mib M\n");
    std::exit(2);
  }
  return settings;
}

// One flooding connection: a request line, then header lines until `bytes`
// have gone or the bridge has closed. Returns the bytes sent; `closed` is set
// when the bridge ended the connection first.
std::size_t floodOne(int port, std::size_t bytes, bool& closed) {
  const int fd = connectTo(port);
  closed = false;
  if (fd < 0) return 0;
  std::string lines = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (lines.size() < 65536) lines += "X-Flood: " + std::string(90, 'f') + "\r\n";
  std::size_t sent = 0;
  while (sent < bytes) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) {
      closed = true;
      break;
    }
    sent += static_cast<std::size_t>(n);
    // After the first block only header lines follow.
    lines.erase(0, lines.find("X-Flood"));
    while (lines.size() < 65536) lines += "X-Flood: " + std::string(90, 'f') + "\r\n";
  }
  ::close(fd);
  return sent;
}

int flood(const Settings& settings) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> sent{0};
  std::atomic<int> closed{0};
  const std::size_t bytes = static_cast<std::size_t>(settings.floodMib) * 1024 * 1024;
  for (int i = 0; i < settings.flood; ++i) {
    threads.emplace_back([&] {
      bool wasClosed = false;
      sent += floodOne(settings.port, bytes, wasClosed);
      if (wasClosed) ++closed;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("flood-result sent_kib=%zu closed=%d\n", sent.load() / 1024, closed.load());
  std::fflush(stdout);
  return 0;
}

long percentile(std::vector<long> sorted, double fraction) {
  if (sorted.empty()) return -1;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  if (settings.flood > 0) return flood(settings);
  Peers peers(settings);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every peer accepted
  std::vector<long> latencies;
  int errors = 0;
  for (int i = 0; i < settings.requests; ++i) {
    const long us = timedHealth(settings);
    if (us < 0) {
      ++errors;
    } else {
      latencies.push_back(us);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (settings.requests > 0) {
    std::printf("peers-result p50_us=%ld p99_us=%ld max_us=%ld errors=%d reopened=%ld\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? -1 : latencies.back(), errors, peers.reopened());
    std::fflush(stdout);
  }
  std::this_thread::sleep_for(std::chrono::seconds(settings.holdSeconds));
  return errors == 0 ? 0 : 1;
}
