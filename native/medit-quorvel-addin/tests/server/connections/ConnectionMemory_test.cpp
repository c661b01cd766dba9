// What the connection layer really allocates for its peers, counted block by
// block (support/AllocationHook) on the bridge's threads: peers without the
// token hold no more than their own allowance each (kGuestMemory) and the
// head budget together, whatever shape their heads have; a peer past the
// front door holds no more than kConnectionMemory while its body comes. The
// head budget is lowered through the settings, so that a few dozen peers
// exhaust it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/RawHttp.h"
#include "server/HttpServer.h"
#include "support/AllocationHook.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using testing::AllocationCounter;
using testing::RawConnection;
using testing::Threads;

constexpr char kToken[] = "memory-token";
constexpr std::size_t kPeers = 40;

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

int freshHealth(int port) {
  RawConnection connection(port);
  connection.send(testing::getRequest("/health", std::string("Bearer ") + kToken));
  const std::optional<std::string> answer = connection.receiveOneAnswer(std::chrono::seconds(5));
  const std::optional<testing::RawAnswer> parsed =
      answer ? testing::parseAnswer(*answer) : std::nullopt;
  return parsed ? parsed->status : 0;
}

struct Shape {
  const char* what;
  std::string bytes;  // sent at once, never ended
};

TEST(ConnectionMemory, PeersWithoutTheTokenHoldTheirAllowanceAndTheHeadBudgetAtMost) {
  const std::string percents = "Host: " + std::string(1000, '%') + "\r\n";
  const std::vector<Shape> shapes = {
      {"short Host lines", "GET / HTTP/1.1\r\n" + repeated("Host: a\r\n", 3100)},
      {"short Accept-Encoding lines",
       "GET / HTTP/1.1\r\n" + repeated("Accept-Encoding: a\r\n", 1400)},
      {"kept lines of '%' (each written three times as long)",
       "GET / HTTP/1.1\r\n" + repeated(percents, kKeptFieldLimit) +
           "X-Long: " + std::string(8000, 'x')},
      {"long unkept lines",
       "GET / HTTP/1.1\r\n" + repeated("X: " + std::string(7000, 'x') + "\r\n", 4)},
      {"empty lines", repeated("\r\n", 14000)},
      {"a request line coming", "GET /" + std::string(8000, 'a')},
      {"an announced body",
       "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
       "8388608\r\n\r\n" +
           std::string(20000, 'b')},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    ConnectionSettings settings;
    settings.headBudgetBytes = 256 * 1024;
    HttpServer server(0, kToken, settings);
    server.start();
    const int port = server.boundPort();
    ASSERT_EQ(freshHealth(port), 200);  // the bridge's threads have begun
    std::vector<std::unique_ptr<RawConnection>> peers;
    AllocationCounter counted(Threads::kAllButThis);
    for (std::size_t i = 0; i < kPeers; ++i) {
      peers.push_back(std::make_unique<RawConnection>(port));
      peers.back()->send(shape.bytes);
    }
    std::this_thread::sleep_for(milliseconds(500));  // taken in as far as they may be
    const std::int64_t held = counted.live();
    const std::int64_t peak = counted.peak();
    const std::int64_t bound =
        static_cast<std::int64_t>(kPeers * kGuestMemory + settings.headBudgetBytes +
                                  CPPHTTPLIB_THREAD_POOL_COUNT * kWorkerHeadMemory);
    std::printf("%-55s held %7lld bytes (%6lld a peer), peak %7lld, bound %lld\n", shape.what,
                static_cast<long long>(held), static_cast<long long>(held) / kPeers,
                static_cast<long long>(peak), static_cast<long long>(bound));
    EXPECT_LE(peak, bound);
    // An authorized request on a fresh connection needs none of that budget.
    EXPECT_EQ(freshHealth(port), 200);
  }
}

TEST(ConnectionMemory, APeerPastTheFrontDoorHoldsItsConnectionMemoryWhileItsBodyComes) {
  HttpServer server(0, kToken);
  server.start();
  const int port = server.boundPort();
  ASSERT_EQ(freshHealth(port), 200);
  const std::string head = "POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           std::string(kToken) + "\r\nContent-Length: 40000\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> peers;
  AllocationCounter counted(Threads::kAllButThis);
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawConnection>(port));
    peers.back()->send(head + std::string(30000, 'b'));
  }
  std::this_thread::sleep_for(milliseconds(500));
  std::printf("authorized bodies coming: held %lld bytes (%lld a peer)\n",
              static_cast<long long>(counted.live()),
              static_cast<long long>(counted.live()) / kPeers);
  EXPECT_LE(counted.peak(),
            static_cast<std::int64_t>(kPeers * kConnectionMemory +
                                      CPPHTTPLIB_THREAD_POOL_COUNT * kWorkerHeadMemory));
  for (const auto& peer : peers) peer->send(std::string(10000, 'b'));
  for (const auto& peer : peers) {
    const std::optional<std::string> answer = peer->receiveOneAnswer(std::chrono::seconds(5));
    const std::optional<testing::RawAnswer> parsed =
        answer ? testing::parseAnswer(*answer) : std::nullopt;
    EXPECT_EQ(parsed ? parsed->status : 0, 404);  // no POST route is /health
  }
}

}  // namespace
}  // namespace quorvel
