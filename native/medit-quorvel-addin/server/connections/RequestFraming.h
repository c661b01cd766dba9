// Where one HTTP/1.1 request begins and ends in the bytes received on a
// connection, decided by the bridge and not by the HTTP library: the library
// is then given a request whose framing is certain (a canonical text), so a
// peer can neither hold a worker with a trickle, nor grow memory beyond the
// limits below, nor make a body be read as the next request.
//
// frameRequest() looks at the bytes buffered on a connection (the start of a
// request) and says one of:
// - kNeedMore: the request is not complete yet, and nothing is wrong so far;
// - kAwaitContinue: the head is complete, asks "Expect: 100-continue" and its
//   body has not all come: the peer waits for "100 Continue";
// - kReady: the whole request is there: `consumed` bytes of the buffer are
//   its own, `text` is its canonical form (request line and header lines as
//   received, without Content-Length, Transfer-Encoding and Expect, plus
//   "Content-Length: <size>" and the decoded body when there is one), and
//   `closeAfter` says the answer must close the connection;
// - kRefused: `status` is the answer (400, 413, 414, 415, 431 or 501) and
//   the connection closes after it.
// A Content-Length over kBodyLimit is kReady at once with the head alone
// (its text keeps the declared length, `closeAfter` set): the library then
// answers as for any body, the front door's refusals first, else 413 from
// its payload limit (RequestProcessor sets it to kBodyLimit), and the body
// is never read.
// Pure: the same bytes always give the same outcome.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The longest request head (empty lines before it, request line and header
// lines up to the empty line): a longer one is answered 431.
constexpr std::size_t kHeadLimit = 32768;
// The longest request line with its CRLF, the HTTP library's own limit: a
// longer one is answered 414 as soon as it is seen.
constexpr std::size_t kRequestLineLimit = 8192;
// The longest header line with its CRLF: a longer one is answered 400.
constexpr std::size_t kFieldLineLimit = 8192;
// The largest request body after chunked decoding: a larger one is answered
// 413. The largest real body, a big case's file list, is far smaller; JSON
// bodies nested a million deep (some 6 MB) must still reach the routes.
constexpr std::size_t kBodyLimit = 8u * 1024u * 1024u;
// Bytes a chunked body may spend on its chunk-size lines and trailer fields.
constexpr std::size_t kChunkFramingAllowance = 65536;
// The most bytes a request may take on the wire: more, still incomplete, is
// answered 413. A connection never needs more than this buffered.
constexpr std::size_t kRequestWireLimit = kHeadLimit + kBodyLimit + kChunkFramingAllowance;

enum class Framing { kNeedMore, kAwaitContinue, kReady, kRefused };

struct FramedRequest {
  Framing outcome = Framing::kNeedMore;
  int status = 0;                // kRefused: the status to answer
  std::size_t consumed = 0;      // kReady: the request's bytes in the buffer
  std::string text;              // kReady: the canonical request
  bool closeAfter = false;       // kReady: the answer must close the connection
  bool expectsContinue = false;  // kReady, kAwaitContinue: "Expect: 100-continue"
  std::size_t wireSize = 0;      // kNeedMore, kAwaitContinue: the request's whole
                                 // length on the wire when known, else 0
};

// How far a chunked body has been checked in an earlier call for the same
// request, so that a body arriving in many pieces is not parsed anew from its
// start each time (which would cost a pass over megabytes per read). Reset
// it (to {}) when the request has been consumed.
struct ChunkProgress {
  std::size_t at = 0;       // where the next chunk-size line begins
  std::size_t decoded = 0;  // the body's size up to there
};

// `progress`, when given, is read and advanced; the outcome is the same as
// without it.
FramedRequest frameRequest(std::string_view bytes, ChunkProgress* progress = nullptr);

// True when `bytes` hold nothing but the empty lines that may come before a
// request: a connection with only these has no request begun.
bool onlyEmptyLines(std::string_view bytes);

}  // namespace quorvel
