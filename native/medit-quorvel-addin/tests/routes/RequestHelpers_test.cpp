// Tests of the request helpers: the path ID, on its own and as every route
// with an ID in its path meets it, the two body rules and the refusal.
#include "routes/RequestHelpers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::expectAnswer;

// A request whose matches come from the route pattern, as the library sets them.
httplib::Request matched(const std::string& path, const std::string& pattern) {
  httplib::Request req;
  req.path = path;
  std::regex_match(req.path, req.matches, std::regex(pattern));
  return req;
}

TEST(PathId, ReadsTheFirstCapture) {
  EXPECT_EQ(pathId(matched("/case/12", R"(/case/(\d+))")), 12);
  EXPECT_EQ(pathId(matched("/case/007/files", R"(/case/(\d+)/files)")), 7);
}

TEST(PathId, FailsWithTheSystemsTexts) {
  try {
    pathId(matched("/case/12345678901", R"(/case/(\d+))"));
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi argument out of range");
  }
  try {
    pathId(matched("/health", "/health"));
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stoi argument");
  }
}

class PathIds : public testing::BridgeFixture {};

// Every route with an ID in its path: an ID beyond 32 bits reaches the
// exception mapping before any host call, and a capture that is not digits
// matches no route at all. The workstation knows none of these IDs.
TEST_F(PathIds, AreReadBeforeAnyHostCallOnEveryRoute) {
  startBridge(json::parse(R"({"cases": [{"id": 12}], "patients": [{"id": 7}]})"));
  const std::string outOfRange = R"({"error":"stoi argument out of range"})";
  const struct {
    const char* method;
    std::string path;
    int status;
    std::string body;
    std::vector<std::string> calls;
  } rows[] = {
      {"GET", "/case/12345678901", 500, outOfRange, {}},
      {"GET", "/case/2147483648", 500, outOfRange, {}},
      {"GET", "/case/12345678901/form", 500, outOfRange, {}},
      {"GET", "/case/12345678901/bridges", 500, outOfRange, {}},
      {"GET", "/case/12345678901/files", 500, outOfRange, {}},
      {"GET", "/case/2147483648/files", 500, outOfRange, {}},
      {"GET", "/case/4294967296/files", 500, outOfRange, {}},
      {"GET", "/patient/12345678901", 500, outOfRange, {}},
      {"GET", "/patient/99999999999999999999", 500, outOfRange, {}},
      {"GET", "/patient/" + std::string(40, '9'), 500, outOfRange, {}},
      {"POST", "/case/9223372036854775808/export-scans", 500, outOfRange, {}},
      {"POST", "/case/18446744073709551616/download", 500, outOfRange, {}},
      {"GET",
       "/case/2147483647/bridges",
       502,
       R"({"error":"getBridges failed","meditErrorCode":1})",
       {"getBridges [2147483647]"}},
      {"GET", "/case/abc", 404, "", {}},
      {"GET", "/case/", 404, "", {}},
      {"GET", "/case/12/", 404, "", {}},
      {"GET", "/case/12/other", 404, "", {}},
      {"GET", "/case/-1", 404, "", {}},
      {"GET", "/case/1a", 404, "", {}},
      {"GET", "/case/+1", 404, "", {}},
      {"GET", "/case/abc/form", 404, "", {}},
      {"GET", "/case//form", 404, "", {}},
      {"GET", "/case/x/bridges", 404, "", {}},
      {"GET", "/case//bridges", 404, "", {}},
      {"GET", "/case/abc/files", 404, "", {}},
      {"GET", "/case//files", 404, "", {}},
      {"GET", "/case/5/files/", 404, "", {}},
      {"GET", "/case/-5/files", 404, "", {}},
      {"GET", "/case/5/Files", 404, "", {}},
      {"GET", "/patient/", 404, "", {}},
      {"GET", "/patient/x", 404, "", {}},
      {"GET", "/patient/-7", 404, "", {}},
      {"GET", "/patient/7/", 404, "", {}},
      {"GET", "/cases/", 404, "", {}},
      {"GET", "/medit/info/", 404, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    clearCallLog();
    const Answer answer = std::string(row.method) == "GET" ? get(row.path) : post(row.path, "{}");
    if (row.status == 404) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.body, "");
    } else {
      expectAnswer(answer, row.status, row.body);
    }
    EXPECT_EQ(hostCalls(), row.calls);
  }
}

// The export takes any JSON document and refuses the empty body; the download
// takes the empty body as {} and refuses anything but an object.
TEST(RequestBodies, FollowTheirTwoRules) {
  const struct {
    const char* text;
    std::optional<json> jsonBody;
    std::optional<json> objectBodyOrEmpty;
  } rows[] = {
      {"", std::nullopt, json::object()},
      {"{}", json::object(), json::object()},
      {R"( {"dir":"x"} )", json{{"dir", "x"}}, json{{"dir", "x"}}},
      {"[]", json::array(), std::nullopt},
      {"5", json(5), std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {R"({"a":1,})", std::nullopt, std::nullopt},
      {R"({"a":1} /* note */)", std::nullopt, std::nullopt},
      {R"({"a":1}{})", std::nullopt, std::nullopt},
      {"{\"a\":\"\xc3\x28\"}", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseJsonBody(row.text), row.jsonBody);
    EXPECT_EQ(parseObjectBodyOrEmpty(row.text), row.objectBodyOrEmpty);
  }
}

TEST(RefuseRequest, AnswersWithoutAHostCode) {
  httplib::Response res;
  refuseRequest(res, 422, "requested scan files are not ready for export");
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body, R"({"error":"requested scan files are not ready for export"})");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

}  // namespace
}  // namespace quorvel
