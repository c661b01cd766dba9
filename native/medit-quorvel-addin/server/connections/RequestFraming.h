// Where one HTTP/1.1 request begins and ends in the bytes received on a
// connection, and what of it the HTTP library is given, decided by the bridge
// and not by the library: the library then reads a request whose framing is
// certain (a canonical text) and that holds only what the bridge checked.
//
// RequestFraming looks at the bytes buffered for one request (from its first
// byte; each look sees the same start and possibly more) and goes on from
// where its last look stopped, so a request that arrives a byte at a time
// costs one pass over its bytes. A look says one of:
// - kNeedMore: not complete yet, nothing wrong so far;
// - kHead: the head has just become complete (said once): head() tells its
//   fields, so the front door can decide before any byte of the body is
//   waited for; the next look goes on with the body;
// - kAwaitContinue: the head asked "Expect: 100-continue" (HTTP/1.1), its
//   body is announced within the limit and has not all come;
// - kReady: the whole request is there; ready() holds it;
// - kRefused: status() is the answer (400, 413, 414, 415, 431 or 501) and
//   the connection closes after it.
// Empty lines before the request line are skipped, and count against the
// head limit like every other byte of the head.
//
// The canonical head is the request line as received and only the fields
// the bridge's front door, routes and answers read: every Host (the Host
// check), Authorization (the Bearer check) and Quorvel-Challenge (the proof),
// each value exactly as received with every '%' written "%25" (the library
// percent-decodes field values; this way it decodes them back to the received
// bytes); the coding the answer may use, chosen from every Accept-Encoding
// line (kAnswerCodingField, see AnswerCoding); a "Connection" of the bridge's
// own reading (RFC 9110 7.6.1: any case, lists, repeated lines), and the
// bridge's own Content-Length. Accept-Encoding itself, Range, If-Range,
// Content-Type and every other field never reach the library. A head with
// more than kKeptFieldLimit lines of the kept fields is answered 431.
//
// Pure: the same bytes give the same outcome, in one piece or many.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/connections/AnswerCoding.h"
#include "server/connections/ConnectionLimits.h"

namespace quorvel {

enum class Framing { kNeedMore, kHead, kAwaitContinue, kReady, kRefused };

// What a complete head says.
struct RequestHead {
  // Request line and kept fields, each line with its CRLF; without the
  // Content-Length and the empty line that end the canonical head. Moved
  // into the ReadyRequest at kReady.
  std::string text;
  // The kept fields as the library reads them (names without regard to case,
  // empty values left out as the library leaves them out).
  httplib::Headers fields;
  std::size_t end = 0;  // the head's length in the bytes
  bool http10 = false;
  bool closeAfter = false;  // the answer must close the connection
  bool expectsContinue = false;
  bool chunked = false;
  std::uint64_t contentLength = 0;  // declared; 0 without
  bool bodyTooLarge = false;        // declared over kBodyLimit
  bool bodyExpected() const { return chunked || contentLength > 0; }
};

// A whole request: the canonical head, and its body, either in the bytes
// framed (a Content-Length body) or decoded (a chunked one).
struct ReadyRequest {
  std::string head;     // ends with the Content-Length of the body and CRLF CRLF
  std::string decoded;  // a chunked body, decoded
  bool chunked = false;
  std::size_t bodyAt = 0;    // a Content-Length body's place in the bytes
  std::size_t bodySize = 0;  // the body's length
  std::size_t consumed = 0;  // the request's length in the bytes
  bool closeAfter = false;
  // The body, given the bytes framed.
  std::string_view body(std::string_view bytes) const {
    return chunked ? std::string_view(decoded) : bytes.substr(bodyAt, bodySize);
  }
};

class RequestFraming {
 public:
  Framing look(std::string_view bytes);

  // From kHead on.
  const RequestHead& head() const { return head_; }
  bool headComplete() const { return phase_ >= Phase::kBody; }
  // False while nothing but the empty lines that may come before a request
  // line has been looked at: no request has begun.
  bool requestBegun() const { return phase_ != Phase::kStart; }
  // kRefused: the answer's status.
  int status() const { return status_; }
  // kReady: the request (moved out once).
  ReadyRequest& ready() { return ready_; }
  // The request's whole length on the wire once known (a Content-Length
  // body), else 0.
  std::size_t wireSize() const;

  // The canonical head alone (no body), for a request answered without its
  // body: one the front door refuses, or one over the body limit.
  std::string headAlone() const;

  // Drops the kept fields (head().fields) once the front door has read them.
  void forgetFields() { head_.fields = httplib::Headers(); }

 private:
  enum class Phase {
    kStart,
    kRequestLine,
    kFields,
    kBody,
    kChunkSize,
    kChunkData,
    kTrailer,
    kDone
  };

  Framing refuse(int status);
  Framing lookAtHead(std::string_view bytes);
  // `head`: the bytes up to the head limit.
  Framing lookWithinHead(std::string_view head);
  Framing lookAtBody(std::string_view bytes);
  Framing lookAtChunks(std::string_view bytes);
  // The next whole line from at_, its LF searched for from where the last
  // search stopped; empty when it has not all come.
  std::string_view nextLine(std::string_view bytes);
  int takeFieldLine(std::string_view line);
  void keepField(std::string_view name, std::string_view value);
  Framing finishHead();
  Framing finish(std::size_t end);

  Phase phase_ = Phase::kStart;
  std::size_t at_ = 0;          // where the next line (or chunk) begins
  std::size_t searchFrom_ = 0;  // where the search for its LF goes on
  RequestHead head_;
  std::size_t keptLines_ = 0;
  bool connectionClose_ = false;
  bool connectionKeepAlive_ = false;
  bool transferEncoding_ = false;
  bool hasLength_ = false;
  std::string_view lengthDigits_;  // without leading zeros, as received
  std::string lengthText_;
  bool encodedContent_ = false;
  AcceptedCodings acceptedCodings_;
  std::uint64_t chunkLeft_ = 0;
  ReadyRequest ready_;
  int status_ = 0;
};

// What a fresh framing says of `bytes` as a whole, continuing past kHead:
// the outcome, and for kReady the request's canonical text (head and body),
// its length and whether its answer closes. For tests and the fuzz targets.
struct FramedRequest {
  Framing outcome = Framing::kNeedMore;
  int status = 0;
  std::size_t consumed = 0;
  std::string text;
  bool closeAfter = false;
  bool expectsContinue = false;
};
FramedRequest frameRequest(std::string_view bytes);

// The canonical request by which the connection layer has the library write
// one of its refusals: the library's pre-routing handler answers it with the
// status and an empty body (see isConnectionRefusal). Its field cannot come
// from a peer: no field of a peer's but the kept ones reaches the library.
inline constexpr char kRefusalField[] = "Quorvel-Connection-Refusal";

// The field of the canonical head that names the coding the answer may use
// (see AnswerCoding), when it may use one: the library itself is never given
// an Accept-Encoding, so it compresses nothing by its own rules.
inline constexpr char kAnswerCodingField[] = "Quorvel-Answer-Coding";
std::string refusalRequest(int status);

}  // namespace quorvel
