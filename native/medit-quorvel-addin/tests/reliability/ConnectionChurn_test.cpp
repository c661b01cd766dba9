// Clients that open a connection per request, more of them at once than the
// bridge's connection cap (lowered through its settings): every request the
// bridge accepts is answered, whichever way the client closes (as soon as the
// answer is whole, after the bridge's close, or without having said it would),
// with the token and beside a flood of such clients without it. And the order
// in which the bridge makes room at the cap: peers without the token go
// before a request that passed the front door, and before a connection that
// was authorized on an earlier request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"
#include "server/HttpServer.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RawConnection;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "churn-token";
const std::string kBearer = std::string("Bearer ") + kToken;

// How a client ends its connection after its one request.
enum class Closing {
  kWhenWhole,       // "Connection: close", closed once the answer is whole (Go, Python)
  kAfterTheBridge,  // "Connection: close", closed after the bridge's close (Node)
  kWithoutSaying,   // no "Connection: close", closed once the answer is whole
};
constexpr Closing kClosings[] = {Closing::kWhenWhole, Closing::kAfterTheBridge,
                                 Closing::kWithoutSaying};

int statusOf(const std::optional<std::string>& bytes) {
  const std::optional<testing::RawAnswer> answer =
      bytes ? testing::parseAnswer(*bytes) : std::nullopt;
  return answer ? answer->status : 0;
}

// One GET /health on a connection of its own; the answer's status, 0 when
// none came whole.
int requestOnce(int port, const std::string& authorization, Closing closing) {
  try {
    RawConnection connection(port);
    std::string request = testing::getRequest("/health", authorization);
    if (closing == Closing::kWithoutSaying) {
      request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
      request += "\r\n";
    }
    if (!connection.send(request)) return 0;
    if (closing == Closing::kAfterTheBridge)
      return statusOf(connection.receiveUntilClosed(seconds(10)));
    return statusOf(connection.receiveOneAnswer(seconds(10)));
  } catch (const std::runtime_error&) {
    return 0;  // not even connected
  }
}

struct Tally {
  std::atomic<int> answered{0};
  std::atomic<int> lost{0};
  std::atomic<int> otherStatus{0};
};

// `clients` threads, each sending `requests` requests one connection at a
// time, closing in turn each way.
std::vector<std::thread> startClients(int port, int clients, int requests,
                                      const std::string& authorization, int expected,
                                      Tally& tally) {
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([=, &tally] {
      for (int r = 0; r < requests; ++r) {
        const int status = requestOnce(port, authorization, kClosings[(c + r) % 3]);
        if (status == 0) {
          ++tally.lost;
        } else if (status == expected) {
          ++tally.answered;
        } else {
          ++tally.otherStatus;
        }
      }
    });
  }
  return threads;
}

TEST(ConnectionChurn, EveryRequestOfClientsOpeningAConnectionEachIsAnsweredAtTheCap) {
  struct Row {
    const char* name;
    int clients;  // with the token
    int flood;    // without it, beside them
    int requests;
  };
  // The cap is 32: the larger rows hold several times as many connections at
  // once as it allows.
  const Row rows[] = {
      {"64 clients", 64, 0, 40},
      {"64 clients beside 64 without the token", 64, 64, 30},
      {"192 clients beside 64 without the token", 192, 64, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectionSettings settings;
    settings.maxConnections = 32;
    HttpServer server(0, kToken, settings);
    server.start();
    const int port = server.boundPort();
    Tally withToken;
    Tally withoutToken;
    std::vector<std::thread> threads =
        startClients(port, row.clients, row.requests, kBearer, 200, withToken);
    std::vector<std::thread> flood =
        startClients(port, row.flood, row.requests, "", 401, withoutToken);
    for (std::thread& t : threads) t.join();
    for (std::thread& t : flood) t.join();
    EXPECT_EQ(withToken.lost, 0);
    EXPECT_EQ(withToken.otherStatus, 0);
    EXPECT_EQ(withToken.answered, row.clients * row.requests);
    EXPECT_EQ(withoutToken.lost, 0);
    EXPECT_EQ(withoutToken.otherStatus, 0);
    EXPECT_EQ(withoutToken.answered, row.flood * row.requests);
  }
}

TEST(ConnectionChurn, AtTheCapPeersWithoutTheTokenMakeRoomBeforeAuthorizedOnes) {
  ConnectionSettings settings;
  settings.maxConnections = 24;
  settings.idleTimeoutMs = 30000;  // the idle authorized connection outlasts the flood
  HttpServer server(0, kToken, settings);
  server.start();
  const int port = server.boundPort();
  // An authorized keep-alive connection, idle after its first answer.
  RawConnection keptAlive(port);
  ASSERT_TRUE(keptAlive.send(
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + kBearer + "\r\n\r\n"));
  ASSERT_EQ(statusOf(keptAlive.receiveOneAnswer(seconds(5))), 200);
  // An authorized upload, its body coming a byte every 50 ms.
  const std::string body(30, 'b');
  RawConnection upload(port);
  ASSERT_TRUE(upload.send("POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + kBearer +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  std::this_thread::sleep_for(milliseconds(200));
  // Meanwhile peers without the token connect as fast as they can, four times
  // the cap, and hold their connections: idle, or into a head.
  std::vector<std::unique_ptr<RawConnection>> held;  // the flood's thread's until it ends
  std::thread flood([&] {
    for (int attempt = 0; attempt < 200 && held.size() < 96; ++attempt) {
      try {
        held.push_back(std::make_unique<RawConnection>(port));
        if (held.size() % 2 == 0) held.back()->send("GET /health HTTP/1.1\r\nX-Flood: ");
      } catch (const std::runtime_error&) {
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (!upload.send(body.substr(i, 1))) {
      ADD_FAILURE() << "the upload was closed after " << i << " bytes of its body";
      break;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  // The library's empty 404 (no POST route is /health): the request was
  // served, not closed to make room.
  EXPECT_EQ(statusOf(upload.receiveOneAnswer(seconds(5))), 404);
  flood.join();
  // The authorized idle connection is still open and served.
  ASSERT_TRUE(keptAlive.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                             kBearer + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(statusOf(keptAlive.receiveOneAnswer(seconds(5))), 200);
  // Room was made by closing the flood's connections.
  int closed = 0;
  for (const auto& peer : held) closed += peer->receiveUntilClosed(milliseconds(20)) ? 1 : 0;
  EXPECT_EQ(held.size(), 96u);
  EXPECT_GE(closed, 48);
}

}  // namespace
}  // namespace quorvel
