// Inputs that reach a recursive parser, each at the largest size the framing
// lets through (a request line of 8 KiB, a field line of 8 KiB, a body at the
// body limit), sent to the bridge in the host program on 1 MiB stacks: the
// size Medit Link's own threads have (on POSIX the program starts with that
// stack limit; on Windows its executable reserves it). Each row gets its
// answer, a fresh client is served after it, and at the end every worker is
// still there: as many requests as there are workers, each held by the host
// for a while, are all answered in one round.
#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "HostSimProcess.h"
#include "reliability/RawHttp.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using medit_sim::HostSimProcess;
using nlohmann::json;
using testing::RawConnection;
using testing::TempDir;

constexpr char kToken[] = "stack-depth-token-4417";
constexpr std::size_t kWindowsThreadStack = 1024 * 1024;
// The framing's limits: a request line and a field line with their CR LF,
// and a body.
constexpr std::size_t kRequestLineLimit = 8192;
constexpr std::size_t kFieldLineLimit = 8192;
constexpr std::size_t kBodyLimit = 8u * 1024u * 1024u;
// Case 50's info is held this long by the host: long enough that a worker
// short would need a second round, which the deadline below rules out.
constexpr std::chrono::milliseconds kHold{3000};
constexpr std::chrono::milliseconds kOneRound{5000};
// An answer takes milliseconds; a worker that died with its request gives none.
constexpr std::chrono::milliseconds kAnswerDeadline{10000};

const std::string kHost = "Host: 127.0.0.1";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken;
const std::string kUnauthorized = R"({"error":"unauthorized"})";
const std::string kHealth = R"({"ok":true,"service":"medit-quorvel-addin"})";

std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// "/case/" and digits, as long as a request line of `method` allows.
std::string longestCasePath(const std::string& method) {
  const std::size_t fixed =
      method.size() + 1 + std::string("/case/").size() + std::string(" HTTP/1.1\r\n").size();
  return "/case/" + std::string(kRequestLineLimit - fixed, '7');
}

// "Range: " and a value as long as a field line allows, made of `unit`
// repeated after "bytes=".
std::string longestRange(const std::string& unit) {
  const std::string start = "Range: bytes=";
  std::string value;
  while (start.size() + value.size() + unit.size() + 2 <= kFieldLineLimit) value += unit;
  if (!value.empty() && value.back() == ',') value.pop_back();
  return start + value;
}

// A multipart form whose one field has a name of `nameBytes` bytes.
std::string multipartBody(std::size_t nameBytes) {
  return "--b0undary\r\nContent-Disposition: form-data; name=\"" + std::string(nameBytes, 'n') +
         "\"\r\n\r\n{}\r\n--b0undary--\r\n";
}

const std::string kMultipart = "Content-Type: multipart/form-data; boundary=b0undary";

struct Row {
  std::string name;
  std::string bytes;
  int status;
  std::string body;  // exact; empty for an answer without a body
};

class StackDepth : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::freeLoopbackPort();
    const json workstation = {
        {"cases",
         {{{"id", 12},
           {"info", {{"CaseName", "crown"}}},
           {"files",
            {{{"id", 101},
              {"type", 1},
              {"downloadTo", "${STORAGE}/12/Maxilla.stl"},
              {"info", {{"CaseItemFileID", 101}, {"FileName", "Maxilla.stl"}}}}}}},
          {{"id", 50}, {"info", {{"CaseName", "held"}}}}}},
        {"failures", {{{"call", "getCaseItemInfo"}, {"id", 50}, {"hangMs", kHold.count()}}}}};
    const std::filesystem::path file = storage_.write("workstation.json", workstation.dump());
    callLog_ = (storage_.path() / "calls.jsonl").string();
    testing::withThreadStackLimit(kWindowsThreadStack, [&] {
      host_ = std::make_unique<HostSimProcess>(
          std::vector<std::string>{"--workstation", file.string(), "--storage",
                                   (storage_.path() / "storage").string(), "--call-log", callLog_},
          std::map<std::string, std::optional<std::string>>{
              {"MEDIT_LOCAL_PORT", std::to_string(port_)}, {"MEDIT_LOCAL_TOKEN", kToken}});
    });
    host_->waitForEvent("ready");
  }

  void expectAnswered(const Row& row) {
    SCOPED_TRACE(row.name);
    std::optional<std::string> received;
    {
      RawConnection connection(port_);
      ASSERT_TRUE(connection.send(row.bytes)) << "the bridge closed while the request was sent";
      received = connection.receiveOneAnswer(kAnswerDeadline);
    }
    ASSERT_TRUE(received.has_value()) << "no answer";
    const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
    ASSERT_TRUE(answer.has_value()) << "no answer: \"" << received->substr(0, 200) << "\"";
    EXPECT_EQ(answer->status, row.status);
    EXPECT_EQ(answer->body, row.body);
    expectFreshClientServed();
  }

  void expectFreshClientServed() {
    RawConnection next(port_);
    ASSERT_TRUE(next.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    const std::optional<std::string> received = next.receiveUntilClosed();
    ASSERT_TRUE(received.has_value()) << "a fresh client was not answered";
    const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
    ASSERT_TRUE(answer.has_value()) << "the bridge stopped serving";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, kHealth);
  }

  // As many requests as the bridge has workers, each held by the host, sent at
  // once: all are answered in one round only while every worker is there.
  void expectEveryWorkerServing() {
    const std::size_t workers = CPPHTTPLIB_THREAD_POOL_COUNT;
    std::vector<std::unique_ptr<RawConnection>> held;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < workers; ++i) {
      held.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(
          held.back()->send(testing::getRequest("/case/50", "Bearer " + std::string(kToken))));
    }
    for (const auto& connection : held) {
      const auto left = kOneRound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started);
      const std::optional<std::string> received =
          connection->receiveOneAnswer(std::max(left, std::chrono::milliseconds(1)));
      ASSERT_TRUE(received.has_value())
          << "fewer than " << workers << " workers serve: a held request waited for a second round";
      const std::optional<testing::RawAnswer> answer = testing::parseAnswer(*received);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 200);
    }
  }

  std::size_t callsOf(const std::string& function) const {
    std::ifstream log(callLog_);
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) {
      if (json::parse(line).at("call") == function) ++count;
    }
    return count;
  }

  int port_ = 0;
  TempDir storage_;
  std::string callLog_;
  std::unique_ptr<HostSimProcess> host_;
};

TEST_F(StackDepth, CasePathsAsLongAsARequestLineAreAnsweredBeforeTheRoutePatterns) {
  const std::string casePath = longestCasePath("GET");
  // Each digit percent-encoded: the routes see the decoded path, a third as long.
  std::string encodedPath = "/case/";
  while (encodedPath.size() + 3 <= casePath.size()) encodedPath += "%37";
  const Row rows[] = {
      {"case path of 8 KiB with the token", request("GET", casePath, {kHost, kAuth}), 404, ""},
      {"case path of 8 KiB without the token", request("GET", casePath, {kHost}), 401,
       kUnauthorized},
      {"case path of 8 KiB, HEAD", request("HEAD", longestCasePath("HEAD"), {kHost, kAuth}), 404,
       ""},
      {"export path of 8 KiB", request("POST", longestCasePath("POST"), {kHost, kAuth}, "{}"), 404,
       ""},
      {"percent-encoded case path", request("GET", encodedPath, {kHost, kAuth}), 404, ""},
  };
  for (const Row& row : rows) expectAnswered(row);
  EXPECT_EQ(callsOf("getCaseItemInfo"), 0u);
  expectEveryWorkerServing();
}

// Range values and multipart bodies never reach the library's parsers: every
// answer is whole, and a body that is not JSON is refused as such.
TEST_F(StackDepth, RangesAndMultipartBodiesAtTheFramingsLimitsAreHarmless) {
  const std::string digitsRange = longestRange("1");
  const std::string manyRanges = longestRange("0-,");
  const std::string nameOfField = multipartBody(6000);
  const std::string nameAtBodyLimit = multipartBody(kBodyLimit - multipartBody(0).size());
  const Row rows[] = {
      {"range of 8 KiB of digits", request("GET", "/health", {kHost, kAuth, digitsRange}), 200,
       kHealth},
      {"range of 8 KiB of digits without the token",
       request("GET", "/health", {kHost, digitsRange}), 401, kUnauthorized},
      {"2,700 ranges", request("GET", "/health", {kHost, kAuth, manyRanges}), 200, kHealth},
      {"2,700 ranges without the token", request("GET", "/health", {kHost, manyRanges}), 401,
       kUnauthorized},
      {"multipart field name of 6,000 bytes",
       request("POST", "/case/12/download", {kHost, kAuth, kMultipart}, nameOfField), 400,
       R"({"error":"invalid json body"})"},
      {"multipart field name of 6,000 bytes without the token",
       request("POST", "/case/12/download", {kHost, kMultipart}, nameOfField), 401, kUnauthorized},
      {"multipart field name at the body limit",
       request("POST", "/case/12/download", {kHost, kAuth, kMultipart}, nameAtBodyLimit), 400,
       R"({"error":"invalid json body"})"},
  };
  for (const Row& row : rows) expectAnswered(row);
  EXPECT_EQ(callsOf("downloadFile"), 0u) << "a body that is not JSON was downloaded from";
  expectEveryWorkerServing();
}

}  // namespace
}  // namespace quorvel
