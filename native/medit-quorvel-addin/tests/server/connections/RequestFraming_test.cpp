/*
 * Table tests for frameRequest, which looks at the bytes received so far and says whether to read
 * on, send a continue, hand over one request or refuse. The FramingCase tables go through
 * expectFraming, which compares only the fields that matter for the expected outcome. A ready
 * request comes out as canonical text with its body decoded, while consumed counts the raw bytes
 * it took from the buffer. The last two tests cover resuming a chunked body through ChunkProgress
 * and telling empty lines from a request begun.
 */
#include "server/connections/RequestFraming.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// What frameRequest says of some bytes: the outcome, the status of a
// refusal, and for a ready request its length in the buffer, its canonical
// text and whether its answer closes.
struct FramingCase {
  const char* what;
  std::string bytes;
  Framing outcome;
  int status = 0;
  // Raw bytes taken from the front of the buffer. This can differ from text.size(): skipped empty
  // lines and chunk framing count here but are absent from the text.
  std::size_t consumed = 0;
  std::string text = {};
  bool closeAfter = false;
};

// A ready request's length when it is all of the bytes.
constexpr std::size_t kAll = ~std::size_t{0};
constexpr Framing kMore = Framing::kNeedMore;
constexpr Framing kContinue = Framing::kAwaitContinue;
constexpr Framing kReady = Framing::kReady;
constexpr Framing kRefused = Framing::kRefused;

std::string sized(std::string prefix, std::size_t size, char fill) {
  prefix.resize(size, fill);
  return prefix;
}

// Header lines of `lineSize` bytes each, `count` of them.
std::string fieldLines(std::size_t count, std::size_t lineSize) {
  std::string lines;
  // The line end takes 2 of the lineSize bytes, so fieldLines(4, 8000) is 32000 bytes. A lineSize
  // under 9 would cut into the 7-byte prefix.
  for (std::size_t i = 0; i < count; ++i) lines += sized("X-Pad: ", lineSize - 2, 'p') + "\r\n";
  return lines;
}

// Each line is 2 bytes, so kHeadLimit / 2 + 1 of them pass kHeadLimit: skipped lines count toward
// the head limit too.
std::string emptyLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "\r\n";
  return lines;
}

void expectFraming(const FramingCase& c) {
  const FramedRequest framed = frameRequest(c.bytes);
  EXPECT_EQ(framed.outcome, c.outcome) << c.what;
  if (c.outcome == kRefused) {
    EXPECT_EQ(framed.status, c.status) << c.what;
  }
  if (c.outcome != kReady) return;
  EXPECT_EQ(framed.consumed, c.consumed == kAll ? c.bytes.size() : c.consumed) << c.what;
  EXPECT_EQ(framed.text, c.text) << c.what;
  EXPECT_EQ(framed.closeAfter, c.closeAfter) << c.what;
}

TEST(RequestFraming, HeadsAreWholeBeforeAWorkerSeesThem) {
  // 33 bytes: 22 for the request line, 9 for Host and 2 for the empty line. Behind two skipped
  // empty lines the case expects consumed 37 but the same 33-byte text.
  const std::string get = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string longTarget(8200, 'a');
  const FramingCase cases[] = {
      {"nothing yet", "", kMore},
      {"part of the request line", "GET /hea", kMore},
      {"request line only", "GET /health HTTP/1.1\r\n", kMore},
      {"part of a header", "GET /health HTTP/1.1\r\nHost: 127.0", kMore},
      {"headers without the empty line", "GET / HTTP/1.1\r\nHost: x\r\n", kMore},
      {"whole head", get, kReady, 0, get.size(), get},
      {"whole head, no headers", "GET / HTTP/1.0\r\n\r\n", kReady, 0, kAll,
       "GET / HTTP/1.0\r\n\r\n"},
      {"empty lines before the request are skipped", "\r\n\r\n" + get, kReady, 0, get.size() + 4,
       get},
      {"only empty lines", "\r\n\r\n", kMore},
      {"a pipelined request stays in the buffer", get + get, kReady, 0, get.size(), get},
      {"every Host header passes on", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kReady, 0,
       kAll, "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"an unknown method is framed: the library answers it", "BREW / HTTP/1.1\r\n\r\n", kReady, 0,
       19, "BREW / HTTP/1.1\r\n\r\n"},
      {"obs-text in a field value", "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", kReady, 0, kAll,
       "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n"},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

// The status tells which rule was broken: 414 for a request line that is too long, 431 for a head
// over kHeadLimit and 400 for the rest, including a single field line over 8 KiB. Overlong lines
// and control bytes are refused before their line end arrives.
TEST(RequestFraming, MalformedHeadsAreRefusedAsSoonAsSeen) {
  const std::string longTarget(8200, 'a');
  // The head within the limit fills it exactly: 16 bytes of request line, 4 * 8000 of fields, a
  // last field line of kHeadLimit - 16 - 32000 - 2, and 2 for the empty line. Five lines of 8000
  // make 40016 bytes, which is too many, yet each stays under 8 KiB so that the answer is 431 and
  // not 400. The text with a NUL is given its length, 6, since a C string would end there.
  const FramingCase cases[] = {
      {"request line of no HTTP version", "GET /health\r\n", kRefused, 400},
      {"request line of another version", "GET / HTTP/2.0\r\n\r\n", kRefused, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", kRefused, 400},
      {"request line ending in a bare LF", "GET / HTTP/1.1\n", kRefused, 400},
      {"bare CR inside the request line", "GET /\r HTTP/1.1\r\n", kRefused, 400},
      {"binary bytes, no line end yet", std::string("\x16\x03\x01\x02", 4), kRefused, 400},
      {"a NUL in a partial line", std::string("GET /\0", 6), kRefused, 400},
      {"garbage line", "hello there\r\n", kRefused, 400},
      {"request line too long, complete", "GET /" + longTarget + " HTTP/1.1\r\n", kRefused, 414},
      {"request line too long, still coming", "GET /" + longTarget, kRefused, 414},
      {"header line ending in a bare LF", "GET / HTTP/1.1\r\nA: b\n\r\n", kRefused, 400},
      {"obs-fold", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", kRefused, 400},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", kRefused, 400},
      {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", kRefused, 400},
      {"control byte in a value", std::string("GET / HTTP/1.1\r\nA: \x01\r\n\r\n"), kRefused, 400},
      {"a field line over 8 KiB, complete",
       "GET / HTTP/1.1\r\n" + sized("X: ", 8200, 'f') + "\r\n\r\n", kRefused, 400},
      {"a field line over 8 KiB, still coming", "GET / HTTP/1.1\r\n" + sized("X: ", 20480, 'f'),
       kRefused, 400},
      {"a head just within the limit",
       "GET / HTTP/1.1\r\n" + fieldLines(4, 8000) + fieldLines(1, kHeadLimit - 16 - 32000 - 2) +
           "\r\n",
       kReady, 0, kHeadLimit,
       "GET / HTTP/1.1\r\n" + fieldLines(4, 8000) + fieldLines(1, kHeadLimit - 16 - 32000 - 2) +
           "\r\n"},
      {"header lines beyond the head limit", "GET / HTTP/1.1\r\n" + fieldLines(5, 8000), kRefused,
       431},
      {"a complete head over the limit", "GET / HTTP/1.1\r\n" + fieldLines(5, 8000) + "\r\n",
       kRefused, 431},
      {"empty lines without end", emptyLines(kHeadLimit / 2 + 1), kRefused, 431},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

// A Content-Length over the limit is ready, not refused: consumed stops at the head, and
// closeAfter is set, as the unread body would otherwise be taken for the next request. A chunked
// body over the limit is refused with 413 at the size line that passes it: 0x400000 + 0x400001 is
// 8388609 bytes, one more than 8 MiB, and the second chunk's data is not waited for.
TEST(RequestFraming, BodiesAreDelimitedOnceAndDecoded) {
  // 27 bytes. The length header with the empty line adds 21 and hello 5, hence post.size() + 26
  // when a next request follows.
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  // One expected text for several spellings: a repeated or listed length collapses to one, and
  // chunks are joined, their extensions and trailer fields dropped and a Content-Length put last
  // among the headers.
  const std::string canonical = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  const std::string empty = "POST /x HTTP/1.1\r\nHost: h\r\n\r\n";
  const FramingCase cases[] = {
      {"Content-Length, whole body", post + "Content-Length: 5\r\n\r\nhello", kReady, 0, kAll,
       canonical},
      {"Content-Length, part of the body", post + "Content-Length: 5\r\n\r\nhel", kMore},
      {"Content-Length, body and a next request", post + "Content-Length: 5\r\n\r\nhelloGET",
       kReady, 0, post.size() + 26, canonical},
      {"the same length twice", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       kReady, 0, kAll, canonical},
      {"the same length in a list", post + "Content-Length: 5, 5\r\n\r\nhello", kReady, 0, kAll,
       canonical},
      {"two different lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       kRefused, 400},
      {"a length that is not digits", post + "Content-Length: +5\r\n\r\nhello", kRefused, 400},
      {"an empty length", post + "Content-Length:\r\n\r\n", kRefused, 400},
      // The library answers these (the front door first, else 413) and never
      // reads their bodies; the connection then closes.
      {"a length over the body limit", post + "Content-Length: 8388609\r\n\r\n{", kReady, 0,
       post.size() + 27, post + "Content-Length: 8388609\r\n\r\n", true},
      {"a length beyond 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n", kReady,
       0, kAll, post + "Content-Length: 99999999999999999999999\r\n\r\n", true},
      {"no length, no coding: an empty body at once", empty, kReady, 0, empty.size(), empty},
      {"length 0", post + "Content-Length: 0\r\n\r\n", kReady, 0, kAll, empty},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", kReady, 0,
       kAll, canonical},
      {"chunked in pieces with extensions",
       post + "Transfer-Encoding: chunked\r\n\r\n2;a=b\r\nhe\r\n3 ; c\r\nllo\r\n0;end\r\n\r\n",
       kReady, 0, kAll, canonical},
      {"chunked with trailer fields",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n",
       kReady, 0, kAll, canonical},
      {"chunked, empty", post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kReady, 0, kAll,
       empty},
      {"chunked, part of a chunk", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", kMore},
      {"chunked, trailer still coming",
       post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: 1\r\n", kMore},
      {"chunked, bad size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", kRefused, 400},
      {"chunked, data longer than its size",
       post + "Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n", kRefused, 400},
      {"chunked, a 16 EiB chunk", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
       kRefused, 413},
      {"chunked, chunks over the body limit",
       post + "Transfer-Encoding: chunked\r\n\r\n400000\r\n" + std::string(0x400000, 'a') +
           "\r\n400001\r\n",
       kRefused, 413},
      {"Content-Length and chunked: chunked, then close",
       post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       kReady, 0, kAll, canonical, true},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", kRefused,
       501},
      {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", kRefused, 501},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", kRefused, 400},
      {"Transfer-Encoding on HTTP/1.0",
       "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kRefused, 400},
      {"a gzip body", post + "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello", kRefused,
       415},
      {"a gzip chunked body", post + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       kRefused, 415},
      {"identity encoding passes on",
       post + "Content-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", kReady, 0, kAll,
       post + "Content-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello"},
      {"a gzip header without a body passes on", "GET / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n",
       kReady, 0, kAll, "GET / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n"},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

TEST(RequestFraming, APeerThatExpectsContinueIsToldSoOnceItsHeadIsWhole) {
  // The continue stays due while the body is incomplete, even after its first bytes have come
  // (head + "he"). An unsupported coding is refused before it, and a request without a body is
  // ready at once.
  const std::string head = "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  const FramingCase cases[] = {
      {"head only", head, kContinue},
      {"part of the body", head + "he", kContinue},
      {"whole body: ready, without Expect", head + "hello", kReady, 0, head.size() + 5,
       "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"},
      {"no body to wait for", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", kReady, 0, kAll,
       "GET / HTTP/1.1\r\n\r\n"},
      {"refused before the continue",
       "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: gzip\r\n\r\n", kRefused,
       501},
  };
  for (const FramingCase& c : cases) expectFraming(c);
  // Expect is removed from the text but still reported by this flag, even when the body came along
  // with the head. FramingCase has no field for it.
  EXPECT_TRUE(frameRequest(head + "hello").expectsContinue);
}

TEST(RequestFraming, AChunkedBodyFramedPieceByPieceGivesWhatItGivesWhole) {
  std::string bytes = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body;
  for (int i = 0; i < 40; ++i) {
    const std::string data(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    bytes += std::to_string(data.size()) + ";i=" + std::to_string(i) + "\r\n" + data + "\r\n";
    body += data;
  }
  // Prefixes that reach into the GET check that both ways of framing still stop at the end of the
  // first request.
  bytes += "0\r\nX-Trailer: t\r\n\r\nGET / HTTP/1.1\r\n\r\n";
  // Carried from one call to the next, so it belongs to growing prefixes of the same bytes; the
  // call without it starts afresh each time and serves as the reference.
  ChunkProgress progress;
  for (std::size_t size = 0; size <= bytes.size(); ++size) {
    const std::string_view prefix(bytes.data(), size);
    const FramedRequest resumed = frameRequest(prefix, &progress);
    const FramedRequest whole = frameRequest(prefix);
    ASSERT_EQ(resumed.outcome, whole.outcome) << size;
    ASSERT_EQ(resumed.consumed, whole.consumed) << size;
    ASSERT_EQ(resumed.text, whole.text) << size;
  }
  // Frames the full bytes once more with progress already at the end. The 40 chunks hold 155
  // bytes: five rounds of 1 to 7 make 140, and the last five add 15.
  const FramedRequest framed = frameRequest(bytes, &progress);
  EXPECT_EQ(framed.outcome, kReady);
  EXPECT_EQ(framed.text, "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
}

// A lone CR at the end still counts as an empty line on its way; a bare LF does not.
TEST(RequestFraming, OnlyEmptyLinesMeanNoRequestBegun) {
  EXPECT_TRUE(onlyEmptyLines(""));
  EXPECT_TRUE(onlyEmptyLines("\r\n\r\n"));
  EXPECT_TRUE(onlyEmptyLines("\r\n\r"));
  EXPECT_FALSE(onlyEmptyLines("\r\nG"));
  EXPECT_FALSE(onlyEmptyLines("\n"));
}

}  // namespace
}  // namespace quorvel
