// Two hosts on one workstation, each with the add-in loaded, asking for the
// same port: the second bridge is refused for as long as the first holds the
// port, never takes a share of its connections, and its command starts it
// once the port is free.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::TempDir;

constexpr char kFirstToken[] = "first-bridge-token";
constexpr char kSecondToken[] = "second-bridge-token";

int statusOf(int port, const std::string& token) {
  testing::RawConnection connection(port);
  if (!connection.send(testing::getRequest("/health", "Bearer " + token))) return 0;
  const std::optional<std::string> received = connection.receiveUntilClosed();
  const std::optional<testing::RawAnswer> answer =
      received ? testing::parseAnswer(*received) : std::nullopt;
  return answer ? answer->status : 0;
}

class BridgeContention : public ::testing::Test {
 protected:
  std::unique_ptr<HostSimProcess> startHost(const std::string& token, const std::string& folder) {
    auto host = std::make_unique<HostSimProcess>(
        std::vector<std::string>{"--storage", (storage_.path() / folder).string()},
        std::map<std::string, std::optional<std::string>>{
            {"MEDIT_LOCAL_PORT", std::to_string(port_)}, {"MEDIT_LOCAL_TOKEN", token}});
    host->waitForEvent("ready");
    return host;
  }

  // Runs the command and returns its result with the message it showed.
  std::pair<bool, json> connect(HostSimProcess& host) {
    host.send("command ConnectQuorvel");
    std::vector<json> messages;
    const json result = host.waitForEvent("command", HostSimProcess::kDefaultTimeout, &messages);
    EXPECT_EQ(messages.size(), 1u);
    return {result.at("result").get<bool>(), messages.empty() ? json() : messages.back()};
  }

  int port_ = testing::freeLoopbackPort();
  TempDir storage_;
};

TEST_F(BridgeContention, TheSecondBridgeIsRefusedUntilTheFirstHasGone) {
  auto first = startHost(kFirstToken, "first");
  auto second = startHost(kSecondToken, "second");

  const auto [refused, failure] = connect(*second);
  EXPECT_FALSE(refused);
  EXPECT_EQ(failure.value("type", 0), 3);
  EXPECT_EQ(failure.value("text", ""), "연결 실패: HTTP 서버 시작 오류");

  // A listener sharing the port would take about half of these.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(statusOf(port_, kFirstToken), 200);
    ASSERT_EQ(statusOf(port_, kSecondToken), 401);
  }

  first->send("quit");
  first->waitForEvent("unloaded");
  EXPECT_EQ(first->wait(), 0);

  const auto [started, success] = connect(*second);
  EXPECT_TRUE(started);
  EXPECT_EQ(success.value("type", 0), 1);
  EXPECT_EQ(success.value("text", ""), "Quorvel 데스크톱 앱과 연결되었습니다.");
  EXPECT_EQ(statusOf(port_, kSecondToken), 200);
  EXPECT_EQ(statusOf(port_, kFirstToken), 401);
}

}  // namespace
}  // namespace quorvel
