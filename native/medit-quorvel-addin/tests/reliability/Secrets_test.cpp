// The access token stays secret: through a failed start, a retried start,
// requests with wrong and right tokens on every route, and the unload, it
// appears in nothing the host program prints, in no SDK call of the call log,
// in no answer and in no file the bridge or the host writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::PortHolder;
using testing::TempDir;

// A token of this run only, so that no other text can hold it by chance.
std::string freshToken() {
  std::random_device random;
  std::string token = "tok-";
  for (int i = 0; i < 24; ++i) token += "0123456789abcdef"[random() % 16];
  return token;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Secrets, TheTokenAppearsInNoOutputLogAnswerOrFile) {
  const std::string token = freshToken();
  const int port = testing::freeLoopbackPort();
  TempDir root;
  // The token comes from the token file, as on a workstation.
  testing::ProgramDataFolder programData;
  programData.write("Quorvel/medit-local-token", token + "\r\n");
  const std::string storage = (root.path() / "storage").string();
  const std::string callLog = (root.path() / "calls.jsonl").string();
  const std::string exportDir = (root.path() / "export").string();

  std::string seen;  // everything the bridge and the host let out
  PortHolder holder(port);
  auto host = std::make_unique<HostSimProcess>(
      std::vector<std::string>{"--storage", storage, "--call-log", callLog},
      std::map<std::string, std::optional<std::string>>{
          {"MEDIT_LOCAL_PORT", std::to_string(port)},
          {"MEDIT_LOCAL_TOKEN", std::nullopt},
          {"PROGRAMDATA", programData.path().string()}});
  const auto expectEvent = [&](const std::string& name) {
    std::vector<json> passed;
    const json event = host->waitForEvent(name, HostSimProcess::kDefaultTimeout, &passed);
    for (const json& line : passed) seen += line.dump() + "\n";
    seen += event.dump() + "\n";
    return event;
  };
  expectEvent("ready");

  // The first start failed on the held port; the command fails, then succeeds.
  host->send("command ConnectQuorvel");
  EXPECT_EQ(expectEvent("command")["result"], false);
  holder.release();
  host->send("command ConnectQuorvel");
  ASSERT_EQ(expectEvent("command")["result"], true);

  const std::string right = "Bearer " + token;
  const std::vector<std::string> wrong = {"Bearer " + token.substr(0, token.size() - 1),
                                          "Bearer " + token + "x",
                                          "bearer " + token,
                                          "Basic " + token,
                                          token,
                                          ""};
  const std::vector<std::string> reads = {
      "/health",       "/medit/info",      "/case/current",   "/cases?limit=200",
      "/case/1201",    "/case/1201/files", "/case/1201/form", "/case/1205/bridges",
      "/patient/7001", "/case/99999",      "/case/abc"};
  const std::string exportBody = json{{"dir", exportDir}}.dump();
  const auto exchange = [&](const std::string& bytes) {
    testing::RawConnection connection(port);
    ASSERT_TRUE(connection.send(bytes));
    const std::optional<std::string> received = connection.receiveOneAnswer();
    ASSERT_TRUE(received.has_value());
    ASSERT_TRUE(testing::parseAnswer(*received).has_value()) << *received;
    seen += *received + "\n";
  };
  const auto postRequest = [&](const std::string& target, const std::string& authorization,
                               const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  for (const std::string& target : reads) {
    for (const std::string& authorization : wrong)
      exchange(testing::getRequest(target, authorization));
    exchange(testing::getRequest(target, right));
  }
  for (const std::string& authorization : {wrong.front(), right}) {
    exchange(postRequest("/case/1201/export-scans", authorization, exportBody));
    exchange(postRequest("/case/1203/download", authorization, "{}"));
    exchange(postRequest("/case/1203/download", authorization, "not json"));
  }
  exchange("GET /health HTTP/1.1\r\nHost: rebind.example\r\nAuthorization: " + right + "\r\n\r\n");

  host->send("quit");
  expectEvent("unloaded");
  EXPECT_EQ(host->wait(), 0);
  seen += host->stderrText();
  seen += readFile(callLog);
  ASSERT_NE(seen.find("\"getCaseItemInfo\""), std::string::npos) << "the requests reached no host";

  EXPECT_EQ(seen.find(token), std::string::npos) << "the token was let out";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "medit-local-token") continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(readFile(entry.path()).find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel
