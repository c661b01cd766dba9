/*
 * Checks headReadyForWorker, which says from the bytes gathered so far whether a worker may take
 * the connection. The answer is yes once the library could reply without waiting for more of the
 * head: at its empty line, at a request line it will reject, or when a limit is reached.
 */
#include "server/connections/RequestHead.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

struct HeadCase {
  const char* what;
  std::string bytes;
  // True for malformed input as well: the library's error needs no further bytes either.
  bool ready;
};

TEST(RequestHead, AWorkerTakesAConnectionOnceTheLibraryCanAnswerWithoutWaiting) {
  const std::string longTarget(8200, 'a');
  // A body is not waited for: 3 of its 9 announced bytes are enough. The gather-limit case has no
  // empty line; the 19 bytes before its padding push it past kHeadGatherLimit.
  const HeadCase cases[] = {
      {"nothing yet", "", false},
      {"part of the request line", "GET /hea", false},
      {"request line only", "GET /health HTTP/1.1\r\n", false},
      {"part of a header", "GET /health HTTP/1.1\r\nHost: 127.0", false},
      {"headers without the empty line", "GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"whole head", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"whole head, no headers", "GET / HTTP/1.0\r\n\r\n", true},
      {"whole head and part of a body", "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a", true},
      {"header line ending in a bare LF is skipped", "GET / HTTP/1.1\r\nA: b\n", false},
      {"empty line after a bare-LF header line", "GET / HTTP/1.1\r\nA: b\n\r\n", true},
      {"request line of no HTTP version", "GET /health\r\n", true},
      {"request line ending in a bare LF", "GET / HTTP/1.1\n", true},
      {"empty request line", "\r\n", true},
      {"binary garbage line", std::string("\x16\x03\x01\x02\n", 5), true},
      {"request line too long, complete", "GET /" + longTarget + " HTTP/1.1\r\n", true},
      {"request line too long, still coming", "GET /" + longTarget, true},
      {"head at the gather limit", "GET / HTTP/1.1\r\nX: " + std::string(kHeadGatherLimit, 'x'),
       true},
  };
  for (const HeadCase& c : cases) {
    EXPECT_EQ(headReadyForWorker(c.bytes), c.ready) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
