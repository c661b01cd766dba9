#include "server/HttpServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::canConnect;
using testing::freeLoopbackPort;

constexpr char kToken[] = "test-token-0123456789";

// A socket of the test's own, bound to 127.0.0.1:port with the given options.
class RawSocket {
 public:
  explicit RawSocket(int reuseOption = 0) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (reuseOption != 0) {
      int yes = 1;
      ::setsockopt(fd_, SOL_SOCKET, reuseOption, &yes, sizeof(yes));
    }
  }
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool bindAndListen(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(fd_, 4) == 0;
  }

 private:
  int fd_;
};

std::unique_ptr<HttpServer> startedServer(int port = 0) {
  auto server = std::make_unique<HttpServer>(port, kToken);
  server->start();
  return server;
}

TEST(HttpServer, RefusedBindThrowsItsMessageAndLeavesNothingToStop) {
  const int port = freeLoopbackPort();
  RawSocket holder;
  ASSERT_TRUE(holder.bindAndListen(port));

  HttpServer server(port, kToken);
  try {
    server.start();
    ADD_FAILURE() << "bind succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "bind 127.0.0.1:" + std::to_string(port) + " failed");
  }
  EXPECT_EQ(server.boundPort(), -1);
  server.stop();  // nothing to stop; returns at once
}

TEST(HttpServer, PortsTheSystemRefusesFailTheStart) {
  for (int port : {-1, 65536, 70000}) {
    SCOPED_TRACE(port);
    HttpServer server(port, kToken);
    try {
      server.start();
      ADD_FAILURE() << "bind succeeded on port " << server.boundPort();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "bind 127.0.0.1:" + std::to_string(port) + " failed");
    }
  }
}

TEST(HttpServer, PortZeroBindsAPortOfTheSystemsChoice) {
  auto server = startedServer(0);
  const int port = server->boundPort();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(canConnect(port));
}

TEST(HttpServer, StopClosesThePortAndASecondStopReturnsAtOnce) {
  auto server = startedServer();
  const int port = server->boundPort();
  server->stop();
  EXPECT_FALSE(canConnect(port));
  server->stop();
  EXPECT_FALSE(canConnect(port));
}

TEST(HttpServer, DestructionClosesThePortAndJoinsTheListener) {
  int port = 0;
  {
    auto server = startedServer();
    port = server->boundPort();
    ASSERT_TRUE(canConnect(port));
  }
  EXPECT_FALSE(canConnect(port));
}

TEST(HttpServer, StopRightAfterStartEndsTheListenerEveryTime) {
  // No wait between start and stop: the accept loop has usually not yet
  // begun to wait. A stop that missed it would hang here; one that left the
  // socket open would leave the port connectable.
  for (int round = 0; round < 300; ++round) {
    HttpServer server(0, kToken);
    server.start();
    const int port = server.boundPort();
    ASSERT_GT(port, 0) << "round " << round;
    server.stop();
    ASSERT_FALSE(canConnect(port)) << "round " << round;
  }
  for (int round = 0; round < 100; ++round) {
    int port = 0;
    {
      HttpServer server(0, kToken);
      server.start();
      port = server.boundPort();
    }
    ASSERT_FALSE(canConnect(port)) << "round " << round;
  }
}

TEST(HttpServer, ListensOnTheLoopbackAddressOnly) {
  auto server = startedServer();
  const int port = server->boundPort();
  ASSERT_TRUE(canConnect(port));

  std::vector<in_addr> others;
  others.push_back(in_addr{htonl(0x7f000002)});  // 127.0.0.2: loopback, but not the bound address
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) == 0) {
    for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      const in_addr address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if ((ntohl(address.s_addr) >> 24) != 127) others.push_back(address);
    }
    ::freeifaddrs(interfaces);
  }
  for (const in_addr& address : others) {
    SCOPED_TRACE(inet_ntoa(address));
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    EXPECT_NE(::connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    ::close(sock);
  }
}

TEST(HttpServer, NoSecondListenerCanShareThePort) {
  auto server = startedServer();
  const int port = server->boundPort();

  HttpServer second(port, kToken);
  EXPECT_THROW(second.start(), std::runtime_error);
  for (int option : {SO_REUSEPORT, SO_REUSEADDR}) {
    SCOPED_TRACE(option == SO_REUSEPORT ? "SO_REUSEPORT" : "SO_REUSEADDR");
    RawSocket intruder(option);
    EXPECT_FALSE(intruder.bindAndListen(port));
  }
}

TEST(HttpServer, APortFreedByAStoppedBridgeBindsAgainAtOnce) {
  auto first = startedServer();
  const int port = first->boundPort();
  {
    // Leave a connection behind so that the port has a socket in TIME_WAIT.
    httplib::Client client("127.0.0.1", port);
    client.Get("/health");
  }
  first.reset();
  auto again = startedServer(port);
  EXPECT_EQ(again->boundPort(), port);
}

TEST(HttpServer, SequentialRequestsDoNotWaitForDelayedAcks) {
  // Each answer of a server without TCP_NODELAY waits about 40 ms for the
  // client's delayed ACK: 50 requests would take over 2 s.
  auto server = startedServer();
  httplib::Client client("127.0.0.1", server->boundPort());
  client.set_default_headers({{"Authorization", std::string("Bearer ") + kToken}});
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    auto res = client.Get("/health");
    ASSERT_TRUE(res) << "request " << i;
    ASSERT_EQ(res->status, 200);
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

std::string keepAliveHealthRequest() {
  return std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") + kToken +
         "\r\n\r\n";
}

std::string closingHealthRequest() {
  return testing::getRequest("/health", std::string("Bearer ") + kToken);
}

TEST(HttpServer, AConnectionCarriesFiveRequestsAndTheFifthAnswerCloses) {
  auto server = startedServer();
  testing::RawConnection connection(server->boundPort());
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    ASSERT_TRUE(connection.send(keepAliveHealthRequest()));
    const std::optional<std::string> received = connection.receiveOneAnswer();
    ASSERT_TRUE(received.has_value());
    const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
    ASSERT_TRUE(answer.has_value()) << *received;
    EXPECT_EQ(answer->status, 200);
    const bool last = i == 5;
    EXPECT_EQ(answer->head.find("Connection: close") != std::string::npos, last) << answer->head;
    EXPECT_EQ(answer->head.find("Keep-Alive: timeout=5, max=5") != std::string::npos, !last)
        << answer->head;
  }
  EXPECT_EQ(connection.receiveUntilClosed(std::chrono::seconds(2)), std::string());
}

TEST(HttpServer, PipelinedRequestsAreAllAnswered) {
  auto server = startedServer();
  testing::RawConnection connection(server->boundPort());
  ASSERT_TRUE(connection.send(keepAliveHealthRequest() + keepAliveHealthRequest() +
                              closingHealthRequest()));
  const std::optional<std::string> received = connection.receiveUntilClosed();
  ASSERT_TRUE(received.has_value());
  std::size_t answers = 0;
  for (std::size_t at = received->find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = received->find("HTTP/1.1 200 OK", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 3u) << *received;
}

TEST(HttpServer, AClientThatEndsItsSideAfterTheRequestGetsTheAnswer) {
  auto server = startedServer();
  testing::RawConnection connection(server->boundPort());
  ASSERT_TRUE(connection.send(keepAliveHealthRequest()));
  connection.finishSending();
  const std::optional<std::string> received = connection.receiveUntilClosed();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->compare(0, 15, "HTTP/1.1 200 OK"), 0) << *received;
}

TEST(HttpServer, AConnectionIdleForTheKeepAliveTimeOutIsClosed) {
  auto server = startedServer();
  testing::RawConnection connection(server->boundPort());
  ASSERT_TRUE(connection.send(keepAliveHealthRequest()));
  ASSERT_TRUE(connection.receiveOneAnswer().has_value());
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.receiveUntilClosed(std::chrono::seconds(15)), std::string());
  const auto idle = std::chrono::steady_clock::now() - answered;
  EXPECT_GT(idle, std::chrono::milliseconds(4500));
  EXPECT_LT(idle, std::chrono::seconds(10));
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

TEST(HttpServerDeathTest, AbandonWaitsForNothingAndTheDestructorAddsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto server = startedServer();
        testing::RawConnection idle(server->boundPort());
        testing::RawConnection halfSent(server->boundPort());
        halfSent.send("GET /health HTTP/1.1\r\nHo");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server->abandon();
        server.reset();
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace quorvel
