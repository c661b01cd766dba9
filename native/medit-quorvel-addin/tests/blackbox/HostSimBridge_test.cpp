// The add-in library as the host sees it: loaded by medit-host-sim, asked for
// with getInstance, commanded, unloaded; and its bridge as a desktop
// application sees it, through a real HTTP client.
#include <httplib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "support/AnswerLog.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::canConnect;
using testing::freeLoopbackPort;
using testing::ProgramDataFolder;
using testing::TempDir;

constexpr char kToken[] = "blackbox-token-4711";

class HostSimBridge : public ::testing::Test {
 protected:
  void SetUp() override { port_ = freeLoopbackPort(); }

  std::unique_ptr<HostSimProcess> startHost(
      std::map<std::string, std::optional<std::string>> environment = {}) {
    environment.emplace("MEDIT_LOCAL_PORT", std::to_string(port_));
    environment.emplace("MEDIT_LOCAL_TOKEN", kToken);
    auto host = std::make_unique<HostSimProcess>(
        std::vector<std::string>{"--storage", (storage_.path() / "storage").string()}, environment);
    instanceAddress_ = host->waitForEvent("instance")["address"].get<std::string>();
    host->waitForEvent("ready");
    return host;
  }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    testing::recordAnswers(client);
    return client;
  }

  int port_ = 0;
  std::string instanceAddress_;
  TempDir storage_;
};

TEST_F(HostSimBridge, ServesHealthOnceReady) {
  auto host = startHost();
  auto res = client().Get("/health", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true,"service":"medit-quorvel-addin"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

TEST_F(HostSimBridge, RefusesEveryRequestWithoutTheExactBearerToken) {
  auto host = startHost();
  const std::string token = kToken;
  const struct {
    const char* method;
    const char* path;
    std::optional<std::string> authorization;
  } cases[] = {
      {"GET", "/health", std::nullopt},
      {"GET", "/health", "bearer " + token},
      {"GET", "/health", "Bearer  " + token},
      {"GET", "/health", "Bearer " + token + "x"},
      {"GET", "/health", "Bearer " + token.substr(1)},
      {"GET", "/health", "Bearer lab-passkey-swap-it"},
      {"GET", "/no/such/route", std::nullopt},
      {"POST", "/health", std::nullopt},
      {"POST", "/case/12/export-scans", std::nullopt},
      {"POST", "/case/12/download", "Basic " + token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.authorization.value_or("(none)"));
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", *c.authorization);
    auto cli = client();
    auto res = std::string(c.method) == "GET" ? cli.Get(c.path, headers)
                                              : cli.Post(c.path, headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body, R"({"error":"unauthorized"})");
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
}

TEST_F(HostSimBridge, UnmatchedPathsAndMethodsGetTheLibrarys404) {
  auto host = startHost();
  const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  const struct {
    const char* method;
    const char* path;
  } cases[] = {
      {"GET", "/case/abc"},
      {"GET", "/case/12/"},
      {"GET", "/case/12/other"},
      {"GET", "/health/"},
      {"GET", "/HEALTH"},
      {"POST", "/health"},
      {"GET", "/case/12/export-scans"},
      {"GET", "/case/12/download"},
      {"GET", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto cli = client();
    auto res = std::string(c.method) == "GET" ? cli.Get(c.path, auth)
                                              : cli.Post(c.path, auth, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "");
  }
}

TEST_F(HostSimBridge, HeadAnswersLikeGetWithoutTheBody) {
  auto host = startHost();
  auto res = client().Head("/health", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto refused = client().Head("/health");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(HostSimBridge, GetInstanceAlwaysGivesTheSameObjectAndKeepsTheBridge) {
  auto host = startHost();
  host->send("getInstance");
  EXPECT_EQ(host->waitForEvent("instance")["address"], instanceAddress_);
  host->send("command ConnectQuorvel");
  std::vector<json> before;
  const json command = host->waitForEvent("command", HostSimProcess::kDefaultTimeout, &before);
  EXPECT_EQ(command["result"], true);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0], (json{{"event", "message"},
                             {"type", 1},
                             {"title", "Quorvel"},
                             {"text", "이미 연결되어 있습니다."}}));
  EXPECT_TRUE(canConnect(port_));
  host->send("hostQuery");
  EXPECT_EQ(host->waitForEvent("hostQuery")["result"], false);
}

TEST_F(HostSimBridge, ACommandRetriesAStartThatFailed) {
  testing::PortHolder holder(port_);

  auto host = startHost();
  host->send("command ConnectQuorvel");
  std::vector<json> messages;
  EXPECT_EQ(host->waitForEvent("command", HostSimProcess::kDefaultTimeout, &messages)["result"],
            false);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], 3);
  EXPECT_EQ(messages[0]["text"], "연결 실패: HTTP 서버 시작 오류");

  holder.release();
  messages.clear();
  host->send("command connectquorvel");
  EXPECT_EQ(host->waitForEvent("command", HostSimProcess::kDefaultTimeout, &messages)["result"],
            true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["type"], 1);
  EXPECT_EQ(messages[0]["text"], "Quorvel 데스크톱 앱과 연결되었습니다.");
  auto res = client().Get("/health", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(HostSimBridge, GetInstanceGivesNullWhileTheApplicationCannotBeBuiltThenRetries) {
  // The SDK base's constructor throws at the first two constructions.
  const json rule = {{"call", "MeditAddinApplication"}, {"code", 1}};
  json first = rule;
  first["nth"] = 1;
  json second = rule;
  second["nth"] = 2;
  const std::filesystem::path workstation =
      storage_.write("failing-base.json", json{{"failures", {first, second}}}.dump());
  HostSimProcess host(std::vector<std::string>{"--workstation", workstation.string(), "--storage",
                                               (storage_.path() / "storage").string()},
                      {{"MEDIT_LOCAL_PORT", std::to_string(port_)}, {"MEDIT_LOCAL_TOKEN", kToken}});
  EXPECT_EQ(host.waitForEvent("instance")["address"], "0x0");
  host.waitForEvent("ready");
  EXPECT_FALSE(canConnect(port_));
  host.send("getInstance");
  EXPECT_EQ(host.waitForEvent("instance")["address"], "0x0");
  host.send("command ConnectQuorvel");
  EXPECT_EQ(host.waitForEvent("command")["result"], false);

  host.send("getInstance");
  const std::string address = host.waitForEvent("instance")["address"];
  EXPECT_NE(address, "0x0");
  EXPECT_TRUE(canConnect(port_));
  host.send("getInstance");
  EXPECT_EQ(host.waitForEvent("instance")["address"], address);
  host.send("quit");
  host.waitForEvent("unloaded");
  EXPECT_EQ(host.wait(), 0);
}

TEST_F(HostSimBridge, UnloadingStopsTheBridgeAndExitsCleanly) {
  std::vector<std::string> ways = {"quit", "end of input"};
  if (medit_sim::ChildProcess::deliversSignals()) ways.insert(ways.end(), {"SIGTERM", "SIGINT"});
  for (const std::string& how : ways) {
    SCOPED_TRACE(how);
    auto host = startHost();
    ASSERT_TRUE(canConnect(port_));
    const std::string& way = how;
    if (way == "quit") {
      host->send("quit");
    } else if (way == "end of input") {
      host->closeStdin();
    } else {
      host->signal(way == "SIGTERM" ? SIGTERM : SIGINT);
    }
    host->waitForEvent("unloaded");
    // The destructor has run by now: the port is closed before the program
    // ends; on Windows the bridge serves until the process ends.
    if (!testing::unloadLeavesBridgeRunning()) {
      EXPECT_FALSE(canConnect(port_));
    }
    EXPECT_EQ(host->wait(), 0);
    EXPECT_FALSE(canConnect(port_));
  }
}

TEST_F(HostSimBridge, TakesTheTokenFromTheTokenFileUnderProgramData) {
  ProgramDataFolder programData;
  programData.write("Quorvel/medit-local-token", "file-token-0123456789\r\n");
  auto host = startHost(
      {{"MEDIT_LOCAL_TOKEN", std::nullopt}, {"PROGRAMDATA", programData.path().string()}});
  auto res = client().Get("/health", {{"Authorization", "Bearer file-token-0123456789"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The proof a client asks for with Quorvel-Challenge, on every answer of the
// front door whatever its status. Each expected proof was computed apart
// from the bridge, with Python's hmac module over kToken:
//   base64.urlsafe_b64encode(hmac.new(token, b"quorvel-bridge-proof-v1:" +
//                            challenge, hashlib.sha256).digest()).rstrip(b"=")
TEST_F(HostSimBridge, AnswersAValidChallengeWithTheProofAndChangesNothingElse) {
  auto host = startHost();
  const std::string bearer = std::string("Bearer ") + kToken;
  const std::string valid = "q2Gx7Vd-Lk_9sT0aWmZ3nB8yRcE4fHjU1oP6iQeXtNs";
  const std::string validProof = "TxZnWHRtzZb877sITprjyVFFWHApqDljdz3Dv2gy1bs";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string longest = alphabet + alphabet;
  const std::string unauthorized = R"({"error":"unauthorized"})";
  const std::string health = R"({"ok":true,"service":"medit-quorvel-addin"})";
  const std::string escaped =
      R"({"error":"[json.exception.type_error.306] cannot use value() with array"})";
  struct Row {
    std::string name;
    std::string method;
    std::string path;
    httplib::Headers headers;             // besides the challenges
    std::vector<std::string> challenges;  // one header each
    int status;
    std::string body;
    std::optional<std::string> proof;  // nothing: no Quorvel-Proof header
  };
  const Row rows[] = {
      {"valid, no token", "GET", "/health", {}, {valid}, 401, unauthorized, validProof},
      {"valid, wrong token",
       "GET",
       "/health",
       {{"Authorization", "Bearer lab-passkey-swap-it"}},
       {valid},
       401,
       unauthorized,
       validProof},
      {"valid, with the token",
       "GET",
       "/health",
       {{"Authorization", bearer}},
       {valid},
       200,
       health,
       validProof},
      {"valid, foreign Host",
       "GET",
       "/health",
       {{"Authorization", bearer}, {"Host", "rebound.example:38420"}},
       {valid},
       403,
       R"({"error":"forbidden host"})",
       validProof},
      {"valid, unknown route",
       "GET",
       "/no/such/route",
       {{"Authorization", bearer}},
       {valid},
       404,
       "",
       validProof},
      {"valid, HEAD", "HEAD", "/health", {{"Authorization", bearer}}, {valid}, 200, "", validProof},
      {"valid, HEAD without token", "HEAD", "/health", {}, {valid}, 401, "", validProof},
      {"valid, escaped exception",
       "POST",
       "/case/12/export-scans",
       {{"Authorization", bearer}},
       {valid},
       500,
       escaped,
       validProof},
      {"shortest (22)",
       "GET",
       "/health",
       {},
       {alphabet.substr(26, 22)},
       401,
       unauthorized,
       "0gXBVb477YBNM3aN6487nhzwOluYxqqTERDn7rDTJLM"},
      {"longest (128)",
       "GET",
       "/health",
       {},
       {longest},
       401,
       unauthorized,
       "vau12PbX3vFmwdltuIC6gW7WrMe_seIQwl2kGin84wU"},
      {"too short (21)",
       "GET",
       "/health",
       {},
       {valid.substr(0, 21)},
       401,
       unauthorized,
       std::nullopt},
      {"too long (129)",
       "GET",
       "/health",
       {{"Authorization", bearer}},
       {longest + "A"},
       200,
       health,
       std::nullopt},
      {"plus sign", "GET", "/health", {}, {valid + "+"}, 401, unauthorized, std::nullopt},
      {"padding", "GET", "/health", {}, {valid + "="}, 401, unauthorized, std::nullopt},
      {"inner space",
       "GET",
       "/health",
       {},
       {"q2Gx7Vd-Lk_9sT0a WmZ3nB8yRcE4"},
       401,
       unauthorized,
       std::nullopt},
      {"non-ASCII", "GET", "/health", {}, {valid + "\xC3\xA9"}, 401, unauthorized, std::nullopt},
      {"repeated header",
       "GET",
       "/health",
       {{"Authorization", bearer}},
       {valid, valid},
       200,
       health,
       std::nullopt},
      {"no challenge",
       "GET",
       "/health",
       {{"Authorization", bearer}},
       {},
       200,
       health,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    httplib::Headers headers = row.headers;
    for (const std::string& challenge : row.challenges) {
      headers.emplace("Quorvel-Challenge", challenge);
    }
    auto cli = client();
    httplib::Result res = row.method == "GET" ? cli.Get(row.path, headers)
                          : row.method == "HEAD"
                              ? cli.Head(row.path, headers)
                              : cli.Post(row.path, headers, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->body, row.body);
    EXPECT_EQ(res->get_header_value_count("Quorvel-Proof"), row.proof ? 1u : 0u);
    if (row.proof) {
      EXPECT_EQ(res->get_header_value("Quorvel-Proof"), *row.proof);
    }
  }
}

// The kit unpacked into a folder named beyond the ANSI code page (a Korean
// user's Downloads under 1252, a Spanish one under 949; the suite runs under
// Wine with both): the program finds itself, loads the add-in beside it and
// the bridge answers.
TEST_F(HostSimBridge, StartsFromAFolderOfAnyName) {
  if (const char* codePage = std::getenv("QUORVEL_EXPECTED_CODE_PAGE")) {
    ASSERT_EQ(testing::ansiCodePage(), std::atoi(codePage));
  }
  const std::filesystem::path built = std::filesystem::u8path(MEDIT_HOST_SIM_PATH).parent_path();
  const std::string kitFiles[] = {"medit-host-sim", "MeditPublic_AddinBase",
                                  "libMeditPublic_AddinBase", "medit-quorvel-addin",
                                  "libmedit-quorvel-addin"};
  for (const std::string folderName : {"김민준", "José"}) {
    SCOPED_TRACE("code page " + std::to_string(testing::ansiCodePage()) + ", folder " + folderName);
    const TempDir unpacked;
    const std::filesystem::path kit = unpacked / folderName;
    std::filesystem::create_directory(kit);
    for (const auto& entry : std::filesystem::directory_iterator(built)) {
      const std::string name = entry.path().filename().u8string();
      for (const std::string& prefix : kitFiles) {
        if (name.rfind(prefix, 0) == 0)
          std::filesystem::copy(entry.path(), kit / entry.path().filename());
      }
    }
    medit_sim::HostSimOptions options;
    options.program = (kit / std::filesystem::path(MEDIT_HOST_SIM_PATH).filename()).u8string();
    options.workingDirectory = kit.u8string();
    options.environment = {{"MEDIT_LOCAL_PORT", std::to_string(port_)},
                           {"MEDIT_LOCAL_TOKEN", kToken}};
    HostSimProcess host(options);
    host.waitForEvent("ready");
    auto res = client().Get("/health", {{"Authorization", std::string("Bearer ") + kToken}});
    ASSERT_TRUE(res) << host.stderrText();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"ok":true,"service":"medit-quorvel-addin"})");
    host.send("quit");
    host.waitForEvent("unloaded");
    EXPECT_EQ(host.wait(), 0);
    // The default storage folder is made in the current folder, by its name.
    EXPECT_TRUE(std::filesystem::is_directory(kit / "medit-host-storage"));
  }
}

}  // namespace
}  // namespace quorvel
