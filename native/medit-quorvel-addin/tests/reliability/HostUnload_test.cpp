// The host's ways of ending with the bridge busy, through medit-host-sim and
// the real add-in library: an unload at run time ("unload", as FreeLibrary or
// dlclose), after which the host goes on, and the end of the process, after
// "quit" (on Windows the pinned bridge still runs then) or with the add-in
// still loaded ("exit"). None may hang or crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostSimProcess.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using std::chrono::milliseconds;
using testing::RawConnection;
using testing::TempDir;

constexpr char kToken[] = "host-unload-token-5";
constexpr int kRequestsInFlight = 32;
constexpr int kHostCallMs = 200;
// Windows must let go at once; elsewhere the unload first answers every
// request in flight, which takes a few rounds of 400 ms.
const milliseconds kPromptly{2000};
const milliseconds kGenerously{60000};

class HostUnload : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::freeLoopbackPort();
    // Every SDK call takes 200 ms; GET /case/current makes two of them.
    const json workstation = {{"callLatencyMs", kHostCallMs},
                              {"currentCase", 12},
                              {"cases", {{{"id", 12}, {"info", {{"CaseName", "slow host"}}}}}}};
    const std::filesystem::path file = folder_.write("workstation.json", workstation.dump());
    host_ = std::make_unique<HostSimProcess>(
        std::vector<std::string>{"--workstation", file.string(), "--storage",
                                 (folder_.path() / "storage").string()},
        std::map<std::string, std::optional<std::string>>{
            {"MEDIT_LOCAL_PORT", std::to_string(port_)}, {"MEDIT_LOCAL_TOKEN", kToken}});
    host_->waitForEvent("ready");
    RawConnection warmUp(port_);
    ASSERT_TRUE(warmUp.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    ASSERT_TRUE(warmUp.receiveUntilClosed().has_value());
    // More requests than the library has workers: some wait in its queue.
    const std::string request =
        testing::getRequest("/case/current", std::string("Bearer ") + kToken);
    for (int i = 0; i < kRequestsInFlight; ++i) {
      connections_.push_back(std::make_unique<RawConnection>(port_));
    }
    for (auto& connection : connections_) ASSERT_TRUE(connection->send(request));
    // The listener has taken every connection by now (a connection still in
    // the listen queue at the unload is refused, as if it came later).
    std::this_thread::sleep_for(milliseconds(kHostCallMs));
  }

  // Every request in flight got its whole answer.
  void expectEveryRequestAnswered() {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const std::optional<std::string> received = connections_[i]->receiveUntilClosed();
      ASSERT_TRUE(received.has_value()) << "the connection stayed open";
      const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
      ASSERT_TRUE(answer.has_value()) << "lost answer; received: \"" << *received << "\"";
      EXPECT_EQ(answer->body, R"({"CaseName":"slow host","caseItemID":12})");
    }
  }

  int port_ = 0;
  TempDir folder_;
  std::unique_ptr<HostSimProcess> host_;
  std::vector<std::unique_ptr<RawConnection>> connections_;
};

TEST_F(HostUnload, AnUnloadWithRequestsInFlightReturnsAndTheHostGoesOn) {
  const bool bridgeOutlivesUnload = testing::unloadLeavesBridgeRunning();
  const auto started = std::chrono::steady_clock::now();
  host_->send("unload");
  host_->waitForEvent("unloaded", bridgeOutlivesUnload ? kPromptly : kGenerously);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            bridgeOutlivesUnload ? kPromptly : kGenerously);
  // The host goes on: the add-in's lines are errors now, and nothing crashed.
  host_->send("hostQuery");
  EXPECT_EQ(host_->nextEvent(), json({{"event", "error"}, {"line", "hostQuery"}}));
  // Linux answered them before the unload; Windows's pinned bridge answers
  // them afterwards, from code that is still mapped.
  expectEveryRequestAnswered();
  EXPECT_EQ(testing::canConnect(port_), bridgeOutlivesUnload);
  host_->send("quit");
  EXPECT_EQ(host_->wait(kPromptly), 0);
  EXPECT_FALSE(testing::canConnect(port_));
  EXPECT_EQ(host_->stderrText(), "");
}

TEST_F(HostUnload, ExitEndsTheProcessWithoutUnloading) {
  // With requests in flight on every system: the process ends without
  // running the add-in's static destructors under its live threads.
  host_->send("exit");
  EXPECT_EQ(host_->wait(kPromptly), 0);
  std::vector<json> events;
  EXPECT_THROW(host_->waitForEvent("unloaded", milliseconds(500), &events), std::runtime_error);
  EXPECT_EQ(events, std::vector<json>());
  for (auto& connection : connections_) EXPECT_TRUE(connection->receiveUntilClosed().has_value());
  EXPECT_FALSE(testing::canConnect(port_));
}

// How many ends the test below runs: QUORVEL_EXIT_ROUNDS (scripts/exit-stress
// asks for hundreds), else a few dozen, which take seconds.
int exitRounds() {
  const char* rounds = std::getenv("QUORVEL_EXIT_ROUNDS");
  const int asked = rounds ? std::atoi(rounds) : 0;
  return asked > 0 ? asked : 24;
}

// The host program whose ends the test below asks for: this build's, or
// the one that QUORVEL_EXIT_HOST names, started through QUORVEL_EXIT_LAUNCHER
// when that is set too (scripts/exit-stress: the Windows program under Wine,
// driven by this system's own, faster clients).
medit_sim::HostSimOptions exitHost(const std::string& storage, int port) {
  medit_sim::HostSimOptions options;
  options.args = {"--storage", storage};
  options.environment = {{"MEDIT_LOCAL_PORT", std::to_string(port)}, {"MEDIT_LOCAL_TOKEN", kToken}};
  const char* host = std::getenv("QUORVEL_EXIT_HOST");
  const char* launcher = std::getenv("QUORVEL_EXIT_LAUNCHER");
  if (host && *host) {
    options.program = host;
    if (launcher && *launcher) {
      options.args.insert(options.args.begin(), host);
      options.program = launcher;
    }
  }
  return options;
}

// One client that keeps two requests in flight until `stop`: the next two
// go out, pipelined, as soon as both answers are in, on a fresh connection
// whenever the bridge closes one; it ends when the bridge no longer accepts.
// An answer is waited for half a second at most: the bridge answers these in
// milliseconds, and Wine closes a dead process's sockets only once every
// handle to the process is gone, which here comes after the clients have
// ended.
void keepRequestsInFlight(int port, const std::vector<std::string>& targets,
                          const std::atomic<bool>& stop, std::atomic<int>& answers) {
  const std::string authorization = std::string("Bearer ") + kToken;
  std::size_t next = 0;
  while (!stop) {
    std::unique_ptr<RawConnection> connection;
    try {
      connection = std::make_unique<RawConnection>(port);
    } catch (const std::exception&) {
      return;
    }
    bool open = true;
    while (open && !stop) {
      std::string requests;
      for (int i = 0; i < 2; ++i) {
        requests += testing::getRequest(targets[next++ % targets.size()], authorization);
      }
      open = connection->send(requests);
      for (int i = 0; open && i < 2; ++i) {
        const std::optional<std::string> answer = connection->receiveOneAnswer(milliseconds(500));
        open = answer && !answer->empty();
        if (open) ++answers;
      }
    }
  }
}

// What the ends of one lane of rounds came to.
struct EndFigures {
  int late = 0;
  milliseconds slowest{0};
};

// Runs rounds first, first + lanes, ... below `rounds`: each starts the host,
// lets 1 to 12 clients keep requests in flight (/health alone in half of the
// rounds, the case routes, host calls, in the other half), then asks for the
// end ("quit" and "exit" in turn) and measures how long the process takes.
EndFigures runRounds(int first, int lanes, int rounds) {
  const std::vector<std::string> health = {"/health"};
  const std::vector<std::string> caseRoutes = {"/case/current", "/cases", "/case/1202",
                                               "/case/1202/files", "/medit/info"};
  EndFigures figures;
  for (int round = first; round < rounds; round += lanes) {
    const int clients = 1 + (round * 5) % 12;
    const bool hostCalls = round % 2 == 1;
    const std::string ending = (round / 2) % 2 == 0 ? "quit" : "exit";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(clients) + " clients, " +
                 (hostCalls ? "case routes" : "/health") + ", " + ending);
    const int port = testing::freeLoopbackPort();
    TempDir folder;
    HostSimProcess host(exitHost((folder.path() / "storage").string(), port));
    host.waitForEvent("ready");
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back(keepRequestsInFlight, port, std::cref(hostCalls ? caseRoutes : health),
                           std::cref(stop), std::ref(answers));
    }
    // Requests flow before the end comes.
    const auto flowing = std::chrono::steady_clock::now() + kGenerously / 6;
    while (answers < 2 * clients && std::chrono::steady_clock::now() < flowing) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_GE(answers, clients);
    const auto started = std::chrono::steady_clock::now();
    host.send(ending);
    try {
      EXPECT_EQ(host.wait(kPromptly), 0);
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    figures.slowest = std::max(figures.slowest, took);
    if (took >= kPromptly) ++figures.late;
    stop = true;
    for (std::thread& thread : threads) thread.join();
  }
  return figures;
}

TEST(HostExit, EveryEndWithRequestsInFlightComesWithinTwoSeconds) {
  // Three lanes of rounds at once: more ends in the same time.
  constexpr int kLanes = 3;
  const int rounds = exitRounds();
  std::vector<EndFigures> lanes(kLanes);
  std::vector<std::thread> threads;
  for (int lane = 0; lane < kLanes; ++lane) {
    threads.emplace_back([&lanes, lane, rounds] { lanes[lane] = runRounds(lane, kLanes, rounds); });
  }
  for (std::thread& thread : threads) thread.join();
  EndFigures all;
  for (const EndFigures& lane : lanes) {
    all.late += lane.late;
    all.slowest = std::max(all.slowest, lane.slowest);
  }
  // The stress script's figures.
  std::cout << "exits: " << rounds << ", not within " << kPromptly.count() << " ms: " << all.late
            << ", slowest: " << all.slowest.count() << " ms" << std::endl;
  EXPECT_EQ(all.late, 0);
}

}  // namespace
}  // namespace quorvel
