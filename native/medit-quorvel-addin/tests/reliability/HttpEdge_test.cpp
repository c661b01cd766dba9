// The bridge's HTTP edge against what a hostile local program or a strict
// HTTP/1.1 client sends over a raw socket: each row says what is sent, the
// statuses that come back in order, and whether the connection is still
// usable afterwards (a pipelined /health answered on it) or closed; after each
// row a fresh client is still served. Each row is sent whole, a byte at a
// time and in random pieces, with the same outcome. No row needs the token
// to do harm.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimControl.h"
#include "addin/BuildSettings.h"
#include "reliability/RawHttp.h"
#include "server/AnswerFinish.h"
#include "server/FrontDoor.h"
#include "server/HttpServer.h"
#include "server/connections/AnswerCoding.h"
#include "support/RandomPieces.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RawConnection;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "http-edge-token";
const std::string kAuth = std::string("Authorization: Bearer ") + kToken + "\r\n";
const std::string kHost = "Host: 127.0.0.1\r\n";

std::string health() { return "GET /health HTTP/1.1\r\n" + kHost + kAuth + "\r\n"; }

std::string headerLines(std::size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "X-Filler: " + std::string(100, 'f') + "\r\n";
  return lines;
}

struct EdgeRow {
  const char* what;
  std::string bytes;
  std::vector<int> statuses;  // the answers, in order
  bool usable;                // a /health sent after the bytes is answered on it
};

class HttpEdge : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.start();
    port_ = server_.boundPort();
  }

  // Receives `count` answers and returns their statuses (0 for no answer).
  static std::vector<int> statuses(RawConnection& connection, std::size_t count,
                                   milliseconds deadline) {
    std::vector<int> got;
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<std::string> answer = connection.receiveOneAnswer(deadline);
      const std::optional<testing::RawAnswer> parsed =
          answer ? testing::parseAnswer(*answer) : std::nullopt;
      got.push_back(parsed ? parsed->status : 0);
      if (!parsed) break;
    }
    return got;
  }

  // Sends `bytes` in pieces ending at `ends`, each as a segment of its own,
  // now and then after a pause; stops when the bridge has closed.
  static void sendInPieces(RawConnection& connection, const std::string& bytes,
                           const std::vector<std::size_t>& ends, std::mt19937& random) {
    connection.sendEachAtOnce();
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      if (!connection.send(bytes.substr(begin, end - begin))) return;
      begin = end;
      if (random() % 16 == 0) std::this_thread::sleep_for(milliseconds(1));
    }
  }

  void expectRow(const EdgeRow& row) {
    SCOPED_TRACE(row.what);
    std::mt19937 random = testing::piecesFor(row.what);
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> feeds = {
        {"whole", {row.bytes.size()}},
        {"byte by byte", testing::evenPieces(row.bytes.size(), 1)},
        {"in random pieces (" + testing::seedNote() + ")",
         testing::randomPieces(row.bytes.size(), random, 4096)},
    };
    for (const auto& [how, ends] : feeds) {
      SCOPED_TRACE(how);
      RawConnection connection(port_);
      sendInPieces(connection, row.bytes, ends, random);
      if (row.usable) connection.send(health());
      std::vector<int> expected = row.statuses;
      if (row.usable) expected.push_back(200);
      EXPECT_EQ(statuses(connection, expected.size(), seconds(3)), expected);
      if (!row.usable) {
        // Closed after the last answer, with nothing more sent.
        EXPECT_EQ(connection.receiveUntilClosed(seconds(4)), std::optional<std::string>(""));
      }
    }
    expectFreshClientServed();
  }

  void expectFreshClientServed() {
    RawConnection fresh(port_);
    ASSERT_TRUE(fresh.send(testing::getRequest("/health", std::string("Bearer ") + kToken)));
    EXPECT_EQ(statuses(fresh, 1, seconds(3)), std::vector<int>{200}) << "a fresh client";
  }

  HttpServer server_{0, kToken};
  int port_ = 0;
};

TEST_F(HttpEdge, EachRequestIsFramedOnceAndWhatCannotBeFramedClosesTheConnection) {
  const std::string get = "GET /health HTTP/1.1\r\n" + kHost + kAuth;
  const std::string noToken = "POST /health HTTP/1.1\r\n" + kHost;
  const EdgeRow rows[] = {
      {"header lines beyond the head limit", get + headerLines(40 * 1024), {431}, false},
      {"a field of 20 KiB",
       get + "X-Big: " + std::string(20 * 1024, 'b') + "\r\n\r\n",
       {400},
       false},
      {"garbage", "hello bridge\r\n\r\n", {400}, false},
      {"binary bytes",
       std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n", 13),
       {400},
       false},
      {"a request line without a version", "GET /health\r\n\r\n", {400}, false},
      {"a request line of 8,200 bytes", "GET /" + std::string(8200, 'a'), {414}, false},
      {"a body over the limit, with the token",
       "POST /health HTTP/1.1\r\n" + kHost + kAuth + "Content-Length: 9000000\r\n\r\n",
       {413},
       false},
      {"a body over the limit, without the token",
       noToken + "Content-Length: 9000000\r\n\r\n",
       {401},
       false},
      {"two different lengths over the limit",
       get + "Content-Length: 90000000\r\nContent-Length: 90000001\r\n\r\n",
       {400},
       false},
      {"a gzip body",
       get + "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00",
       {415},
       false},
      {"a transfer coding other than chunked",
       get + "Transfer-Encoding: gzip\r\n\r\n",
       {501},
       false},
      {"two different Content-Length values",
       get + "Content-Length: 2\r\nContent-Length: 20\r\n\r\n{}" + health(),
       {400},
       false},
      {"Content-Length with chunked: chunked used, then close",
       get + "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       {200},
       false},
      {"a refused request's body is no request: refused at its head, then closed",
       noToken + "Content-Length: " + std::to_string(health().size()) + "\r\n\r\n" + health(),
       {401},
       false},
      {"a refused request without a body ends with its head: the connection goes on",
       "GET /health HTTP/1.1\r\n" + kHost + std::string(kChallengeHeader) + ": " +
           std::string(22, 'c') + "\r\n\r\n",
       {401},
       true},
      {"a refused HTTP/1.0 request without keep-alive closes",
       "GET /health HTTP/1.0\r\n" + kHost + "\r\n",
       {401},
       false},
      {"a request from a foreign Host without a body: the connection goes on",
       "GET /health HTTP/1.1\r\nHost: evil.example\r\n" + kAuth + "\r\n",
       {403},
       true},
      {"a GET's body is no request",
       get + "Content-Length: " + std::to_string(health().size()) + "\r\n\r\n" + health(),
       {200},
       true},
      {"a chunked body with trailer fields",
       get + "Transfer-Encoding: chunked\r\n\r\n2;x=y\r\n{}\r\n0\r\nX-Sum: 1\r\n\r\n",
       {200},
       true},
      {"an empty line after a body", get + "Content-Length: 2\r\n\r\n{}\r\n", {200}, true},
      {"the same Content-Length twice",
       get + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       {200},
       true},
  };
  for (const EdgeRow& row : rows) expectRow(row);
}

TEST_F(HttpEdge, TheLibraryReadsOnlyTheFieldsTheBridgeCheckedAsTheyWereReceived) {
  // A token holding what the library would decode: it matches only itself.
  const std::string token = "edge%41%0D%0A%u0041-token";
  HttpServer bridge(0, token);
  bridge.start();
  const int port = bridge.boundPort();
  const std::string health = "GET /health HTTP/1.1\r\n";
  const std::string healthBody = R"({"ok":true,"service":"medit-quorvel-addin"})";
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  struct Row {
    const char* what;
    std::string bytes;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"the token with its '%' as received", health + kHost + auth + "\r\n", 200, healthBody},
      {"the token as the library would decode it",
       health + kHost + "Authorization: Bearer edgeA\r\n\r\n", 401, R"({"error":"unauthorized"})"},
      {"the token percent-encoded",
       health + kHost + "Authorization: Bearer %65dge%2541%250D%250A%25u0041-token\r\n\r\n", 401,
       R"({"error":"unauthorized"})"},
      {"a percent-encoded loopback Host", health + "Host: %31%32%37.0.0.1\r\n" + auth + "\r\n", 403,
       R"({"error":"forbidden host"})"},
      {"a range of the answer: the whole answer",
       health + kHost + auth + "Range: bytes=0-4\r\n\r\n", 200, healthBody},
      {"1,000 overlapping ranges: the whole answer",
       health + kHost + auth + "Range: bytes=0-" +
           [] {
             std::string ranges;
             for (int i = 0; i < 1000; ++i) ranges += ",0-";
             return ranges;
           }() +
           "\r\n\r\n",
       200, healthBody},
      {"an unknown range unit", health + kHost + auth + "Range: items=0-1\r\n\r\n", 200,
       healthBody},
      {"2,000 digits of a range, without the token",
       health + kHost + "Range: bytes=" + std::string(2000, '7') + "\r\n\r\n", 401,
       R"({"error":"unauthorized"})"},
      {"an invalid range, without the token", health + kHost + "Range: bytes=9-1\r\n\r\n", 401,
       R"({"error":"unauthorized"})"},
      {"a range with If-Range", health + kHost + auth + "Range: bytes=1-2\r\nIf-Range: x\r\n\r\n",
       200, healthBody},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawConnection connection(port);
    connection.send(row.bytes);
    const std::optional<std::string> answer = connection.receiveOneAnswer(seconds(3));
    ASSERT_TRUE(answer.has_value());
    const std::optional<testing::RawAnswer> parsed = testing::parseAnswer(*answer);
    ASSERT_TRUE(parsed.has_value()) << *answer;
    EXPECT_EQ(parsed->status, row.status);
    EXPECT_EQ(parsed->body, row.body);
    EXPECT_EQ(parsed->head.find("Content-Range"), std::string::npos);
    // The connection is still usable when the answer kept it.
    if (row.status == 200) {
      connection.send(health + kHost + auth + "\r\n");
      const std::optional<std::string> next = connection.receiveOneAnswer(seconds(3));
      EXPECT_TRUE(next && testing::parseAnswer(*next) &&
                  testing::parseAnswer(*next)->status == 200);
    }
  }
}

// The value of a header of an answer's head, as the library writes its name;
// nothing when the answer has none.
std::optional<std::string> headerValue(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// A body in a content coding, decoded by the library's own decompressors;
// nothing when it does not decode.
std::optional<std::string> decoded(const std::string& body,
                                   [[maybe_unused]] const std::string& coding) {
  std::unique_ptr<httplib::detail::decompressor> decompressor;
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
  if (coding == "gzip") decompressor = std::make_unique<httplib::detail::gzip_decompressor>();
#endif
#ifdef CPPHTTPLIB_BROTLI_SUPPORT
  if (coding == "br") decompressor = std::make_unique<httplib::detail::brotli_decompressor>();
#endif
  if (!decompressor || !decompressor->is_valid()) return std::nullopt;
  std::string text;
  const bool done = decompressor->decompress(body.data(), body.size(),
                                             [&text](const char* data, std::size_t size) {
                                               text.append(data, size);
                                               return true;
                                             });
  if (!done) return std::nullopt;
  return text;
}

// A bridge over a workstation of 40 cases, whose listing is several KiB of
// JSON, and the raw answers to what is sent to it.
class HttpEdgeAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    nlohmann::json cases = nlohmann::json::array();
    for (int id = 1; id <= 40; ++id) {
      cases.push_back(
          {{"id", id}, {"info", {{"CaseName", "crown " + std::to_string(id) + " upper left"}}}});
    }
    medit_sim::loadWorkstation(nlohmann::json{{"cases", cases}}.dump(), storage_.path().string());
    server_.start();
  }

  testing::RawAnswer answer(const std::string& request) {
    RawConnection connection(server_.boundPort());
    connection.send(request);
    const std::optional<std::string> bytes = connection.receiveOneAnswer(seconds(5));
    const std::optional<testing::RawAnswer> parsed =
        bytes ? testing::parseAnswer(*bytes) : std::nullopt;
    return parsed.value_or(testing::RawAnswer{});
  }

  // The head of the answer to a HEAD request (which has no body).
  std::string headAnswer(const std::string& target, const std::string& fields) {
    RawConnection connection(server_.boundPort());
    connection.send("HEAD " + target + " HTTP/1.1\r\n" + kHost + kAuth + fields +
                    "Connection: close\r\n\r\n");
    return connection.receiveUntilClosed(seconds(5)).value_or("");
  }

  testing::TempDir storage_;
  HttpServer server_{0, kToken};
};

// The coding a row expects, where this build's library offers it (the
// Windows build offers none: every answer goes out as it is).
std::string offered(const std::string& coding) {
  const OfferedCodings library = libraryCodings();
  if (coding == "gzip" && library.gzip) return coding;
  if (coding == "br" && library.brotli) return coding;
  return "";
}

TEST_F(HttpEdgeAnswers, AreCodedAsTheClientAcceptsAndOnlyWhereThatHelps) {
  const std::string listing = "/cases?limit=40";
  const std::string plain =
      answer("GET " + listing + " HTTP/1.1\r\n" + kHost + kAuth + "\r\n").body;
  ASSERT_GT(plain.size(), 2 * kCompressFromSize);
  ASSERT_EQ(nlohmann::json::parse(plain)["cases"].size(), 40u);
  const struct {
    const char* what;
    std::string fields;
    std::string coding;  // the answer's Content-Encoding; "" for none
  } rows[] = {
      {"no Accept-Encoding", "", ""},
      {"gzip", "Accept-Encoding: gzip\r\n", "gzip"},
      {"gzip refused", "Accept-Encoding: gzip;q=0\r\n", ""},
      {"br refused, gzip accepted", "Accept-Encoding: br;q=0, gzip\r\n", "gzip"},
      {"a name holding gzip", "Accept-Encoding: pack200-gzip\r\n", ""},
      {"br", "Accept-Encoding: br\r\n", "br"},
      {"gzip before br at equal weights", "Accept-Encoding: br, gzip\r\n", "gzip"},
      {"the higher weight, in any case", "Accept-Encoding: GZIP;Q=0.5, Br;q=0.8\r\n", "br"},
      {"*", "Accept-Encoding: *\r\n", "gzip"},
      {"* refused", "Accept-Encoding: *;q=0\r\n", ""},
      {"identity refused and nothing else", "Accept-Encoding: identity;q=0\r\n", ""},
      {"identity preferred", "Accept-Encoding: identity, gzip;q=0.5\r\n", ""},
      {"repeated lines are one list", "Accept-Encoding: br;q=0\r\naccept-encoding: gzip\r\n",
       "gzip"},
      {"a coding refused on another line", "Accept-Encoding: gzip\r\nAccept-Encoding: gzip;q=0\r\n",
       ""},
      {"a malformed weight", "Accept-Encoding: gzip;q=1.5\r\n", ""},
      {"a malformed element beside a good one", "Accept-Encoding: br;q=x, gzip\r\n", "gzip"},
      {"an empty Accept-Encoding", "Accept-Encoding:\r\n", ""},
      {"the bridge's own coding field, sent by the peer", "Quorvel-Answer-Coding: gzip\r\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const testing::RawAnswer got =
        answer("GET " + listing + " HTTP/1.1\r\n" + kHost + kAuth + row.fields + "\r\n");
    EXPECT_EQ(got.status, 200);
    const std::string coding = offered(row.coding);
    EXPECT_EQ(headerValue(got.head, "Content-Encoding").value_or(""), coding);
    EXPECT_EQ(headerValue(got.head, "Accept-Ranges"), std::nullopt);
    EXPECT_EQ(coding.empty() ? std::optional<std::string>(got.body) : decoded(got.body, coding),
              plain);
    if (!coding.empty()) {
      EXPECT_LT(got.body.size(), plain.size());
    }
    // HEAD tells the same coding and length as GET.
    const std::string head = headAnswer(listing, row.fields);
    EXPECT_EQ(headerValue(head, "Content-Encoding").value_or(""), coding);
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(got.body.size()));
    EXPECT_EQ(headerValue(head, "Accept-Ranges"), std::nullopt);
  }
}

TEST_F(HttpEdgeAnswers, SmallAnswersGoOutAsTheyAre) {
  const std::string healthBody = R"({"ok":true,"service":"medit-quorvel-addin"})";
  const struct {
    const char* what;
    std::string request;
    int status;
    std::string body;
  } rows[] = {
      {"health", "GET /health HTTP/1.1\r\n" + kHost + kAuth, 200, healthBody},
      {"a case", "GET /case/3 HTTP/1.1\r\n" + kHost + kAuth, 200,
       R"({"CaseName":"crown 3 upper left"})"},
      {"no token", "GET /cases HTTP/1.1\r\n" + kHost, 401, R"({"error":"unauthorized"})"},
      {"an unknown path", "GET /nothing HTTP/1.1\r\n" + kHost + kAuth, 404, ""},
  };
  for (const auto& row : rows) {
    for (const std::string accept : {"gzip", "br", "*"}) {
      SCOPED_TRACE(std::string(row.what) + ", Accept-Encoding: " + accept);
      const testing::RawAnswer got =
          answer(row.request + "Accept-Encoding: " + accept + "\r\n\r\n");
      EXPECT_EQ(got.status, row.status);
      EXPECT_EQ(got.body, row.body);
      EXPECT_EQ(headerValue(got.head, "Content-Encoding"), std::nullopt);
      EXPECT_EQ(headerValue(got.head, "Accept-Ranges"), std::nullopt);
    }
  }
  const std::string head = headAnswer("/health", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
  EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(healthBody.size()));
  EXPECT_EQ(headerValue(head, "Accept-Ranges"), std::nullopt);
}

TEST_F(HttpEdgeAnswers, AQuestionMarkInsideTheQueryReachesTheRouteAsSent) {
  const struct {
    const char* what;
    std::string target;
    int status;
    std::size_t cases;  // the listing's length, for a 200
  } rows[] = {
      {"a '?' in an unknown parameter's value", "/cases?limit=1&next=/x?y", 200, 1},
      {"several, and percent-encoded ones", "/cases?next=??%3F&limit=2&after=a?b", 200, 2},
      {"a '?' right after the first: a parameter named \"?limit\"", "/cases??limit=3", 200, 40},
      {"a '?' in the limit's value: the route's own refusal", "/cases?limit=x?1", 400, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const testing::RawAnswer got =
        answer("GET " + row.target + " HTTP/1.1\r\n" + kHost + kAuth + "\r\n");
    EXPECT_EQ(got.status, row.status) << got.body;
    if (row.status != 200) continue;
    const nlohmann::json body = nlohmann::json::parse(got.body);
    EXPECT_EQ(body["cases"].size(), row.cases);
  }
}

TEST_F(HttpEdge, TheProofIsMadeFromTheChallengeAsReceived) {
  const std::string valid(22, 'A');
  const struct {
    const char* what;
    std::string challenge;
    bool proof;
  } rows[] = {
      {"a valid challenge", valid, true},
      // Decoded, it would be a valid challenge of 22 'A's.
      {"a percent-encoded challenge",
       [] {
         std::string encoded;
         for (int i = 0; i < 22; ++i) encoded += "%41";
         return encoded;
       }(),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool withToken : {true, false}) {
      RawConnection connection(port_);
      connection.send("GET /health HTTP/1.1\r\n" + kHost + (withToken ? kAuth : "") +
                      "Quorvel-Challenge: " + row.challenge + "\r\n\r\n");
      const std::optional<std::string> answer = connection.receiveOneAnswer(seconds(3));
      ASSERT_TRUE(answer.has_value());
      const std::string expected = "Quorvel-Proof: " + bridgeProof(kToken, valid) + "\r\n";
      EXPECT_EQ(answer->find(expected) != std::string::npos, row.proof) << *answer;
      EXPECT_EQ(answer->find("Quorvel-Proof:") != std::string::npos, row.proof) << *answer;
    }
  }
}

TEST_F(HttpEdge, ConnectionOptionsAreReadInAnyCaseListedOrRepeated) {
  const std::string get = "GET /health HTTP/1.1\r\n" + kHost + kAuth;
  const EdgeRow rows[] = {
      {"Connection: close", get + "Connection: close\r\n\r\n" + health(), {200}, false},
      {"Connection: Close", get + "Connection: Close\r\n\r\n" + health(), {200}, false},
      {"Connection: CLOSE", get + "Connection: CLOSE\r\n\r\n" + health(), {200}, false},
      {"keep-alive, close", get + "Connection: keep-alive, close\r\n\r\n" + health(), {200}, false},
      {"close on a second line",
       get + "Connection: keep-alive\r\nConnection: Close\r\n\r\n" + health(),
       {200},
       false},
      {"keep-alive only", get + "Connection: Keep-Alive\r\n\r\n", {200}, true},
      {"HTTP/1.0", "GET /health HTTP/1.0\r\n" + kHost + kAuth + "\r\n" + health(), {200}, false},
      {"HTTP/1.0 keep-alive in lower case",
       "GET /health HTTP/1.0\r\n" + kHost + kAuth + "Connection: keep-alive\r\n\r\n",
       {200},
       true},
  };
  for (const EdgeRow& row : rows) expectRow(row);
}

TEST_F(HttpEdge, TheFrontDoorDecidesAsSoonAsTheHeadIsWhole) {
  const std::string post = "POST /case/12/download HTTP/1.1\r\n";
  const std::string challenge = std::string(24, 'c');
  const struct {
    const char* what;
    std::string head;
    std::string statusLine;
    bool proof;
  } rows[] = {
      {"1 MiB announced, no token", post + kHost + "Content-Length: 1048576\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"1 MiB announced, a foreign Host",
       post + "Host: rebind.example\r\n" + kAuth + "Content-Length: 1048576\r\n\r\n",
       "HTTP/1.1 403 Forbidden", false},
      {"a chunked body, no token", post + kHost + "Transfer-Encoding: chunked\r\n\r\n5\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"expecting 100-continue, no token",
       post + kHost + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", false},
      {"a valid challenge, no token",
       post + kHost + "Quorvel-Challenge: " + challenge + "\r\nContent-Length: 1048576\r\n\r\n",
       "HTTP/1.1 401 Unauthorized", true},
      {"over the body limit, expecting 100-continue, with the token",
       post + kHost + kAuth + "Expect: 100-continue\r\nContent-Length: 9000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large", false},
      {"a gzip body, with the token",
       post + kHost + kAuth + "Content-Encoding: gzip\r\nContent-Length: 100\r\n\r\n",
       "HTTP/1.1 415 Unsupported Media Type", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawConnection connection(port_);
    const Clock::time_point sent = Clock::now();
    connection.send(row.head);
    // Not one byte of the body is sent: the answer comes at once, then the close.
    const std::optional<std::string> answer = connection.receiveUntilClosed(seconds(4));
    EXPECT_LT(Clock::now() - sent, seconds(1));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->substr(0, row.statusLine.size()), row.statusLine) << *answer;
    EXPECT_EQ(answer->find("Quorvel-Proof: " + bridgeProof(kToken, challenge)) != std::string::npos,
              row.proof);
  }
  expectFreshClientServed();
}

// The front door's verdict on one head is that head's alone: the requests
// after an admitted one on the same connection are checked afresh.
TEST_F(HttpEdge, EachRequestOfAConnectionPassesTheFrontDoorOnItsOwn) {
  const std::string noToken = "GET /health HTTP/1.1\r\n" + kHost + "\r\n";
  const std::string wrongToken =
      "GET /health HTTP/1.1\r\n" + kHost + "Authorization: Bearer wrong-token-of-same\r\n\r\n";
  const std::string foreignHost =
      "GET /health HTTP/1.1\r\nHost: rebind.example\r\n" + kAuth + "\r\n";
  const EdgeRow rows[] = {
      {"admitted, then without the token, a wrong one, a foreign Host",
       health() + noToken + wrongToken + foreignHost,
       {200, 401, 401, 403},
       true},
      {"refused, then admitted, then refused",
       noToken + health() + foreignHost,
       {401, 200, 403},
       true},
  };
  for (const EdgeRow& row : rows) expectRow(row);
}

TEST_F(HttpEdge, ContinueIsSentOnlyToAnHttp11PeerThatMayGoOn) {
  const std::string head = "POST /health HTTP/1.1\r\n" + kHost + kAuth +
                           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n";
  {
    RawConnection connection(port_);
    connection.send(head);
    const std::optional<std::string> interim = connection.receiveOneAnswer(seconds(3));
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  {
    // HTTP/1.0 knows no interim answers: its body is simply waited for.
    RawConnection connection(port_);
    connection.send("POST /health HTTP/1.0\r\n" + kHost + kAuth +
                    "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    std::this_thread::sleep_for(milliseconds(300));
    connection.send("{}");
    const std::optional<std::string> answer = connection.receiveUntilClosed(seconds(3));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->substr(0, 12), "HTTP/1.1 404") << *answer;
  }
}

TEST_F(HttpEdge, RefusalsAreWrittenAsTheLibraryWritesItsOwn) {
  struct Refusal {
    std::string bytes;
    std::string statusLine;
  };
  const std::string get = "GET /health HTTP/1.1\r\n" + kHost + kAuth;
  const Refusal refusals[] = {
      {"junk\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /" + std::string(8200, 'a'), "HTTP/1.1 414 URI Too Long"},
      {get + headerLines(40 * 1024), "HTTP/1.1 431 Request Header Fields Too Large"},
      {get + "Content-Encoding: br\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 415 Unsupported Media Type"},
      {get + "Transfer-Encoding: compress\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      // Written by the library, after the front door: the same shape.
      {"POST /health HTTP/1.1\r\n" + kHost + kAuth + "Content-Length: 9000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Refusal& refusal : refusals) {
    RawConnection connection(port_);
    connection.send(refusal.bytes);
    EXPECT_EQ(connection.receiveUntilClosed(seconds(4)),
              std::optional<std::string>(refusal.statusLine +
                                         "\r\nConnection: close\r\nContent-Length: "
                                         "0\r\nQuorvel-Bridge-Version: " +
                                         kPackageVersion + "\r\n\r\n"));
  }
}

TEST_F(HttpEdge, APostWithoutLengthHasAnEmptyBodyAndIsAnsweredAtOnce) {
  RawConnection connection(port_);
  const Clock::time_point sent = Clock::now();
  connection.send("POST /health HTTP/1.1\r\n" + kHost + kAuth + "\r\n");
  const std::vector<int> got = statuses(connection, 1, seconds(10));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0], 0);
  // The read time-out it waited before is 5 s.
  EXPECT_LT(Clock::now() - sent, seconds(2));
  connection.send(health());
  EXPECT_EQ(statuses(connection, 1, seconds(3)), std::vector<int>{200});
}

TEST_F(HttpEdge, AHeadThatStoppedComingIsAnswered400AndClosed) {
  RawConnection connection(port_);
  connection.send("POST /health HTTP/1.1\r\n" + kHost);
  const Clock::time_point sent = Clock::now();
  EXPECT_EQ(statuses(connection, 1, seconds(15)), std::vector<int>{400});
  const auto waited = Clock::now() - sent;
  EXPECT_GT(waited, milliseconds(4500));
  EXPECT_LT(waited, seconds(10));
  // Whatever comes next on it is no request of its own.
  connection.send("Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(connection.receiveUntilClosed(seconds(4)), std::optional<std::string>(""));
  expectFreshClientServed();
}

TEST_F(HttpEdge, APeerThatExpectsContinueGetsItOnceAndThenItsAnswer) {
  RawConnection connection(port_);
  connection.send("POST /health HTTP/1.1\r\n" + kHost + kAuth +
                  "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  const std::optional<std::string> interim = connection.receiveOneAnswer(seconds(3));
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("{}" + health());
  const std::vector<int> got = statuses(connection, 2, seconds(3));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0], 0);
  EXPECT_NE(got[0], 100);
  EXPECT_EQ(got[1], 200);
}

TEST_F(HttpEdge, TheLastAnswerReachesAPeerWhoseFurtherBytesWereNotRead) {
  // Six pipelined requests: five answers, the fifth closes; the sixth is
  // never read, and must not reset the connection before the answers are.
  RawConnection pipelined(port_);
  std::string six;
  for (int i = 0; i < 6; ++i) six += health();
  pipelined.send(six);
  // A 401 whose body (40 KiB, never read by the library) is still coming.
  RawConnection refused(port_);
  refused.send("POST /health HTTP/1.1\r\n" + kHost + "Content-Length: 9000000\r\n\r\n" +
               std::string(40 * 1024, 'b'));
  std::this_thread::sleep_for(milliseconds(300));  // the bridge closes before we read
  EXPECT_EQ(statuses(pipelined, 5, seconds(3)), std::vector<int>(5, 200));
  EXPECT_EQ(statuses(refused, 1, seconds(3)), std::vector<int>{401});
}

TEST_F(HttpEdge, PeersTricklingLongLinesHoldNoWorker) {
  // 16 peers each trickle a head: a request line of 8,200 bytes (refused
  // at once), or one of 8,000 bytes and a header line, neither ending.
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (int i = 0; i < 16; ++i) {
    peers.push_back(std::make_unique<RawConnection>(port_));
    const std::string line = i % 2 == 0 ? "GET /" + std::string(8200, 'a')
                                        : "GET /" + std::string(7990, 'a') + " HTTP/1.1\r\nX: ";
    peers.back()->send(line);
  }
  for (int round = 0; round < 5; ++round) {
    for (auto& peer : peers) peer->send("y");
    const Clock::time_point begin = Clock::now();
    expectFreshClientServed();
    // Held workers would delay it by seconds; the bound holds on a loaded machine.
    EXPECT_LT(Clock::now() - begin, seconds(1));
    std::this_thread::sleep_for(milliseconds(100));
  }
  for (std::size_t i = 0; i < peers.size(); i += 2) {
    EXPECT_EQ(statuses(*peers[i], 1, seconds(3)), std::vector<int>{414});
  }
}

}  // namespace
}  // namespace quorvel
