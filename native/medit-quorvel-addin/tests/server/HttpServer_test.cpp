/*
 * Runs the bridge's HTTP server on loopback ports and checks its life from bind to stop, and how
 * it treats connections in between. A test starts a server, asks it which port it got, and talks
 * to it through the HTTP client, or through a raw connection where the exact bytes or the moment
 * of closing matter. Sockets of the test's own compete for the port to show who can bind it.
 * Stopped and destroyed servers are judged from outside, by trying to connect to the port they
 * held, so the tests read that port before the stop.
 */
#include "server/HttpServer.h"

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

#include "SimControl.h"
#include "reliability/RawHttp.h"
#include "server/connections/ConnectionLimits.h"
#include "support/AnswerLog.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::canConnect;
using testing::freeLoopbackPort;

constexpr char kToken[] = "test-token-0123456789";

// A socket of the test's own, bound to 127.0.0.1:port with the given options.
class RawSocket {
 public:
  // Zero sets no option. An option has to be set before bindAndListen, because the system looks at
  // the sharing options when it binds.
  explicit RawSocket(int reuseOption = 0) : sock_(testing::openStreamSocket()) {
    if (reuseOption != 0) testing::enableSocketOption(sock_, reuseOption);
  }
  ~RawSocket() { testing::closeSocket(sock_); }
  // The destructor closes the handle, so a copy would close it a second time, perhaps after the
  // system has given the number to another socket.
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // False when either step is refused; listen is not tried after a failed bind.
  bool bindAndListen(int port) {
    const sockaddr_in address = testing::loopbackAddress(port);
    return ::bind(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
           ::listen(sock_, 4) == 0;
  }

 private:
  testing::SocketHandle sock_;
};

// Port 0 lets the system choose, so tests do not compete for a fixed number. A failed start throws
// out of here, so a returned server has been started.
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
  // Ports are 16 bits wide. Cut to that width, -1 would become 65535, 65536 would become 0 (any
  // free port) and 70000 would become 4464, so a silent conversion would bind some other port. The
  // message must carry the number as it was given.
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
  // Declared outside the block so that the number outlives the server and the port can be tried
  // after the destructor has run.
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
  // The same race, ended by the destructor alone with no call to stop.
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
  // Shows that the listener is up, so the failed connects below are due to the address and not to
  // a dead server.
  ASSERT_TRUE(canConnect(port));

  std::vector<in_addr> others = testing::nonLoopbackAddresses();
  others.push_back(in_addr{});  // 127.0.0.2: loopback, but not the bound address
  others.back().s_addr = htonl(0x7f000002);
  for (const in_addr& address : others) {
    SCOPED_TRACE(inet_ntoa(address));
    // A new socket for each address, since the state of a socket after a failed connect is not one
    // to rely on.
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
  // Each option is tried on a socket of its own, closed at the end of the round, so that one
  // attempt cannot affect the next.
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
    testing::recordAnswers(client);
    client.Get("/health");
  }
  // The first server must be gone before the second asks for the same port.
  first.reset();
  auto again = startedServer(port);
  EXPECT_EQ(again->boundPort(), port);
}

TEST(HttpServer, SequentialRequestsDoNotWaitForDelayedAcks) {
  // An answer of a server without TCP_NODELAY waits for the client's delayed
  // ACK, at least 40 ms, on nearly every request of a connection. The median
  // request time tells that apart from a loaded machine's occasional slow
  // request, which a bound on the total would not.
  auto server = startedServer();
  httplib::Client client("127.0.0.1", server->boundPort());
  client.set_default_headers({{"Authorization", std::string("Bearer ") + kToken}});
  std::vector<std::chrono::steady_clock::duration> times;
  for (int i = 0; i < 51; ++i) {
    const auto begin = std::chrono::steady_clock::now();
    auto res = client.Get("/health");
    // Taken before the assertions, so that only the request is timed.
    times.push_back(std::chrono::steady_clock::now() - begin);
    ASSERT_TRUE(res) << "request " << i;
    ASSERT_EQ(res->status, 200);
  }
  // Of 51 times, index 25 is the middle one, with 25 on either side. nth_element puts just that
  // one in its sorted place, which is all the median needs.
  std::nth_element(times.begin(), times.begin() + 25, times.end());
  EXPECT_LT(times[25], std::chrono::milliseconds(30));
}

// Has no Connection header: in HTTP/1.1 the connection then stays open after the answer.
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
    // The first four answers carry the same keep-alive text, as max does not count down; the fifth
    // has none.
    EXPECT_EQ(answer->head.find("Keep-Alive: timeout=5, max=5") != std::string::npos, !last)
        << answer->head;
  }
  // Nothing may follow the fifth answer. The two seconds are shorter than the announced keep-alive
  // time of five, so an idle time-out cannot be what closes the connection.
  EXPECT_EQ(connection.receiveUntilClosed(std::chrono::seconds(2)), std::string());
}

TEST(HttpServer, PipelinedRequestsAreAllAnswered) {
  auto server = startedServer();
  testing::RawConnection connection(server->boundPort());
  // All three requests leave in one send, before any answer is read. The last one asks for the
  // close that ends the receive below.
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
  // Ends the sending direction only; the server sees the end of input while the client can still
  // read.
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
  // The bounds lie around the five-second time-out. The lower one leaves slack because the
  // server's wait may begin before the client has noted the time; the receive limit of 15 s lies
  // above the upper one, so a late close is still measured.
  EXPECT_GT(idle, std::chrono::milliseconds(4500));
  EXPECT_LT(idle, std::chrono::seconds(10));
}

TEST(HttpServerDeathTest, AbandonWaitsForNothingAndTheDestructorAddsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, with one connection idle and one request half sent when the
  // server is abandoned. Exit code 7 is reached only if both abandon and the destructor return;
  // _Exit then ends the child without running static destructors.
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

TEST(HttpServer, AtTheStopAnAnswerItsPeerDoesNotReadIsCutAfterTheGrace) {
  // A case whose information is 40 MB: far more than the sockets buffer.
  testing::TempDir storage;
  const std::string big(40 * 1000 * 1000, 'x');
  medit_sim::loadWorkstation(R"({"cases":[{"id":5,"info":{"Big":")" + big + R"("}}]})",
                             storage.path().string());
  auto server = std::make_unique<HttpServer>(0, kToken);
  server->start();
  testing::RawConnection reader(server->boundPort());
  ASSERT_TRUE(reader.send(testing::getRequest("/case/5", std::string("Bearer ") + kToken)));
  // The answer is being written, and fills the sockets.
  ASSERT_TRUE(reader.waitForBytes(std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto begin = std::chrono::steady_clock::now();
  server->stop();
  const auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that the stop did wait for the unread answer, the upper one that it gave
  // up soon after the grace.
  EXPECT_GT(took, std::chrono::milliseconds(kUnloadWriteGraceMs - 500));
  EXPECT_LT(took, std::chrono::milliseconds(kUnloadWriteGraceMs + 1500));
  const std::optional<std::string> received = reader.receiveUntilClosed(std::chrono::seconds(10));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_LT(received->size(), big.size());  // cut
  // Replaces the 40 MB case, which is held outside the server and would otherwise still be loaded
  // after this test.
  medit_sim::loadWorkstation("{}", storage.path().string());
}

}  // namespace
}  // namespace quorvel
