// Peers that hold connections open without a request (an HTTP client's pool
// of idle keep-alive connections, or a hostile local program) do not keep
// the bridge from answering the desktop application.
#include "reliability/IdlePeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "reliability/RawHttp.h"
#include "server/HttpServer.h"

namespace quorvel {
namespace {

constexpr char kToken[] = "idle-peers-token";

TEST(IdlePeers, ANewRequestIsAnsweredAtOnceWhileManyPeersSitIdleOrSendSlowly) {
  HttpServer server(0, kToken);
  server.start();
  const int port = server.boundPort();
  testing::IdlePeers peers(port, 100, 20);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    testing::RawConnection connection(port);
    ASSERT_TRUE(connection.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    // Each idle peer holding a worker would delay the answer by seconds;
    // the bound only proves that it does not wait for them.
    const auto begin = std::chrono::steady_clock::now();
    const std::optional<std::string> received =
        connection.receiveUntilClosed(std::chrono::seconds(2));
    ASSERT_TRUE(received.has_value()) << "no answer within 2 s";
    EXPECT_EQ(received->compare(0, 15, "HTTP/1.1 200 OK"), 0) << *received;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  }
}

TEST(IdlePeers, ASlowPeerIsAnsweredAfterTheReadTimeOutOfItsLastByte) {
  HttpServer server(0, kToken);
  server.start();
  testing::RawConnection slow(server.boundPort());
  ASSERT_TRUE(slow.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  const auto sent = std::chrono::steady_clock::now();
  // As the library does for a head that stops coming: a 400 answer.
  const std::optional<std::string> received = slow.receiveOneAnswer(std::chrono::seconds(15));
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->compare(0, 24, "HTTP/1.1 400 Bad Request"), 0) << *received;
  const auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_GT(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quorvel
