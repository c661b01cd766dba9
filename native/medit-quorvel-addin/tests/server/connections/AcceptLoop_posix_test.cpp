// The bridge keeps listening through failed accepts. POSIX only: the failure
// is provoked with EMFILE, by taking every descriptor the process may have.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"
#include "server/HttpServer.h"

namespace quorvel {
namespace {

constexpr char kToken[] = "test-token-0123456789";

std::unique_ptr<HttpServer> startedServer() {
  auto server = std::make_unique<HttpServer>(0, kToken);
  server->start();
  return server;
}

std::string closingHealthRequest() {
  return testing::getRequest("/health", std::string("Bearer ") + kToken);
}

// Lowers the process's descriptor limit and takes every descriptor left, so
// that the next accept fails with EMFILE; gives everything back at the end.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::dup(0); fd >= 0 && taken_.size() < 5000; fd = ::dup(0)) taken_.push_back(fd);
  }
  ~DescriptorExhaustion() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Starts connecting a non-blocking `fd` to 127.0.0.1:port. On loopback the
// system completes the handshake at once, whether the bridge accepts or not.
void startConnect(int fd, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // In progress or done: either way the handshake needs no accept.
  static_cast<void>(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
}

// Sends `request` on a connected non-blocking `fd` and returns everything
// received until the bridge closes (at most 10 s).
std::string exchangeOn(int fd, const std::string& request) {
  pollfd writable{fd, POLLOUT, 0};
  if (::poll(&writable, 1, 10000) != 1 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string received;
  char buffer[4096];
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

TEST(HttpServer, FailedAcceptsDoNotEndListening) {
  auto server = startedServer();
  const int port = server->boundPort();
  // The client's socket is made before the descriptors run out; only the
  // bridge's accept needs a new one, and fails (EMFILE) until they are back.
  // Nothing in between may need a descriptor (the sanitizers' checks do).
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(client, 0);
  {
    DescriptorExhaustion exhaustion;
    startConnect(client, port);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server->failedAccepts() == 0 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few more failures
  }
  EXPECT_GT(server->failedAccepts(), 0u) << "no accept failed: the test proves nothing";
  // The connection that waited in the listen queue is accepted and answered.
  const std::string received = exchangeOn(client, closingHealthRequest());
  ::close(client);
  EXPECT_EQ(received.compare(0, 15, "HTTP/1.1 200 OK"), 0) << received;

  // And a new connection is served as well.
  testing::RawConnection later(port);
  ASSERT_TRUE(later.send(closingHealthRequest()));
  const std::optional<std::string> laterReceived = later.receiveUntilClosed();
  ASSERT_TRUE(laterReceived.has_value());
  EXPECT_EQ(laterReceived->compare(0, 15, "HTTP/1.1 200 OK"), 0) << *laterReceived;
}

}  // namespace
}  // namespace quorvel
