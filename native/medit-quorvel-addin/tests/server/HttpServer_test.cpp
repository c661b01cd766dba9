#include "server/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::canConnect;
using testing::freeLoopbackPort;

constexpr char kToken[] = "test-token-0123456789";

// A socket of the test's own, bound to 127.0.0.1:port with the given options.
class RawSocket {
 public:
  explicit RawSocket(int reuseOption = 0) : sock_(testing::openStreamSocket()) {
    if (reuseOption != 0) testing::enableSocketOption(sock_, reuseOption);
  }
  ~RawSocket() { testing::closeSocket(sock_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool bindAndListen(int port) {
    const sockaddr_in address = testing::loopbackAddress(port);
    return ::bind(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(sock_, 4) == 0;
  }

 private:
  testing::SocketHandle sock_;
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
  // No wait between start and stop: the listener thread has usually not yet
  // entered the library's accept loop. A stop that missed it would hang here.
  for (int round = 0; round < 300; ++round) {
    HttpServer server(0, kToken);
    server.start();
    server.stop();
  }
  for (int round = 0; round < 100; ++round) {
    HttpServer server(0, kToken);
    server.start();
  }
}

TEST(HttpServer, ListensOnTheLoopbackAddressOnly) {
  auto server = startedServer();
  const int port = server->boundPort();
  ASSERT_TRUE(canConnect(port));

  std::vector<in_addr> others = testing::nonLoopbackAddresses();
  others.push_back(in_addr{});  // 127.0.0.2: loopback, but not the bound address
  others.back().s_addr = htonl(0x7f000002);
  for (const in_addr& address : others) {
    SCOPED_TRACE(inet_ntoa(address));
    const testing::SocketHandle sock = testing::openStreamSocket();
    sockaddr_in target = testing::loopbackAddress(port);
    target.sin_addr = address;
    EXPECT_NE(::connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    testing::closeSocket(sock);
  }
}

TEST(HttpServer, NoSecondListenerCanShareThePort) {
  auto server = startedServer();
  const int port = server->boundPort();

  HttpServer second(port, kToken);
  EXPECT_THROW(second.start(), std::runtime_error);
  for (const auto& [name, option] : testing::portSharingOptions()) {
    SCOPED_TRACE(name);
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

}  // namespace
}  // namespace quorvel
