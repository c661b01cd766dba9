#include "addin/QuorvelAddinApplication.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SimControl.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::canConnect;
using testing::freeLoopbackPort;
using testing::PortHolder;
using testing::ScopedEnv;

constexpr char kConnected[] = "Quorvel 데스크톱 앱과 연결되었습니다.";
constexpr char kAlreadyConnected[] = "이미 연결되어 있습니다.";
constexpr char kConnectFailed[] = "연결 실패: HTTP 서버 시작 오류";

struct Message {
  int type;
  std::string title;
  std::string text;
  bool operator==(const Message& other) const {
    return type == other.type && title == other.title && text == other.text;
  }
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << "{" << m.type << ", " << m.title << ", " << m.text << "}";
}

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = freeLoopbackPort();
    env_.set("MEDIT_LOCAL_PORT", std::to_string(port_)).set("MEDIT_LOCAL_TOKEN", "app-test-token");
    medit_sim::setMessageSink([this](int type, const std::string& title, const std::string& text) {
      messages_.push_back({type, title, text});
    });
  }
  void TearDown() override { medit_sim::setMessageSink(nullptr); }

  std::optional<Message> takeMessage() {
    if (messages_.empty()) return std::nullopt;
    Message first = messages_.front();
    messages_.erase(messages_.begin());
    return first;
  }

  int port_ = 0;
  ScopedEnv env_;
  std::vector<Message> messages_;
};

TEST_F(ApplicationTest, AFailedStartIsRetriedByTheCommandUntilTheBindSucceeds) {
  PortHolder holder(port_);
  QuorvelAddinApplication app;
  EXPECT_FALSE(app.ensureServer());

  EXPECT_FALSE(app.executeCommand("ConnectQuorvel"));
  EXPECT_EQ(takeMessage(), (Message{3, "Quorvel", kConnectFailed}));
  EXPECT_FALSE(app.executeCommand("ConnectQuorvel"));
  EXPECT_EQ(takeMessage(), (Message{3, "Quorvel", kConnectFailed}));

  holder.release();
  EXPECT_TRUE(app.executeCommand("ConnectQuorvel"));
  EXPECT_EQ(takeMessage(), (Message{1, "Quorvel", kConnected}));
  EXPECT_TRUE(canConnect(port_));

  EXPECT_TRUE(app.executeCommand("ConnectQuorvel"));
  EXPECT_EQ(takeMessage(), (Message{1, "Quorvel", kAlreadyConnected}));
  EXPECT_FALSE(takeMessage());
}

TEST_F(ApplicationTest, AfterAGoodStartTheCommandSaysAlreadyConnected) {
  QuorvelAddinApplication app;
  ASSERT_TRUE(app.ensureServer());
  EXPECT_TRUE(app.ensureServer());
  for (const char* name :
       {"ConnectQuorvel", "connectquorvel", "CONNECTQUORVEL", "cOnNeCtQuOrVeL"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(app.executeCommand(name));
    EXPECT_EQ(takeMessage(), (Message{1, "Quorvel", kAlreadyConnected}));
  }
}

TEST_F(ApplicationTest, TheCommandNameIgnoresOnlyAsciiCase) {
  QuorvelAddinApplication app;
  EXPECT_TRUE(app.executeCommand("CONNECTQUORVEL"));
  EXPECT_EQ(takeMessage(), (Message{1, "Quorvel", kConnected}));
}

TEST_F(ApplicationTest, OtherCommandNamesDoNothing) {
  QuorvelAddinApplication app;
  for (const char* name :
       {"", "Connect", "ConnectQuorvel ", " ConnectQuorvel", "ConnectQuorvel2", "Disconnect"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(app.executeCommand(name));
  }
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(canConnect(port_));
  EXPECT_FALSE(app.hostQuery());
}

TEST_F(ApplicationTest, TheRunningBridgeKeepsTheSettingsItStartedWith) {
  QuorvelAddinApplication app;
  ASSERT_TRUE(app.ensureServer());
  env_.set("MEDIT_LOCAL_TOKEN", "another-token").set("MEDIT_LOCAL_PORT", "1");
  EXPECT_TRUE(app.executeCommand("ConnectQuorvel"));

  httplib::Client client("127.0.0.1", port_);
  auto res = client.Get("/health", {{"Authorization", "Bearer app-test-token"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ApplicationTest, DestructionStopsTheBridge) {
  {
    QuorvelAddinApplication app;
    ASSERT_TRUE(app.ensureServer());
    ASSERT_TRUE(canConnect(port_));
  }
  EXPECT_FALSE(canConnect(port_));
}

}  // namespace
}  // namespace quorvel
