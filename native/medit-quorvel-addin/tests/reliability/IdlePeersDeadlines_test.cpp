// Time and slots against peers that trickle: a head and a body each have a
// deadline of their own, however steadily their bytes come; at the
// connection cap a new client makes room by closing an idle connection first,
// the longest waiting first; a peer without the token never holds a share of the body
// budget, and one with it only until its deadline. The deadlines and the cap
// are lowered through the bridge's settings, so that each row takes seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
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

constexpr char kToken[] = "deadline-token";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";

int statusOf(const std::optional<std::string>& answer) {
  const std::optional<testing::RawAnswer> parsed =
      answer ? testing::parseAnswer(*answer) : std::nullopt;
  return parsed ? parsed->status : 0;
}

// Sends `bytes` one at a time, `every` apart, until they are all sent or the
// bridge answers; returns the answer.
std::optional<std::string> trickle(int port, const std::string& start, const std::string& bytes,
                                   milliseconds every) {
  RawConnection connection(port);
  connection.send(start);
  for (const char c : bytes) {
    if (!connection.send(std::string(1, c))) break;
    if (std::optional<std::string> answer = connection.receiveOneAnswer(every)) return answer;
  }
  return connection.receiveOneAnswer(seconds(10));
}

// A fresh authorized /health, and how long its answer took.
std::pair<int, Clock::duration> freshHealth(int port) {
  const Clock::time_point begin = Clock::now();
  RawConnection connection(port);
  connection.send(testing::getRequest("/health", std::string("Bearer ") + kToken));
  const int status = statusOf(connection.receiveOneAnswer(seconds(5)));
  return {status, Clock::now() - begin};
}

TEST(IdlePeersDeadlines, AHeadAndABodyMustComeWithinTheirDeadlinesHoweverSteadily) {
  ConnectionSettings settings;
  settings.idleTimeoutMs = 2000;
  settings.headDeadlineMs = 3000;
  settings.bodyGraceMs = 1000;
  settings.bodyMinBytesPerSecond = 1000;
  HttpServer server(0, kToken, settings);
  server.start();
  const int port = server.boundPort();
  const milliseconds every(100);  // well within the 5 s read time-out
  const Clock::time_point begin = Clock::now();
  // A head that never ends: 400 at its deadline, 3 s after its first byte.
  auto endlessHead = std::async(std::launch::async, [&] {
    const std::optional<std::string> got =
        trickle(port, "GET /health HTTP/1.1\r\nX-Trickle: ", std::string(80, 'x'), every);
    return std::make_pair(statusOf(got), Clock::now() - begin);
  });
  // A body of 100 bytes, a byte each 100 ms: its deadline is 1 s + 0.1 s.
  auto slowBody = std::async(std::launch::async, [&] {
    const std::optional<std::string> got =
        trickle(port, "POST /health HTTP/1.1\r\n" + kAuth + "Content-Length: 100\r\n\r\n",
                std::string(100, 'b'), every);
    return std::make_pair(statusOf(got), Clock::now() - begin);
  });
  // A head whose bytes come so steadily that it has some waiting at nearly
  // every look: its deadline holds all the same.
  auto steadyHead = std::async(std::launch::async, [&] {
    const std::optional<std::string> got = trickle(
        port, "GET /health HTTP/1.1\r\nX-Steady: ", std::string(4000, 'x'), milliseconds(2));
    return std::make_pair(statusOf(got), Clock::now() - begin);
  });
  // Empty lines alone leave a connection idle: closed at the idle time-out,
  // 2 s after it opened, with no answer.
  auto emptyLines = std::async(std::launch::async, [&] {
    RawConnection connection(port);
    for (int i = 0; i < 60 && connection.send("\r\n"); ++i) {
      if (connection.waitForBytes(every)) break;
    }
    const std::optional<std::string> got = connection.receiveUntilClosed(seconds(5));
    return std::make_pair(got, Clock::now() - begin);
  });
  // A whole request at the same pace, within the head deadline: served.
  auto honest = std::async(std::launch::async, [&] {
    return statusOf(
        trickle(port, "", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", milliseconds(50)));
  });
  const auto [headStatus, headTook] = endlessHead.get();
  EXPECT_EQ(headStatus, 400);
  EXPECT_GT(headTook, milliseconds(2900));
  EXPECT_LT(headTook, milliseconds(4500));
  const auto [steadyStatus, steadyTook] = steadyHead.get();
  EXPECT_EQ(steadyStatus, 400);
  EXPECT_GT(steadyTook, milliseconds(2900));
  EXPECT_LT(steadyTook, milliseconds(4500));
  const auto [idleGot, idleTook] = emptyLines.get();
  EXPECT_EQ(idleGot, std::optional<std::string>(""));
  EXPECT_GT(idleTook, milliseconds(1900));
  EXPECT_LT(idleTook, milliseconds(3500));
  const auto [bodyStatus, bodyTook] = slowBody.get();
  EXPECT_EQ(bodyStatus, 400);
  EXPECT_GT(bodyTook, milliseconds(1000));
  EXPECT_LT(bodyTook, milliseconds(2600));
  EXPECT_EQ(honest.get(), 401);  // answered: it carries no token
  EXPECT_EQ(freshHealth(port).first, 200);
}

TEST(IdlePeersDeadlines, EmptyLinesWithoutEndAre431AndCostNoSpin) {
  HttpServer server(0, kToken);
  server.start();
  const int port = server.boundPort();
  // Peers that each send 64 KiB of empty lines and read nothing: the head
  // limit is reached in the first 32 KiB. A waiting room that waited on
  // such a connection while its buffer was full would take a whole core.
  std::string crlf;
  for (int i = 0; i < 32 * 1024; ++i) crlf += "\r\n";
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(peers.back()->send(crlf));
  }
  std::this_thread::sleep_for(milliseconds(200));  // every peer read and refused
  const double cpuBefore = testing::processCpuSeconds();
  const Clock::time_point measured = Clock::now();
  std::this_thread::sleep_for(milliseconds(1500));
  const double cpu = testing::processCpuSeconds() - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - measured).count();
  // Spinning costs a core (1.5 s here); the bridge's real work is a blink.
  EXPECT_LT(cpu, 0.3 * wall) << cpu << " s of CPU in " << wall << " s";
  for (const auto& peer : peers) {
    const std::optional<std::string> got = peer->receiveUntilClosed(seconds(5));
    ASSERT_TRUE(got.has_value()) << "the connection is closed";
    EXPECT_EQ(statusOf(got), 431) << *got;
  }
  EXPECT_EQ(freshHealth(port).first, 200);
}

TEST(IdlePeersDeadlines, AtTheCapANewClientMakesRoomByClosingTheLongestIdleFirst) {
  ConnectionSettings settings;
  settings.maxConnections = 48;
  HttpServer server(0, kToken, settings);
  server.start();
  const int port = server.boundPort();
  // More peers than the cap: idle ones, and ones whose heads keep coming.
  // The cap's worth first, then 12 more, each of which closes one of the
  // first (connections a worker holds for a moment are not closed).
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (int i = 0; i < 60; ++i) {
    if (i == 48) std::this_thread::sleep_for(milliseconds(200));
    peers.push_back(std::make_unique<RawConnection>(port));
    if (i % 2 == 1) peers.back()->send("GET /health HTTP/1.1\r\nX-Slow: ");
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (int round = 0; round < 10; ++round) {
    for (std::size_t i = 1; i < peers.size(); i += 2) peers[i]->send("s");
    SCOPED_TRACE("fresh client " + std::to_string(round));
    const auto [status, took] = freshHealth(port);
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, seconds(1));
  }
  // Room was made by closing idle peers first, the longest waiting first:
  // the first idle ones are closed, the last idle ones and every peer whose
  // head is still coming are open (12 peers and 10 fresh clients needed room,
  // and there were 30 idle peers).
  std::vector<bool> closed;
  for (const auto& peer : peers)
    closed.push_back(peer->receiveUntilClosed(milliseconds(20)).has_value());
  int closedCount = 0;
  for (const bool c : closed) closedCount += c ? 1 : 0;
  EXPECT_GE(closedCount, 12);
  for (std::size_t i = 0; i < closed.size(); ++i) {
    if (i % 2 == 1) {
      EXPECT_FALSE(closed[i]) << "peer " << i << " (head coming)";
    } else if (i < 24) {
      EXPECT_TRUE(closed[i]) << "peer " << i << " (idle)";
    } else if (i >= 56) {
      EXPECT_FALSE(closed[i]) << "peer " << i << " (idle)";
    }
  }
}

TEST(IdlePeersDeadlines, OnlyAPeerPastTheFrontDoorHoldsAShareAndOnlyUntilItsDeadline) {
  ConnectionSettings settings;
  settings.bodyGraceMs = 500;
  settings.bodyMinBytesPerSecond = 512 * 1024;
  HttpServer server(0, kToken, settings);
  server.start();
  const int port = server.boundPort();
  const std::string announce = "POST /health HTTP/1.1\r\nContent-Length: 1048576\r\n";
  std::vector<std::unique_ptr<RawConnection>> withoutToken;
  std::vector<std::unique_ptr<RawConnection>> withToken;
  for (int i = 0; i < 70; ++i) {
    withoutToken.push_back(std::make_unique<RawConnection>(port));
    withoutToken.back()->send(announce + "\r\n" + std::string(1000, 'b'));
  }
  // Enough authorized bodies, each trickling, to take the whole budget.
  for (int i = 0; i < 12; ++i) {
    withToken.push_back(std::make_unique<RawConnection>(port));
    withToken.back()->send(announce + kAuth + "\r\n" + std::string(60000, 'b'));
  }
  // Without the token: refused at once, never budgeted.
  for (const auto& peer : withoutToken) {
    EXPECT_EQ(statusOf(peer->receiveOneAnswer(seconds(2))), 401);
  }
  // A body whose own deadline (0.5 s + 4 s) comes after theirs: it waits for
  // its share under that deadline.
  const std::string body(2 * 1024 * 1024, ' ');
  const Clock::time_point begin = Clock::now();
  RawConnection authorized(port);
  authorized.send("POST /health HTTP/1.1\r\n" + kAuth +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // The library's empty 404 (no POST route is /health), once the shares of
  // the trickling bodies are free again: 0.5 s + 2 s after their heads.
  EXPECT_EQ(statusOf(authorized.receiveOneAnswer(seconds(6))), 404);
  EXPECT_LT(Clock::now() - begin, milliseconds(4000));
  for (const auto& peer : withToken) {
    EXPECT_EQ(statusOf(peer->receiveOneAnswer(seconds(3))), 400);
  }
  EXPECT_EQ(freshHealth(port).first, 200);
}

// The share of a chunked body grows with what has come of it: a slow chunked
// upload beyond the connection's allowance leaves the budget to the others,
// and a small body beside it is answered at once.
TEST(IdlePeersDeadlines, ASlowChunkedBodyHoldsAShareOnlyForWhatHasCome) {
  HttpServer server(0, kToken);
  server.start();
  const int port = server.boundPort();
  RawConnection chunked(port);
  chunked.send("POST /health HTTP/1.1\r\n" + kAuth + "Transfer-Encoding: chunked\r\n\r\n" +
               "c350\r\n" + std::string(50000, 'c') + "\r\n" + "2710\r\n");
  std::this_thread::sleep_for(milliseconds(200));  // taken in, beyond the allowance
  // Small bodies beside it, one after another, each answered at once.
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point begin = Clock::now();
    RawConnection small(port);
    small.send("POST /health HTTP/1.1\r\n" + kAuth + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(statusOf(small.receiveOneAnswer(seconds(6))), 404);
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));
    chunked.send(std::string(2000, 'c'));  // the slow body goes on
  }
  chunked.send(std::string(4000, 'c') + "\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf(chunked.receiveOneAnswer(seconds(5))), 404);
}

// A request that waits for its share is held to its deadlines: the read
// time-out while its peer is silent (not while its bytes wait unread or it
// is whole), and its body deadline. One announced 8 MiB body holds the whole
// budget while it trickles.
TEST(IdlePeersDeadlines, ARequestWaitingForItsShareIsHeldToItsDeadlines) {
  ConnectionSettings settings;
  settings.readTimeoutMs = 1000;
  settings.bodyGraceMs = 20000;
  HttpServer server(0, kToken, settings);
  server.start();
  const int port = server.boundPort();
  auto large = std::make_unique<RawConnection>(port);
  large->send("POST /health HTTP/1.1\r\n" + kAuth + "Content-Length: 8388608\r\n\r\nxx");
  std::this_thread::sleep_for(milliseconds(200));
  const Clock::time_point begin = Clock::now();
  // Part of a body, then silence: 400 at the read time-out, not at the end
  // of the large body's turn.
  RawConnection silent(port);
  silent.send("POST /health HTTP/1.1\r\n" + kAuth + "Content-Length: 5000\r\n\r\n0123456789");
  // A whole small body (its share more than the large one leaves): it
  // waits, however long past the read time-out.
  RawConnection whole(port);
  whole.send("POST /health HTTP/1.1\r\n" + kAuth + "Content-Length: 4000\r\n\r\n" +
             std::string(4000, 'w'));
  auto wholeAnswer = std::async(std::launch::async, [&] {
    const int status = statusOf(whole.receiveOneAnswer(seconds(10)));
    return std::make_pair(status, Clock::now() - begin);
  });
  for (int i = 0; i < 25; ++i) {  // 2.5 s of the large body, a byte each 100 ms
    large->send("x");
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(statusOf(silent.receiveOneAnswer(milliseconds(100))), 400);
  large.reset();  // the large body's turn ends
  const auto [status, after] = wholeAnswer.get();
  EXPECT_EQ(status, 404);
  EXPECT_GT(after, milliseconds(2000));
  EXPECT_EQ(freshHealth(port).first, 200);
}

}  // namespace
}  // namespace quorvel
