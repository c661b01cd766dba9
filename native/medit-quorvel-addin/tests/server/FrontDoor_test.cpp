/*
 * Tests for the checks a request passes and for the fixed answers the server gives. Requests and
 * responses are httplib objects filled in memory, so no socket is opened and each function is seen
 * on its own. The checks return a bool, while the answer functions write status, body and
 * Content-Type into the response they are given. addBridgeProof is different: it adds to an answer
 * that is already written, so its test fills in an answer first. Bodies are compared as exact
 * text, so even a change of spacing in the JSON fails here.
 */
#include "server/FrontDoor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Scheme word, single blank and token have to match as one exact text. The rows change one thing
// at a time, such as the case, a blank more or a character less, so that a looser comparison is
// caught by the row it lets through.
TEST(HasBearerToken, AcceptsOnlyTheExactHeader) {
  const std::string token = "s3cret-token-value";
  const struct {
    const char* header;  // nullptr: no Authorization header
    bool accepted;
  } cases[] = {
      {"Bearer s3cret-token-value", true},
      {nullptr, false},
      {"", false},
      {"bearer s3cret-token-value", false},
      {"BEARER s3cret-token-value", false},
      {"Bearer  s3cret-token-value", false},
      {"Bearer s3cret-token-value ", false},
      {" Bearer s3cret-token-value", false},
      {"Bearer s3cret-token-valuE", false},
      {"Bearer s3cret-token-valu", false},
      {"Bearer s3cret-token-valuex", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Basic s3cret-token-value", false},
      {"Bearer%20s3cret-token-value", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "(none)");
    httplib::Request req;
    // A null header is left out altogether, which is another case than the row with an empty
    // value.
    if (c.header) req.set_header("Authorization", c.header);
    EXPECT_EQ(hasBearerToken(req, token), c.accepted);
  }
}

TEST(HasBearerToken, MatchesTheHeaderNameWithoutRegardToCase) {
  httplib::Request req;
  req.set_header("authorization", "Bearer abcdefgh");
  EXPECT_TRUE(hasBearerToken(req, "abcdefgh"));
}

TEST(HasLoopbackHost, AcceptsOnlyLoopbackNamesWithOrWithoutAPort) {
  const struct {
    std::vector<const char*> hosts;  // the request's Host headers, in order
    bool accepted;
  } cases[] = {
      {{}, true},
      {{"127.0.0.1"}, true},
      {{"127.0.0.1:38420"}, true},
      {{"127.0.0.1:"}, true},
      {{"localhost"}, true},
      {{"localhost:38420"}, true},
      {{"LocalHost:8080"}, true},
      {{"LOCALHOST"}, true},
      {{"[::1]"}, true},
      {{"[::1]:38420"}, true},
      {{"127.0.0.1", "localhost:1"}, true},
      // Rebound names and everything that is not one of the three names.
      {{"evil.example"}, false},
      {{"evil.example:38420"}, false},
      {{"127.0.0.1.evil.example"}, false},
      {{"localhost.evil.example"}, false},
      {{"localhost."}, false},
      {{"127.0.0.2"}, false},
      {{"127.1"}, false},
      {{"2130706433"}, false},
      {{"0.0.0.0"}, false},
      {{"[::ffff:127.0.0.1]"}, false},
      {{"[0:0:0:0:0:0:0:1]"}, false},
      {{"::1"}, false},
      {{"[::1"}, false},
      {{"[::1]x"}, false},
      {{"[::1]:port"}, false},
      {{"localhost:80a"}, false},
      {{"localhost:38420:1"}, false},
      {{"localhost "}, false},
      {{" localhost"}, false},
      {{""}, false},
      {{"localhost", "evil.example"}, false},
      {{"evil.example", "localhost"}, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The brackets make a blank before or after a host visible in the failure message.
    for (const char* host : c.hosts) trace += std::string("[") + host + "] ";
    SCOPED_TRACE(c.hosts.empty() ? "(no Host)" : trace);
    httplib::Request req;
    // Headers is a multimap, so a repeated Host stays as an entry of its own instead of replacing
    // the one before.
    for (const char* host : c.hosts) req.headers.emplace("Host", host);
    EXPECT_EQ(hasLoopbackHost(req), c.accepted);
  }
}

TEST(HasLoopbackHost, MatchesTheHeaderNameWithoutRegardToCase) {
  httplib::Request req;
  // The host has to be a refused one. A request without Host is accepted, so with "localhost" the
  // test would pass even if the lower-case header were overlooked.
  req.headers.emplace("host", "evil.example");
  EXPECT_FALSE(hasLoopbackHost(req));
}

TEST(AnswerForbiddenHost, WritesTheFixedBody) {
  httplib::Response res;
  answerForbiddenHost(res);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, R"({"error":"forbidden host"})");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

TEST(AnswerUnauthorized, WritesTheFixedBody) {
  httplib::Response res;
  answerUnauthorized(res);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

// The pointer keeps the exception alive after the catch block ends, so a table row can hold one of
// any type, even an int. An action that does not throw gives a null pointer.
std::exception_ptr thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// An exception that is not a std::exception has no message to pass on and gets the general text.
// Quotes and line breaks in a message come out escaped, and the byte 0xFF, which is never valid in
// UTF-8, becomes the replacement character EF BF BD.
TEST(AnswerEscapedException, MapsEveryExceptionToJson500) {
  const struct {
    const char* name;
    std::exception_ptr exception;
    const char* body;
  } cases[] = {
      {"runtime_error", thrown([] { throw std::runtime_error("x"); }), R"({"error":"x"})"},
      {"out_of_range", thrown([] { throw std::out_of_range("stoi argument out of range"); }),
       R"({"error":"stoi argument out of range"})"},
      {"int", thrown([] { throw 42; }), R"({"error":"internal error"})"},
      {"quotes", thrown([] { throw std::runtime_error("say \"hi\"\n"); }),
       R"({"error":"say \"hi\"\n"})"},
      {"invalid utf-8", thrown([] { throw std::runtime_error("bad \xff byte"); }),
       "{\"error\":\"bad \xef\xbf\xbd byte\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Response res;
    // The response starts half written, as a handler may leave it when it throws. Status and body
    // must be overwritten, and the count of one Content-Type below shows that the old header is
    // replaced and not joined by a second.
    res.status = 202;
    res.set_content("partial", "text/plain");
    answerEscapedException(res, c.exception);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  }
}

TEST(AnswerHealth, WritesTheServiceIdentity) {
  httplib::Response res;
  answerHealth(res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"ok":true,"service":"medit-quorvel-addin"})");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

TEST(IsValidChallenge, Takes22To128UrlSafeCharacters) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Twice the 64 characters makes 128, the upper limit, and uses each allowed character, so one
  // text tests both the length and the alphabet.
  const std::string longest = alphabet + alphabet;
  const struct {
    std::string challenge;
    bool valid;
  } cases[] = {
      {"", false},
      {std::string(21, 'a'), false},
      {std::string(22, 'a'), true},
      {longest, true},
      {longest + "a", false},
      {std::string(21, 'a') + "+", false},
      {std::string(21, 'a') + "/", false},
      {std::string(22, 'a') + "=", false},
      {std::string(11, 'a') + " " + std::string(11, 'a'), false},
  };
  // The rows with a forbidden character have an allowed length, for example 21 letters and a "+"
  // make 22, so only the character can be the reason for the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    EXPECT_EQ(isValidChallenge(c.challenge), c.valid);
  }
}

// The proof goes onto the answer as it stands: status, body and every other
// header stay; the challenge header's name is matched without regard to case.
TEST(AddBridgeProof, AddsOnlyTheProofHeaderForOneValidChallenge) {
  const std::string challenge = "q2Gx7Vd-Lk_9sT0aWmZ3nB8yRcE4fHjU1oP6iQeXtNs";
  // The repeated row sends the same valid challenge twice and still gets no proof, so it is the
  // repetition itself that rules it out.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool proved;
  } cases[] = {
      {"one challenge", {{"Quorvel-Challenge", challenge}}, true},
      {"lower-case name", {{"quorvel-challenge", challenge}}, true},
      {"repeated", {{"Quorvel-Challenge", challenge}, {"Quorvel-Challenge", challenge}}, false},
      {"repeated, one invalid",
       {{"Quorvel-Challenge", challenge}, {"Quorvel-Challenge", "x"}},
       false},
      {"invalid", {{"Quorvel-Challenge", challenge + "!"}}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Request req;
    for (const auto& [name, value] : c.headers) req.headers.emplace(name, value);
    httplib::Response res;
    answerUnauthorized(res);
    // The copy is taken before the proof is added. Without Quorvel-Proof the headers must equal it
    // again, which for the rows without a proof means that nothing was added at all.
    const httplib::Headers before = res.headers;
    addBridgeProof(req, res, "blackbox-token-4711");
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.body, R"({"error":"unauthorized"})");
    httplib::Headers others = res.headers;
    others.erase("Quorvel-Proof");
    EXPECT_EQ(others, before);
    // The same token and challenge as the black-box table's, whose value was
    // computed apart from the bridge.
    EXPECT_EQ(res.get_header_value("Quorvel-Proof"),
              c.proved ? "TxZnWHRtzZb877sITprjyVFFWHApqDljdz3Dv2gy1bs" : "");
  }
}

}  // namespace
}  // namespace quorvel
