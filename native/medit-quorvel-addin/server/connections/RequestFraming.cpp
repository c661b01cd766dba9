#include "server/connections/RequestFraming.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "server/connections/HttpTokens.h"

namespace quorvel {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// What the canonical head of a usual request takes: its request line, Host,
// Authorization, Connection and Content-Length lines.
constexpr std::size_t kUsualCanonicalHead = 256;

// The fields the library is given, under the names it is given them by.
constexpr std::string_view kKeptFields[] = {"Host", "Authorization", "Quorvel-Challenge"};

// Makes room in `text` for `more` bytes, growing it by doubling but never
// beyond 512 bytes more than needed: the memory bound counts a head's text
// at its length (the 512 bytes are within a connection's state).
void reserveSized(std::string& text, std::size_t more) {
  constexpr std::size_t kSpare = 512;
  const std::size_t size = text.size() + more;
  if (size <= text.capacity()) return;
  std::string grown;
  grown.reserve(std::max(size, std::min(2 * text.capacity(), size + kSpare)));
  grown.append(text);
  text.swap(grown);
}

void appendSized(std::string& text, std::string_view more) {
  reserveSized(text, more.size());
  text.append(more);
}

// Control characters other than a horizontal tab never belong in a line.
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7f;
}

bool hasControl(std::string_view text) {
  for (const char c : text) {
    if (isControl(c)) return true;
  }
  return false;
}

// Calls `each` with every trimmed element of a comma-separated field value.
template <typename Each>
bool forEachElement(std::string_view value, Each each) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (!each(trimmed(value.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// "METHOD SP target SP HTTP/1.x" without its CRLF.
bool isRequestLine(std::string_view line, bool& http10) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || !isToken(line.substr(0, first))) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  // No tab either: a request target has none (RFC 9112 3.2).
  for (const char c : line.substr(first + 1, second - first - 1)) {
    if (c == ' ' || c == '\t' || isControl(c)) return false;
  }
  const std::string_view version = line.substr(second + 1);
  http10 = version == "HTTP/1.0";
  return http10 || version == "HTTP/1.1";
}

// The request line as the library is given it: the library splits the target
// at every '?' and refuses a second one, which RFC 3986 allows inside the
// query; each '?' after the first is written "%3F", which the library's
// decoding of the query gives back as '?'.
std::string canonicalRequestLine(std::string_view line) {
  const std::size_t targetEnd = line.find(' ', line.find(' ') + 1);
  const std::size_t query = line.substr(0, targetEnd).find('?');
  std::string canonical;
  // Room for the kept fields of a usual head at once, not by doubling.
  canonical.reserve(std::max(line.size(), kUsualCanonicalHead));
  if (query == std::string_view::npos) return canonical.append(line);
  std::size_t from = 0;
  for (std::size_t at = line.find('?', query + 1); at < targetEnd; at = line.find('?', at + 1)) {
    canonical.append(line.substr(from, at - from)).append("%3F");
    from = at + 1;
  }
  return canonical.append(line.substr(from));
}

bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The value of decimal digits, or kBodyLimit + 1 for anything larger.
std::uint64_t cappedValue(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kBodyLimit) return kBodyLimit + 1;
  }
  return value;
}

std::optional<std::uint64_t> parseChunkSize(std::string_view line, std::size_t& digits) {
  std::uint64_t value = 0;
  digits = 0;
  while (digits < line.size()) {
    const char c = lowerAscii(line[digits]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    if (value <= kBodyLimit) value = value * 16 + static_cast<std::uint64_t>(digit);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// A LF without its CR, or a CR inside the line.
bool hasBareEnd(std::string_view line) {
  return line.size() < 2 || line[line.size() - 2] != '\r' ||
         line.substr(0, line.size() - 2).find('\r') != std::string_view::npos;
}

// A whole header (or trailer) line with its CRLF: 0 when well formed, else
// the refusal; `name` and `value` (trimmed) are set when well formed.
int checkFieldLine(std::string_view line, std::string_view& name, std::string_view& value) {
  if (line.size() > kFieldLineLimit) return 400;
  const std::string_view content = line.substr(0, line.size() - kCrlf.size());
  if (content.front() == ' ' || content.front() == '\t') return 400;  // obs-fold
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos || !isToken(content.substr(0, colon))) return 400;
  const std::string_view raw = content.substr(colon + 1);
  if (hasControl(raw)) return 400;
  name = content.substr(0, colon);
  value = trimmed(raw);
  return 0;
}

}  // namespace

Framing RequestFraming::refuse(int status) {
  status_ = status;
  phase_ = Phase::kDone;
  return Framing::kRefused;
}

std::string_view RequestFraming::nextLine(std::string_view bytes) {
  const std::size_t lf = bytes.find('\n', searchFrom_);
  if (lf == std::string_view::npos) {
    // A CR at the end may be the start of the line's CRLF: looked at again.
    searchFrom_ = bytes.size() - (!bytes.empty() && bytes.back() == '\r' ? 1 : 0);
    if (searchFrom_ < at_) searchFrom_ = at_;
    return {};
  }
  return bytes.substr(at_, lf + 1 - at_);
}

Framing RequestFraming::look(std::string_view bytes) {
  if (phase_ == Phase::kDone) return status_ != 0 ? Framing::kRefused : Framing::kReady;
  if (phase_ < Phase::kBody) return lookAtHead(bytes);
  return lookAtBody(bytes);
}

Framing RequestFraming::lookAtHead(std::string_view bytes) {
  // Only the bytes within the head limit are framed: a head that is not
  // whole within them is 431, whatever follows. Each limit is applied this
  // way, to the bytes up to it, so that the first fault in the bytes decides
  // and not the pieces they came in.
  const Framing outcome = lookWithinHead(bytes.substr(0, kHeadLimit));
  if (outcome == Framing::kNeedMore && bytes.size() > kHeadLimit) return refuse(431);
  return outcome;
}

Framing RequestFraming::lookWithinHead(std::string_view head) {
  if (phase_ == Phase::kStart) {
    // Empty lines before the request line are skipped; they are part of
    // the head all the same (its limit counts them).
    while (head.substr(at_, kCrlf.size()) == kCrlf) at_ += kCrlf.size();
    if (head.size() == at_ || (head.size() == at_ + 1 && head.back() == '\r')) {
      return Framing::kNeedMore;
    }
    phase_ = Phase::kRequestLine;
    searchFrom_ = at_;
  }
  if (phase_ == Phase::kRequestLine) {
    const std::string_view within = head.substr(0, at_ + kRequestLineLimit);
    const std::size_t searchedBefore = searchFrom_;
    const std::string_view line = nextLine(within);
    if (line.empty()) {
      // Only the bytes not looked at before: no control byte, no tab, at
      // most a final CR.
      std::string_view fresh = within.substr(searchedBefore);
      if (!fresh.empty() && fresh.back() == '\r') fresh.remove_suffix(1);
      if (hasControl(fresh) || fresh.find('\t') != std::string_view::npos) return refuse(400);
      return head.size() > within.size() ? refuse(414) : Framing::kNeedMore;
    }
    if (hasBareEnd(line) ||
        !isRequestLine(line.substr(0, line.size() - kCrlf.size()), head_.http10)) {
      return refuse(400);
    }
    head_.text = canonicalRequestLine(line);
    if (head_.text.size() > kRequestLineLimit) return refuse(414);
    at_ += line.size();
    searchFrom_ = at_;
    phase_ = Phase::kFields;
  }
  for (;;) {
    const std::string_view within = head.substr(0, at_ + kFieldLineLimit);
    const std::string_view line = nextLine(within);
    if (line.empty()) return head.size() > within.size() ? refuse(400) : Framing::kNeedMore;
    if (hasBareEnd(line)) return refuse(400);
    at_ += line.size();
    searchFrom_ = at_;
    if (line == kCrlf) return finishHead();
    if (const int status = takeFieldLine(line); status != 0) return refuse(status);
  }
}

int RequestFraming::takeFieldLine(std::string_view line) {
  std::string_view name;
  std::string_view value;
  if (const int status = checkFieldLine(line, name, value); status != 0) return status;
  if (equalsIgnoringCase(name, "Content-Length")) {
    const bool each = forEachElement(value, [this](std::string_view element) {
      if (!isDigits(element)) return false;
      const std::string_view digits = withoutLeadingZeros(element);
      // Different values are refused at any size.
      if (hasLength_ && digits != lengthText_) return false;
      hasLength_ = true;
      lengthText_.assign(digits);
      return true;
    });
    return each ? 0 : 400;
  }
  if (equalsIgnoringCase(name, "Transfer-Encoding")) {
    int status = 0;
    forEachElement(value, [this, &status](std::string_view coding) {
      if (!equalsIgnoringCase(coding, "chunked")) {
        status = isToken(coding) ? 501 : 400;
        return false;
      }
      if (head_.chunked) {  // chunked twice
        status = 400;
        return false;
      }
      head_.chunked = true;
      return true;
    });
    transferEncoding_ = true;
    return status;
  }
  if (equalsIgnoringCase(name, "Expect")) {
    head_.expectsContinue = head_.expectsContinue || equalsIgnoringCase(value, "100-continue");
    return 0;
  }
  if (equalsIgnoringCase(name, "Connection")) {
    forEachElement(value, [this](std::string_view option) {
      connectionClose_ = connectionClose_ || equalsIgnoringCase(option, "close");
      connectionKeepAlive_ = connectionKeepAlive_ || equalsIgnoringCase(option, "keep-alive");
      return true;
    });
    return 0;
  }
  if (equalsIgnoringCase(name, "Content-Encoding")) {
    encodedContent_ = encodedContent_ || !equalsIgnoringCase(value, "identity");
    return 0;
  }
  if (equalsIgnoringCase(name, "Accept-Encoding")) {
    acceptedCodings_.take(value);
    return 0;
  }
  for (const std::string_view kept : kKeptFields) {
    if (!equalsIgnoringCase(name, kept)) continue;
    if (++keptLines_ > kKeptFieldLimit) return 431;
    // The library decodes "%XX" (and "%uXXXX") in every field value: with
    // each '%' written "%25" it gives back exactly the received bytes. The
    // line is measured first and then written straight into the head.
    const auto percents = static_cast<std::size_t>(std::count(value.begin(), value.end(), '%'));
    const std::size_t lineSize = kept.size() + 2 + value.size() + 2 * percents + kCrlf.size();
    if (lineSize > kFieldLineLimit) return 400;
    if (head_.text.size() + lineSize > kHeadLimit) return 431;
    reserveSized(head_.text, lineSize);
    head_.text.append(kept).append(": ");
    for (std::string_view rest = value; !rest.empty();) {
      const std::size_t percent = rest.find('%');
      head_.text.append(rest.substr(0, percent));
      if (percent == std::string_view::npos) break;
      head_.text.append("%25");
      rest.remove_prefix(percent + 1);
    }
    head_.text.append(kCrlf);
    if (!value.empty()) head_.fields.emplace(std::string(kept), std::string(value));
    return 0;
  }
  return 0;  // a field nothing of the bridge reads: not passed on
}

Framing RequestFraming::finishHead() {
  if (transferEncoding_ && (head_.http10 || !head_.chunked)) return refuse(400);
  head_.end = at_;
  const AnswerCoding coding = acceptedCodings_.choose(libraryCodings());
  if (coding != AnswerCoding::kIdentity) {
    head_.text.append(kAnswerCodingField).append(": ").append(codingName(coding)).append(kCrlf);
  }
  head_.closeAfter = connectionClose_ || (head_.http10 && !connectionKeepAlive_) ||
                     (hasLength_ && transferEncoding_);
  if (head_.closeAfter) {
    appendSized(head_.text, "Connection: close\r\n");
  } else if (head_.http10) {
    appendSized(head_.text, "Connection: Keep-Alive\r\n");  // the library's own spelling
  }
  if (!head_.chunked && hasLength_) {
    head_.contentLength = cappedValue(lengthText_);
    head_.bodyTooLarge = head_.contentLength > kBodyLimit;
  }
  phase_ = Phase::kBody;
  return Framing::kHead;
}

std::size_t RequestFraming::wireSize() const {
  if (!headComplete() || head_.chunked || head_.bodyTooLarge) return 0;
  return head_.end + static_cast<std::size_t>(head_.contentLength);
}

Framing RequestFraming::lookAtBody(std::string_view bytes) {
  const bool waitsForContinue = head_.expectsContinue && !head_.http10;
  const Framing waiting = waitsForContinue ? Framing::kAwaitContinue : Framing::kNeedMore;
  if (phase_ == Phase::kBody) {
    if (head_.bodyExpected() && encodedContent_) return refuse(415);
    if (head_.bodyTooLarge) return refuse(413);
    if (head_.chunked) {
      phase_ = Phase::kChunkSize;
      ready_.chunked = true;
    } else {
      const std::size_t length = static_cast<std::size_t>(head_.contentLength);
      if (bytes.size() - head_.end < length) return waiting;
      ready_.bodyAt = head_.end;
      ready_.bodySize = length;
      return finish(head_.end + length);
    }
  }
  // As with the head: the chunks are framed within the wire limit only.
  const Framing outcome = lookAtChunks(bytes.substr(0, kRequestWireLimit));
  if (outcome != Framing::kNeedMore) return outcome;
  return bytes.size() >= kRequestWireLimit ? refuse(413) : waiting;
}

Framing RequestFraming::lookAtChunks(std::string_view bytes) {
  for (;;) {
    if (phase_ == Phase::kChunkData) {
      const std::size_t length = static_cast<std::size_t>(chunkLeft_);
      if (bytes.size() - at_ < length + kCrlf.size()) return Framing::kNeedMore;
      if (bytes.substr(at_ + length, kCrlf.size()) != kCrlf) return refuse(400);
      ready_.decoded.append(bytes.substr(at_, length));
      at_ += length + kCrlf.size();
      searchFrom_ = at_;
      phase_ = Phase::kChunkSize;
      continue;
    }
    const std::size_t lineLimit = phase_ == Phase::kTrailer ? kFieldLineLimit : kChunkLineLimit;
    const std::string_view within = bytes.substr(0, at_ + lineLimit);
    const std::string_view line = nextLine(within);
    if (line.empty()) return bytes.size() > within.size() ? refuse(400) : Framing::kNeedMore;
    if (hasBareEnd(line) || line.size() > lineLimit) return refuse(400);
    at_ += line.size();
    searchFrom_ = at_;
    if (phase_ == Phase::kTrailer) {
      if (line == kCrlf) {
        ready_.bodySize = ready_.decoded.size();
        return finish(at_);
      }
      std::string_view name;
      std::string_view value;
      if (checkFieldLine(line, name, value) != 0) return refuse(400);
      continue;  // trailer fields are read and dropped
    }
    std::size_t digits = 0;
    const std::optional<std::uint64_t> size = parseChunkSize(line, digits);
    const std::string_view rest = line.substr(digits, line.size() - digits - kCrlf.size());
    const std::string_view extensions = trimmed(rest);
    if (!size || (!extensions.empty() && extensions.front() != ';') || hasControl(rest)) {
      return refuse(400);
    }
    if (*size > kBodyLimit - ready_.decoded.size()) return refuse(413);
    if (*size == 0) {
      phase_ = Phase::kTrailer;
    } else {
      chunkLeft_ = *size;
      phase_ = Phase::kChunkData;
    }
  }
}

Framing RequestFraming::finish(std::size_t end) {
  ready_.consumed = end;
  ready_.closeAfter = head_.closeAfter;
  // The head's text moves into the request, the library's only copy of it.
  ready_.head = std::move(head_.text);
  head_.text = std::string();
  std::string ending;
  if (ready_.bodySize > 0) {
    ending.append("Content-Length: ").append(std::to_string(ready_.bodySize)).append(kCrlf);
  }
  ending.append(kCrlf);
  appendSized(ready_.head, ending);
  phase_ = Phase::kDone;
  return Framing::kReady;
}

std::string RequestFraming::headAlone() const { return head_.text + std::string(kCrlf); }

FramedRequest frameRequest(std::string_view bytes) {
  RequestFraming framing;
  FramedRequest framed;
  framed.outcome = framing.look(bytes);
  if (framed.outcome == Framing::kHead) framed.outcome = framing.look(bytes);
  framed.status = framing.status();
  framed.expectsContinue = framing.head().expectsContinue;
  if (framed.outcome == Framing::kReady) {
    const ReadyRequest& ready = framing.ready();
    framed.consumed = ready.consumed;
    framed.text = ready.head;
    framed.text.append(ready.body(bytes));
    framed.closeAfter = ready.closeAfter;
  }
  return framed;
}

std::string refusalRequest(int status) {
  return "GET / HTTP/1.1\r\n" + std::string(kRefusalField) + ": " + std::to_string(status) +
         "\r\nConnection: close\r\n\r\n";
}

}  // namespace quorvel
