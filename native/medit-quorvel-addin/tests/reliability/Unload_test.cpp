// Unloading the add-in while the bridge is busy: the application object is
// destroyed, as at the host's unload, while requests wait on a slow host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimControl.h"
#include "addin/QuorvelAddinApplication.h"
#include "reliability/IdlePeers.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::freeLoopbackPort;
using testing::RawConnection;
using testing::ScopedEnv;
using testing::TempDir;

constexpr char kToken[] = "unload-test-token";
constexpr int kRequestsInFlight = 32;
constexpr int kHostCallMs = 200;
constexpr char kSlowCaseBody[] = R"({"CaseName":"slow host","caseItemID":12})";

// Every SDK call takes 200 ms; GET /case/current makes two of them.
void loadSlowHost(const TempDir& storage) {
  medit_sim::loadWorkstation(json{{"callLatencyMs", kHostCallMs},
                                  {"currentCase", 12},
                                  {"cases", {{{"id", 12}, {"info", {{"CaseName", "slow host"}}}}}}}
                                 .dump(),
                             storage.path().string());
}

// The one answer a connection received before the bridge closed it.
void expectSlowCaseAnswer(RawConnection& connection) {
  const std::optional<std::string> received = connection.receiveUntilClosed();
  if (!received) {
    ADD_FAILURE() << "the connection stayed open after destruction";
    return;
  }
  const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
  if (!answer) {
    ADD_FAILURE() << "lost answer; received: \"" << *received << "\"";
    return;
  }
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, kSlowCaseBody);
}

// A bridge over the slow host, its first request answered: the listener is
// in its accept loop, and the HTTP library has set up its static tables (on
// the first request, unseen by ThreadSanitizer, since the library is not
// instrumented), so that a burst that follows is accepted at once and its
// reads of those tables are no races.
class Unload : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("MEDIT_LOCAL_PORT", std::to_string(port_)).set("MEDIT_LOCAL_TOKEN", kToken);
    loadSlowHost(storage_);
    application_ = std::make_unique<QuorvelAddinApplication>();
    ASSERT_TRUE(application_->ensureServer());
    RawConnection warmUp(port_);
    ASSERT_TRUE(warmUp.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    ASSERT_TRUE(warmUp.receiveUntilClosed().has_value());
  }

  // Destroys the application, as the host's unload does, on a thread of its
  // own; fails the test when that does not return within a minute.
  void unload() {
    std::future<void> unloaded = std::async(std::launch::async, [this] { application_.reset(); });
    ASSERT_EQ(unloaded.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "destruction did not return";
    unloaded.get();
  }

  const int port_ = freeLoopbackPort();
  ScopedEnv env_;
  TempDir storage_;
  std::unique_ptr<QuorvelAddinApplication> application_;
};

TEST_F(Unload, DestroyingTheApplicationAnswersEveryRequestInFlightFirst) {
  const int port = port_;

  // More requests than the library has workers, so that some wait in its queue.
  std::vector<std::unique_ptr<RawConnection>> connections;
  const std::string request = testing::getRequest("/case/current", std::string("Bearer ") + kToken);
  // All connections first: a burst of connects can overflow the library's
  // short listen queue, and a refused connect is retried only a second later.
  for (int i = 0; i < kRequestsInFlight; ++i) {
    connections.push_back(std::make_unique<RawConnection>(port));
  }
  for (int i = 0; i < kRequestsInFlight; ++i) {
    ASSERT_TRUE(connections[i]->send(request)) << "request " << i;
  }
  // The first requests are inside the host by now; the rest were accepted
  // long ago and wait for a worker.
  std::this_thread::sleep_for(std::chrono::milliseconds(kHostCallMs / 2));

  unload();
  if (HasFatalFailure()) return;

  for (int i = 0; i < kRequestsInFlight; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    expectSlowCaseAnswer(*connections[i]);
  }
  EXPECT_FALSE(testing::canConnect(port));
}

TEST_F(Unload, IdleAndSlowConnectionsDoNotHoldTheUnload) {
  constexpr int kIdlePeers = 100;
  constexpr int kSlowPeers = 20;
  constexpr int kAnsweredRequests = 14;
  const int port = port_;
  testing::IdlePeers peers(port, kIdlePeers, kSlowPeers);

  std::vector<std::unique_ptr<RawConnection>> requests;
  const std::string request = testing::getRequest("/case/current", std::string("Bearer ") + kToken);
  for (int i = 0; i < kAnsweredRequests; ++i) {
    requests.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(requests.back()->send(request)) << "request " << i;
  }
  // Every request has fully arrived; the first are inside the host by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(kHostCallMs / 2));

  const auto unloadBegins = std::chrono::steady_clock::now();
  unload();
  if (HasFatalFailure()) return;
  const auto unloadTook = std::chrono::steady_clock::now() - unloadBegins;
  // Each request is two host calls; the longest in flight ends within 400 ms
  // of the unload, two rounds of them on a pool of 8 workers within 800 ms.
  const auto unloadMs = std::chrono::duration_cast<std::chrono::milliseconds>(unloadTook).count();
  RecordProperty("unload_ms", static_cast<int>(unloadMs));
  EXPECT_LT(unloadMs, 4 * kHostCallMs + 2000);

  for (int i = 0; i < kAnsweredRequests; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    expectSlowCaseAnswer(*requests[i]);
  }
  EXPECT_EQ(peers.closedWithin(std::chrono::seconds(1)), kIdlePeers + kSlowPeers);
  EXPECT_FALSE(testing::canConnect(port));
}

}  // namespace
}  // namespace quorvel
