/*
 * Pins the JSON answers written into an httplib response. sendJson serialises a value and sets
 * status, body and content type; sendError does the same for an error object; parseSdkJson turns
 * text into a value that can be passed to sendJson. Text that does not parse is kept under "raw",
 * so the last test follows bad bytes from parsing to the failing write.
 */
#include "server/JsonResponse.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using nlohmann::json;

TEST(SendJson, WritesCompactSortedUtf8WithJsonContentType) {
  httplib::Response res;
  // The keys are added b first to show the sorting: nlohmann::json keeps an object's keys in
  // order, so a is written first.
  json body = json::object();
  body["b"] = 1;
  body["a"] = {{"name", "김민준"}, {"list", {1, 2}}};
  sendJson(res, body, 201);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"a\":{\"list\":[1,2],\"name\":\"김민준\"},\"b\":1}");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

// An answer replaces what was set before: one body, one content type.
TEST(SendJson, ReplacesAnEarlierBodyAndContentType) {
  httplib::Response res;
  res.set_content("earlier", "text/plain");
  sendJson(res, json::array({1}), 200);
  EXPECT_EQ(res.body, "[1]");
  EXPECT_EQ(res.headers.count("Content-Type"), 1u);
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

TEST(SendJson, ThrowsOnInvalidUtf8) {
  httplib::Response res;
  EXPECT_THROW(sendJson(res, json{{"raw", "\xff\xfe"}}, 200), json::type_error);
}

TEST(SendError, AddsTheHostCodeOnlyWhenNotZero) {
  const struct {
    medit::MeditErrorCode code;
    const char* expected;
  } cases[] = {
      {medit::MEDIT_SUCCESS, R"({"error":"case not found"})"},
      {static_cast<medit::MeditErrorCode>(5), R"({"error":"case not found","meditErrorCode":5})"},
      {static_cast<medit::MeditErrorCode>(-7), R"({"error":"case not found","meditErrorCode":-7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    httplib::Response res;
    sendError(res, 404, "case not found", c.code);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, c.expected);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  }
}

// Parsing is all or nothing: a trailing comma, a comment or a second value after a whole one puts
// the entire text under raw, and so does empty text.
TEST(ParseSdkJson, EmbedsJsonOrWrapsTheRawText) {
  const struct {
    std::string text;
    json expected;
  } cases[] = {
      {R"({"CaseName":"Crown 11"})", json{{"CaseName", "Crown 11"}}},
      {"42", json(42)},
      {" null ", json(nullptr)},
      {"\"text\"", json("text")},
      {"[1,2]", json::array({1, 2})},
      {"", json{{"raw", ""}}},
      {"[1,2,]", json{{"raw", "[1,2,]"}}},
      {"{\"a\":1} // note", json{{"raw", "{\"a\":1} // note"}}},
      {"{\"a\":1} {\"b\":2}", json{{"raw", "{\"a\":1} {\"b\":2}"}}},
      {"not json", json{{"raw", "not json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSdkJson(c.text), c.expected);
  }
}

TEST(ParseSdkJson, WrapsInvalidUtf8SoThatWritingItFails) {
  // 0xc3 opens a two-byte character, but 0x28, an opening parenthesis, cannot continue it.
  const std::string text = "{\"name\":\"\xc3\x28\"}";
  const json value = parseSdkJson(text);
  // ASSERT, because operator[] on a const json must not be given a missing key.
  ASSERT_TRUE(value.contains("raw"));
  EXPECT_EQ(value["raw"].get<std::string>(), text);
  httplib::Response res;
  EXPECT_THROW(sendJson(res, value, 200), json::type_error);
}

}  // namespace
}  // namespace quorvel
