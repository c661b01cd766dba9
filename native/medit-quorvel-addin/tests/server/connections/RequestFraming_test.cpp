/*
 * Raw request bytes are framed here and compared with the outcome, refusal status, length and
 * rewritten text that each table row expects. expectFraming frames a row's bytes at once with
 * frameRequest, then again through frameInPieces, where one RequestFraming is shown longer and
 * longer prefixes of the same buffer; both ways must agree. A RequestFraming stops at kHead when
 * the head is whole and needs another look to go on to the body, and ready() is read only after
 * kReady. Some tests call look themselves, because they check states between the first byte and
 * the end, or the cost of many looks.
 */
#include "server/connections/RequestFraming.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/RandomPieces.h"

namespace quorvel {
namespace {

using testing::evenPieces;
using testing::randomPieces;

// What frameRequest says of some bytes: the outcome, the status of a
// refusal, and for a ready request its length in the buffer, its canonical
// text and whether its answer closes.
struct FramingCase {
  // Labels every failure of the row and also goes to piecesFor, which makes the generator of the
  // row's random splits.
  const char* what;
  std::string bytes;
  Framing outcome;
  // Compared with the row only for a refusal. The defaults from here on let a row that needs more
  // bytes end after its outcome.
  int status = 0;
  // Can be less than the size of the bytes: what follows belongs to the next request and stays in
  // the buffer.
  std::size_t consumed = 0;
  // Holds the rewritten head followed by the decoded body, so one comparison covers both.
  std::string text = {};
  bool closeAfter = false;
};

// A ready request's length when it is all of the bytes.
constexpr std::size_t kAll = ~std::size_t{0};
// Short names keep the tables readable. Framing::kHead has none, since it is a stop on the way and
// no row ends in it.
constexpr Framing kMore = Framing::kNeedMore;
constexpr Framing kContinue = Framing::kAwaitContinue;
constexpr Framing kReady = Framing::kReady;
constexpr Framing kRefused = Framing::kRefused;

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The canonical head's coding line for a coding this build's library offers;
// none for one it does not (the Windows build offers none).
std::string codingLine(const std::string& coding) {
  // Expected texts are built from what the library offers in this build, so the same row holds
  // with and without the coding. Any name other than "gzip" is looked up as brotli.
  const OfferedCodings offered = libraryCodings();
  if (!(coding == "gzip" ? offered.gzip : offered.brotli)) return "";
  return std::string(kAnswerCodingField) + ": " + coding + "\r\n";
}

// The size is that of the whole result, prefix included, so sized("X: ", 8200, 'f') holds 8197
// times 'f'. A prefix longer than the size would be cut.
std::string sized(std::string prefix, std::size_t size, char fill) {
  prefix.resize(size, fill);
  return prefix;
}

// Header lines of `lineSize` bytes each, `count` of them.
std::string fieldLines(std::size_t count, std::size_t lineSize) {
  // Two bytes of lineSize go to the line end, and "X-Pad: " takes seven more, so 9 is the smallest
  // size that keeps the name whole. X-Pad is not passed on to the library: these lines use up the
  // head limit without adding to the expected text.
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += sized("X-Pad: ", lineSize - 2, 'p') + "\r\n";
  return lines;
}

std::string emptyLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "\r\n";
  return lines;
}

// Feeds `bytes` to one framing in pieces ending at `ends`, going on past the
// head, until it is ready or refused or the bytes are all given.
FramedRequest frameInPieces(const std::string& bytes, const std::vector<std::size_t>& ends) {
  // One object lives through all the pieces, as it carries what earlier looks found. Without any
  // pieces the outcome stays kNeedMore, which is also what no bytes at all must give.
  RequestFraming framing;
  Framing outcome = Framing::kNeedMore;
  for (const std::size_t size : ends) {
    // Each look gets everything from the first byte up to the new end, not just the new piece.
    const std::string_view prefix(bytes.data(), size);
    outcome = framing.look(prefix);
    // The head is reported before the body is looked at, even if the body is already in the
    // prefix. Without this second look on the same bytes, a request whose last piece completes its
    // head would end as kHead instead of kReady.
    if (outcome == Framing::kHead) outcome = framing.look(prefix);
    // Only these two outcomes are final. kAwaitContinue goes on, because the body may come in a
    // later piece.
    if (outcome == Framing::kReady || outcome == Framing::kRefused) break;
  }
  FramedRequest framed;
  framed.outcome = outcome;
  framed.status = framing.status();
  if (outcome == Framing::kReady) {
    framed.consumed = framing.ready().consumed;
    framed.text = framing.ready().head;
    // The head is held by the framing as text of its own, while the body is taken out of the
    // buffer passed in.
    framed.text.append(framing.ready().body(bytes));
    framed.closeAfter = framing.ready().closeAfter;
  }
  return framed;
}

// Compares with the result of framing at once, not with the row, so a difference here means that
// the splitting matters. The status and the length are compared for every outcome, including those
// for which the row states neither.
void expectSameInPieces(const FramingCase& c, const FramedRequest& framed,
                        const std::vector<std::size_t>& ends, const std::string& how) {
  const FramedRequest pieces = frameInPieces(c.bytes, ends);
  EXPECT_EQ(pieces.outcome, framed.outcome) << c.what << ", " << how;
  EXPECT_EQ(pieces.status, framed.status) << c.what << ", " << how;
  EXPECT_EQ(pieces.consumed, framed.consumed) << c.what << ", " << how;
  EXPECT_EQ(pieces.text, framed.text) << c.what << ", " << how;
  EXPECT_EQ(pieces.closeAfter, framed.closeAfter) << c.what << ", " << how;
}

void expectFraming(const FramingCase& c) {
  const FramedRequest framed = frameRequest(c.bytes);
  // The same bytes in pieces give the same outcome: byte by byte (for rows
  // that are not megabytes long), in pieces of 7, and in random pieces.
  if (c.bytes.size() <= 200000)
    expectSameInPieces(c, framed, evenPieces(c.bytes.size(), 1), "byte by byte");
  // Seven does not divide evenly into line ends, so the cuts fall at changing places, also between
  // a CR and its LF. It is cheap enough to run on the row with a 4 MiB chunk, which the byte by
  // byte pass leaves out.
  expectSameInPieces(c, framed, evenPieces(c.bytes.size(), 7), "in pieces of 7");
  // The generator is made once and goes on through the four rounds, so each round draws new
  // splits. The note in the message tells which seed a failure came from.
  std::mt19937 random = testing::piecesFor(c.what);
  for (int round = 0; round < 4; ++round) {
    expectSameInPieces(
        c, framed, randomPieces(c.bytes.size(), random),
        "in random pieces (" + testing::seedNote() + ", round " + std::to_string(round) + ")");
  }
  EXPECT_EQ(framed.outcome, c.outcome) << c.what;
  // A status means something only in a refusal, and length, text and closing only in a ready
  // request, hence the return below for all other outcomes.
  if (c.outcome == kRefused) {
    EXPECT_EQ(framed.status, c.status) << c.what;
  }
  if (c.outcome != kReady) return;
  // A row writes kAll when nothing is left over. With two requests in the buffer the length is
  // that of the first alone: 33 bytes of 66 in the pipelined row.
  EXPECT_EQ(framed.consumed, c.consumed == kAll ? c.bytes.size() : c.consumed) << c.what;
  EXPECT_EQ(framed.text, c.text) << c.what;
  EXPECT_EQ(framed.closeAfter, c.closeAfter) << c.what;
}

// Anything short of the empty line gives kNeedMore. Skipped empty lines count in the length but
// not in the text: two of them before the 33-byte request give 37. Limits also apply to the
// rewritten line: 4000 further '?' arrive in a line of 4015 bytes, but each becomes "%3F", which
// makes 12015, too long and so 414.
TEST(RequestFraming, HeadsAreWholeBeforeAWorkerSeesThem) {
  const std::string get = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string longTarget(8200, 'a');
  const FramingCase cases[] = {
      {"nothing yet", "", kMore},
      {"part of the request line", "GET /hea", kMore},
      {"request line only", "GET /health HTTP/1.1\r\n", kMore},
      {"part of a header", "GET /health HTTP/1.1\r\nHost: 127.0", kMore},
      {"headers without the empty line", "GET / HTTP/1.1\r\nHost: x\r\n", kMore},
      {"whole head", get, kReady, 0, get.size(), get},
      {"whole head, no headers", "GET / HTTP/1.1\r\n\r\n", kReady, 0, kAll,
       "GET / HTTP/1.1\r\n\r\n"},
      {"empty lines before the request are skipped", "\r\n\r\n" + get, kReady, 0, get.size() + 4,
       get},
      {"only empty lines", "\r\n\r\n", kMore},
      {"a pipelined request stays in the buffer", get + get, kReady, 0, get.size(), get},
      {"every Host header passes on", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kReady, 0,
       kAll, "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"an unknown method is framed: the library answers it", "BREW / HTTP/1.1\r\n\r\n", kReady, 0,
       19, "BREW / HTTP/1.1\r\n\r\n"},
      {"obs-text in a field value (not passed on)", "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n",
       kReady, 0, kAll, "GET / HTTP/1.1\r\n\r\n"},
      {"a '?' inside the query, written so that the library decodes it back",
       "GET /cases?limit=1&next=/x?y?? HTTP/1.1\r\n\r\n", kReady, 0, kAll,
       "GET /cases?limit=1&next=/x%3Fy%3F%3F HTTP/1.1\r\n\r\n"},
      {"a request line that the '?' make too long",
       "GET /?" + std::string(4000, '?') + " HTTP/1.1\r\n\r\n", kRefused, 414},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

// Many rows break off right after the fault, so a refusal may not wait for the rest of the line or
// head. When two limits are near, the one reached first decides: after 16 + 24000 bytes of head, a
// 9000-byte line passes 8 KiB at about byte 32208, still within the head limit, and gives 400.
// With 1000 bytes more before it, the head limit comes first and gives 431.
TEST(RequestFraming, MalformedHeadsAreRefusedAsSoonAsSeen) {
  const std::string longTarget(8200, 'a');
  // The head limit counts bytes as received, dropped fields included: 16 for the request line,
  // 32000 of padding, a last line filling the rest and 2 for the empty line make exactly
  // kHeadLimit, yet only 18 bytes are passed on. Kept lines have a count limit of their own,
  // shared by all kept names: 3000 lines of "Host: a" are only 27000 bytes and are refused for
  // their number.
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
       kReady, 0, kHeadLimit, "GET / HTTP/1.1\r\n\r\n"},
      {"header lines beyond the head limit", "GET / HTTP/1.1\r\n" + fieldLines(5, 8000), kRefused,
       431},
      {"a complete head over the limit", "GET / HTTP/1.1\r\n" + fieldLines(5, 8000) + "\r\n",
       kRefused, 431},
      {"empty lines without end", emptyLines(kHeadLimit / 2 + 1), kRefused, 431},
      {"as many kept lines as a head may have",
       "GET / HTTP/1.1\r\n" + repeated("Host: a\r\n", kKeptFieldLimit) + "\r\n", kReady, 0, kAll,
       "GET / HTTP/1.1\r\n" + repeated("Host: a\r\n", kKeptFieldLimit) + "\r\n"},
      {"one kept line more, of any kept name",
       "GET / HTTP/1.1\r\n" + repeated("Host: a\r\n", kKeptFieldLimit) + "authorization: b\r\n\r\n",
       kRefused, 431},
      {"short kept lines without end", "GET / HTTP/1.1\r\n" + repeated("Host: a\r\n", 3000),
       kRefused, 431},
      {"a tab in the request target", "GET /a\tb HTTP/1.1\r\n\r\n", kRefused, 400},
      {"a tab in the request target, still coming", "GET /a\tb", kRefused, 400},
      {"a tab after the method", "GET\t/ HTTP/1.1\r\n\r\n", kRefused, 400},
      // The first fault in the bytes decides, however they are split.
      {"a control byte, then a request line too long",
       std::string("GET /\x01", 6) + std::string(9000, 'a'), kRefused, 400},
      {"a request line too long, then a control byte",
       "GET /" + std::string(9000, 'a') + "\x01 HTTP/1.1\r\n", kRefused, 414},
      {"a field line over 8 KiB, ending past the head limit",
       "GET / HTTP/1.1\r\n" + fieldLines(3, 8000) + sized("X: ", 9000, 'f') + "\r\n\r\n", kRefused,
       400},
      {"a long field line reaching the head limit first",
       "GET / HTTP/1.1\r\n" + fieldLines(3, 8000) + fieldLines(1, 1000) + sized("X: ", 9000, 'f') +
           "\r\n\r\n",
       kRefused, 431},
      {"chunk-size lines over the limit, then more",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0') + "\r\n",
       kRefused, 400},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

// However a body was delimited, the library gets it with one Content-Length, and an empty body
// gets no such line at all, not even for a received length of 0. Chunk extensions and trailer
// fields are consumed but not passed on.
TEST(RequestFraming, BodiesAreDelimitedOnceAndDecoded) {
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  const std::string canonical = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  const std::string empty = "POST /x HTTP/1.1\r\nHost: h\r\n\r\n";
  // Lengths are compared as numbers, so 90000000 and 090000000 agree and are refused as too large
  // with 413, while two that differ are 400 even if both are too large. The limit holds for the
  // sum of the chunks: 0x400000 + 0x400001 is 8388609, one over, and the second size line is
  // refused before its data comes. If both a length and chunked are given, chunked delimits the
  // body and the connection closes afterwards.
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
      // After the head (the front door decides first), and never read.
      {"a length over the body limit", post + "Content-Length: 8388609\r\n\r\n{", kRefused, 413},
      {"a length beyond 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n",
       kRefused, 413},
      {"two different lengths over the limit",
       post + "Content-Length: 90000000\r\nContent-Length: 90000001\r\n\r\n", kRefused, 400},
      {"two different lengths in a list, over the limit",
       post + "Content-Length: 90000000, 90000001\r\n\r\n", kRefused, 400},
      {"the same length over the limit, with leading zeros",
       post + "Content-Length: 90000000\r\nContent-Length: 090000000\r\n\r\n", kRefused, 413},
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
       kReady, 0, kAll,
       "POST /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello", true},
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
      {"identity encoding", post + "Content-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello",
       kReady, 0, kAll, canonical},
      {"a gzip header without a body", "GET / HTTP/1.1\r\nContent-Encoding: gzip\r\n\r\n", kReady,
       0, kAll, "GET / HTTP/1.1\r\n\r\n"},
  };
  for (const FramingCase& c : cases) expectFraming(c);
}

// The library decodes percent escapes in field values, so each received '%' is written as "%25" to
// come out unchanged: "%41" goes in as "%2541". This makes lines grow, and the line limit is
// applied to the result: 3000 times '%' after "Host: " is 3006 bytes as received but 9006 once
// written, hence 400.
TEST(RequestFraming, TheLibraryIsGivenOnlyTheFieldsTheBridgeReadsExactlyAsReceived) {
  const std::string get = "GET /health HTTP/1.1\r\n";
  // Kept names are written in one spelling whatever the peer used. Connection is reduced to the
  // decision taken from all its lines: close if any of them lists it, nothing for keep-alive on
  // HTTP/1.1, and the reverse default on HTTP/1.0, which closes unless keep-alive is asked for.
  const FramingCase cases[] = {
      {"Range, If-Range, Content-Type and others are left out",
       get + "Range: bytes=0-4\r\nIf-Range: x\r\nContent-Type: multipart/form-data; "
             "boundary=b\r\nCookie: c\r\nUser-Agent: u\r\n\r\n",
       kReady, 0, kAll, get + "\r\n"},
      {"the kept fields, under their own names",
       get + "host: 127.0.0.1\r\nAUTHORIZATION: Bearer t\r\nquorvel-challenge: c\r\n\r\n", kReady,
       0, kAll, get + "Host: 127.0.0.1\r\nAuthorization: Bearer t\r\nQuorvel-Challenge: c\r\n\r\n"},
      {"Accept-Encoding: only the coding chosen from every line, at the head's end",
       get + "accept-encoding: br;q=0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n", kReady,
       0, kAll, get + "Host: 127.0.0.1\r\n" + codingLine("gzip") + "\r\n"},
      {"Accept-Encoding with nothing acceptable", get + "Accept-Encoding: gzip;q=0, br;q=0\r\n\r\n",
       kReady, 0, kAll, get + "\r\n"},
      {"the coding field of a peer's own", get + "Quorvel-Answer-Coding: br\r\n\r\n", kReady, 0,
       kAll, get + "\r\n"},
      {"every '%' written so that the library decodes it back",
       get + "Authorization: Bearer %41%u0041%\r\nHost: %31%32%37.0.0.1\r\n"
             "Quorvel-Challenge: a%0D%0Ab\r\n\r\n",
       kReady, 0, kAll,
       get + "Authorization: Bearer %2541%25u0041%25\r\nHost: %2531%2532%2537.0.0.1\r\n"
             "Quorvel-Challenge: a%250D%250Ab\r\n\r\n"},
      {"a kept line too long once written so", get + "Host: " + std::string(3000, '%') + "\r\n\r\n",
       kRefused, 400},
      {"Connection: Close", get + "Connection: Close\r\n\r\n", kReady, 0, kAll,
       get + "Connection: close\r\n\r\n", true},
      {"Connection: CLOSE", get + "Connection: CLOSE\r\n\r\n", kReady, 0, kAll,
       get + "Connection: close\r\n\r\n", true},
      {"close in a list", get + "Connection: keep-alive, close\r\n\r\n", kReady, 0, kAll,
       get + "Connection: close\r\n\r\n", true},
      {"close on a repeated line", get + "Connection: keep-alive\r\nConnection: te, Close\r\n\r\n",
       kReady, 0, kAll, get + "Connection: close\r\n\r\n", true},
      {"keep-alive on HTTP/1.1: nothing to say", get + "Connection: Keep-Alive\r\n\r\n", kReady, 0,
       kAll, get + "\r\n"},
      {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", kReady, 0, kAll,
       "GET / HTTP/1.0\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0 with keep-alive in any case", "GET / HTTP/1.0\r\nConnection: keep-ALIVE\r\n\r\n",
       kReady, 0, kAll, "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  for (const FramingCase& c : cases) expectFraming(c);

  // The fields the front door is given: the received values, undecoded.
  RequestFraming framing;
  // An assertion, because head() is read next and needs the head to be whole. One look is enough:
  // it stops at kHead, before any rewriting for the library shows.
  ASSERT_EQ(framing.look(get + "Host: %31%32%37.0.0.1\r\nAuthorization: Bearer %41\r\nHost:\r\n"
                               "Range: bytes=0-\r\n\r\n"),
            Framing::kHead);
  // The values still have their single '%', unlike in the rewritten head. Range is left out here
  // too, and the second Host line, having no value, adds no field.
  const httplib::Headers expected = {{"Host", "%31%32%37.0.0.1"}, {"Authorization", "Bearer %41"}};
  EXPECT_EQ(framing.head().fields, expected);
}

// Waiting for the continue lasts until the body is whole, also when part of it came unasked. If
// the whole body is there, or there is none, the request is ready at once and the Expect line is
// dropped. A refusal the head already calls for comes instead of the continue, so the peer is not
// invited to send a body that will not be taken.
TEST(RequestFraming, APeerThatExpectsContinueIsToldSoOnceItsHeadIsWhole) {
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
  // The text no longer shows the Expect line, so the wish of the peer is kept in a flag of its
  // own, even when the body has already arrived.
  EXPECT_TRUE(frameRequest(head + "hello").expectsContinue);
}

TEST(RequestFraming, AChunkedBodyFramedPieceByPieceGivesWhatItGivesWhole) {
  std::string bytes = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body;
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 1 to 7 and start again, so the decimal digit written below is also the right
    // hexadecimal chunk size; from 10 on it would not be. For i = 8 the data is "ii", written as
    // "2;i=8".
    const std::string data(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    bytes += std::to_string(data.size()) + ";i=" + std::to_string(i) + "\r\n" + data + "\r\n";
    body += data;
  }
  // The trailer belongs to this request, the GET after it does not. Its 18 bytes must stay in the
  // buffer, which is why the expected length is bytes.size() - 18.
  bytes += "0\r\nX-Trailer: t\r\n\r\nGET / HTTP/1.1\r\n\r\n";
  const std::string text =
      "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  expectFraming(
      {"forty chunks with extensions and a trailer", bytes, kReady, 0, bytes.size() - 18, text});
}

// The cost shows as running time, not as a failed expectation: a framing that started over on each
// look would keep this test from ending in reasonable time.
TEST(RequestFraming, ALookCostsInProportionToTheNewBytes) {
  // A head of 30 KiB and a chunked body of 8 MB in one-byte chunks, given a
  // byte (the head) or a chunk (the body) at a time: with every look going
  // back to the first byte this is hours of work, going on from the last
  // look it is one pass.
  std::string bytes =
      "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + fieldLines(30, 1000) + "\r\n";
  const std::size_t headEnd = bytes.size();
  // Each chunk is 6 bytes for one byte of data, the step the loop below takes after the head, so
  // each look ends exactly behind a chunk.
  for (int i = 0; i < 1000000; ++i) bytes += "1\r\nb\r\n";
  bytes += "0\r\n\r\n";
  RequestFraming framing;
  Framing outcome = Framing::kNeedMore;
  std::size_t looks = 0;
  // The look at headEnd gives kHead, which is not final here, and the next one goes on into the
  // body.
  for (std::size_t size = 1; size <= bytes.size(); size += size < headEnd ? 1 : 6) {
    outcome = framing.look(std::string_view(bytes.data(), size));
    ++looks;
    if (outcome == Framing::kReady || outcome == Framing::kRefused) break;
  }
  // After the last chunk only the 5 bytes of "0\r\n\r\n" are left, less than a step, so the loop
  // ends without having shown them.
  if (outcome != Framing::kReady) outcome = framing.look(bytes);
  EXPECT_EQ(outcome, kReady);
  // Counts decoded data, one byte for each of the million chunks, not the 6 million bytes that
  // carried it.
  EXPECT_EQ(framing.ready().bodySize, 1000000u);
  // Confirms that the bytes really came piecemeal: one look for each byte of the head and one for
  // each chunk. A refusal or an early end would leave fewer.
  EXPECT_GT(looks, 1000000u);
}

TEST(RequestFraming, EmptyLinesBeforeARequestArePartOfItsHead) {
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  const std::size_t fit = (kHeadLimit - get.size()) / 2;  // empty lines that still fit
  // Empty lines count against the same limit as the head behind them, so they cannot be sent
  // forever before a request. They are part of the consumed length but not of the text.
  const FramingCase cases[] = {
      {"a head with its empty lines just within the limit", emptyLines(fit) + get, kReady, 0, kAll,
       get},
      {"one empty line more", emptyLines(fit + 1) + get, kRefused, 431},
      {"empty lines up to the limit, then a request line",
       emptyLines(kHeadLimit / 2) + "GET /" + std::string(1000, 'a'), kRefused, 431},
      {"64 KiB of empty lines", emptyLines(32768), kRefused, 431},
      {"a CR alone after empty lines", "\r\n\r", kMore},
      {"a CR that ends no line", "\r\n\rX", kRefused, 400},
  };
  for (const FramingCase& c : cases) expectFraming(c);

  RequestFraming framing;
  EXPECT_EQ(framing.look("\r\n\r\n\r"), kMore);
  // The lone CR may still become another empty line, so the peer has not begun a request. The next
  // look shows the same bytes with the LF and a "G" added, and that first byte of a request line
  // turns the answer.
  EXPECT_FALSE(framing.requestBegun());
  EXPECT_EQ(framing.look("\r\n\r\n\r\nG"), kMore);
  EXPECT_TRUE(framing.requestBegun());
}

TEST(RequestFraming, TrickledEmptyLinesCostInProportionToTheirBytes) {
  // 300 peers each trickle empty lines up to the head limit a byte at a
  // time, then a request line: looking back at every empty line on every
  // byte is minutes of work, going on from the last look a blink.
  const std::string bytes = emptyLines(kHeadLimit / 2 - 16) + "GET / HTTP/1.1\r\n\r\n";
  for (int peer = 0; peer < 300; ++peer) {
    RequestFraming framing;
    Framing outcome = kMore;
    // The loop goes on only while more is needed, so it ends at the first other outcome. For a
    // whole head that is kHead, even though this request has no body; kReady would take one look
    // more.
    for (std::size_t size = 1; size <= bytes.size() && outcome == kMore; ++size) {
      outcome = framing.look(std::string_view(bytes.data(), size));
    }
    ASSERT_EQ(outcome, Framing::kHead) << "peer " << peer;
  }
}

}  // namespace
}  // namespace quorvel
