// The path bound through a running bridge: a path of at most kRoutePathLimit
// bytes is routed as before, a longer one gets exactly the answer of a path
// that matches no route, and the host is asked nothing.
#include "server/RoutePathBound.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/BridgeFixture.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::Answer;

class RoutePathBound : public testing::BridgeFixture {};

// "/case/", zeros, then `id` and `tail`: `length` bytes in all.
std::string paddedCasePath(std::size_t length, const std::string& id, const std::string& tail) {
  const std::string head = "/case/";
  return head + std::string(length - head.size() - id.size() - tail.size(), '0') + id + tail;
}

TEST_F(RoutePathBound, PathsBeyondTheBoundGetTheAnswerOfAnUnmatchedPath) {
  startBridge(json::parse(R"({"cases": [{"id": 12, "info": {"CaseName": "crown"}}]})"));
  const Answer unmatched = get("/no/such/route");
  ASSERT_EQ(unmatched.status, 404);

  const struct {
    std::string path;
    bool routed;
  } cases[] = {
      {paddedCasePath(kRoutePathLimit, "12", ""), true},
      {paddedCasePath(kRoutePathLimit + 1, "12", ""), false},
      {paddedCasePath(kRoutePathLimit, "12", "/bridges"), true},
      {paddedCasePath(kRoutePathLimit + 1, "12", "/bridges"), false},
      {paddedCasePath(4000, "12", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    clearCallLog();
    const Answer answer = get(c.path);
    if (c.routed) {
      EXPECT_EQ(answer.status, 200);
      EXPECT_FALSE(callLog().empty());
      continue;
    }
    EXPECT_EQ(answer.status, unmatched.status);
    EXPECT_EQ(answer.body, unmatched.body);
    EXPECT_EQ(answer.contentType, unmatched.contentType);
    EXPECT_EQ(answer.contentLength, unmatched.contentLength);
    EXPECT_TRUE(callLog().empty());
  }
  // A POST route alike, before its body is looked at.
  clearCallLog();
  const Answer post = this->post(paddedCasePath(kRoutePathLimit + 1, "12", "/download"), "{}");
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, "");
  EXPECT_TRUE(callLog().empty());
}

}  // namespace
}  // namespace quorvel
