// The add-in of a build without a fallback token (QUORVEL_FALLBACK_TOKEN
// empty), loaded by the host program: without a token of the workstation's
// own the start fails as a refused bind does, and a later attempt tries
// again. Run by the build test cmake.FailClosedBuild, which builds that
// add-in and names its host program in QUORVEL_FAIL_CLOSED_HOST_SIM.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimOptions;
using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::canConnect;
using testing::freeLoopbackPort;
using testing::ProgramDataFolder;
using testing::TempDir;

constexpr char kTokenFile[] = "Quorvel/medit-local-token";
constexpr char kConnected[] = "Quorvel 데스크톱 앱과 연결되었습니다.";
constexpr char kConnectFailed[] = "연결 실패: HTTP 서버 시작 오류";

class FailClosedBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("QUORVEL_FAIL_CLOSED_HOST_SIM");
    ASSERT_NE(program, nullptr) << "run by cmake.FailClosedBuild, which names the host program";
    program_ = program;
    port_ = freeLoopbackPort();
  }

  std::unique_ptr<HostSimProcess> startHost(std::optional<std::string> environmentToken) {
    HostSimOptions options;
    options.program = program_;
    options.args = {"--storage", (storage_.path() / "storage").string()};
    options.environment = {{"MEDIT_LOCAL_PORT", std::to_string(port_)},
                           {"MEDIT_LOCAL_TOKEN", environmentToken},
                           {"PROGRAMDATA", programData_.path().string()}};
    auto host = std::make_unique<HostSimProcess>(options);
    EXPECT_NE(host->waitForEvent("instance")["address"], "0x0");
    host->waitForEvent("ready");
    return host;
  }

  // Runs the command and returns the message it showed.
  static json connect(HostSimProcess& host, bool expectedResult) {
    host.send("command ConnectQuorvel");
    std::vector<json> messages;
    const json command = host.waitForEvent("command", HostSimProcess::kDefaultTimeout, &messages);
    EXPECT_EQ(command["result"], expectedResult);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? json() : messages.front();
  }

  int healthStatus(const std::string& token) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    auto res = client.Get("/health", {{"Authorization", "Bearer " + token}});
    return res ? res->status : -1;
  }

  std::string program_;
  int port_ = 0;
  ProgramDataFolder programData_;
  TempDir storage_;
};

// No token anywhere, or a token file too short to count: nothing listens,
// the command says that the start failed; once the workstation has a token
// the next command starts the bridge with it.
TEST_F(FailClosedBuild, StartsOnlyWithATokenOfTheWorkstationsOwn) {
  const struct {
    const char* name;
    std::optional<std::string> file;  // nothing: no token file
  } cases[] = {
      {"no token anywhere", std::nullopt},
      {"a seven-byte token file", "1234567"},
      {"a token file of blanks", " \t\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) programData_.write(kTokenFile, *c.file);
    auto host = startHost(std::nullopt);
    EXPECT_FALSE(canConnect(port_));
    const json failed = connect(*host, false);
    EXPECT_EQ(failed["type"], 3);
    EXPECT_EQ(failed["text"], kConnectFailed);
    EXPECT_FALSE(canConnect(port_));

    programData_.write(kTokenFile, "lab-own-token-0123\r\n");
    const json connected = connect(*host, true);
    EXPECT_EQ(connected["type"], 1);
    EXPECT_EQ(connected["text"], kConnected);
    EXPECT_EQ(healthStatus("lab-own-token-0123"), 200);
    EXPECT_EQ(healthStatus("lab-passkey-swap-it"), 401);
    host->send("quit");
    host->waitForEvent("unloaded");
    EXPECT_EQ(host->wait(), 0);
    std::filesystem::remove(programData_.path() / kTokenFile);
  }
}

TEST_F(FailClosedBuild, ServesWithAGoodTokenFileOrTheEnvironment) {
  const struct {
    const char* name;
    std::optional<std::string> environment;
    std::optional<std::string> file;
    std::string token;
  } cases[] = {
      {"a good token file", std::nullopt, "file-token-0123\r\n", "file-token-0123"},
      {"the environment", "env-token", "1234567", "env-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) programData_.write(kTokenFile, *c.file);
    auto host = startHost(c.environment);
    EXPECT_EQ(healthStatus(c.token), 200);
    EXPECT_EQ(healthStatus("lab-passkey-swap-it"), 401);
    host->send("quit");
    host->waitForEvent("unloaded");
    EXPECT_EQ(host->wait(), 0);
    std::filesystem::remove(programData_.path() / kTokenFile);
  }
}

}  // namespace
}  // namespace quorvel
