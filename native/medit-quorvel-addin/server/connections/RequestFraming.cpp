#include "server/connections/RequestFraming.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {
namespace {

// The longest chunk-size line (size, extensions and CRLF) of a chunked body.
constexpr std::size_t kChunkLineLimit = 4096;
constexpr std::string_view kCrlf = "\r\n";

FramedRequest needMore() { return FramedRequest{}; }

FramedRequest refused(int status) {
  FramedRequest framed;
  framed.outcome = Framing::kRefused;
  framed.status = status;
  return framed;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return true;
  if (lower(c) >= 'a' && lower(c) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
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

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits a field value at its commas into trimmed elements.
std::vector<std::string_view> listElements(std::string_view value) {
  std::vector<std::string_view> elements;
  for (;;) {
    const std::size_t comma = value.find(',');
    elements.push_back(trimmed(value.substr(0, comma)));
    if (comma == std::string_view::npos) return elements;
    value.remove_prefix(comma + 1);
  }
}

// "METHOD SP target SP HTTP/1.x" without its CRLF.
bool isRequestLine(std::string_view line, bool& http10) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || !isToken(line.substr(0, first))) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  for (const char c : line.substr(first + 1, second - first - 1)) {
    if (c == ' ' || isControl(c)) return false;
  }
  const std::string_view version = line.substr(second + 1);
  http10 = version == "HTTP/1.0";
  return http10 || version == "HTTP/1.1";
}

// A partial request line that can still become a request line: no control
// character and at most a final CR.
bool mayBecomeRequestLine(std::string_view partial) {
  if (!partial.empty() && partial.back() == '\r') partial.remove_suffix(1);
  return !hasControl(partial) && partial.find('\t') == std::string_view::npos;
}

// What the head says about the request's body and its handling.
struct HeadFacts {
  bool http10 = false;
  std::optional<std::uint64_t> contentLength;
  std::string_view declaredLength;  // as received
  bool contentLengthTooLarge = false;
  bool transferEncoding = false;
  bool chunked = false;
  bool expectsContinue = false;
  bool encodedContent = false;
  std::string canonicalFields;  // the header lines kept, each with its CRLF
};

// Digits only; beyond the body limit it only matters that it is too large.
std::optional<std::uint64_t> parseLength(std::string_view digits, bool& tooLarge) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value <= kBodyLimit) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  tooLarge = value > kBodyLimit;
  return value;
}

// Takes one header field in; 0 when it is acceptable, else the refusal.
int takeField(std::string_view name, std::string_view value, std::string_view line,
              HeadFacts& facts) {
  if (equalsIgnoringCase(name, "Content-Length")) {
    for (const std::string_view element : listElements(value)) {
      bool tooLarge = false;
      const std::optional<std::uint64_t> length = parseLength(element, tooLarge);
      if (!length) return 400;
      if (facts.contentLength && *facts.contentLength != *length) return 400;
      facts.contentLength = length;
      facts.contentLengthTooLarge = tooLarge;
      facts.declaredLength = element;
    }
    return 0;
  }
  if (equalsIgnoringCase(name, "Transfer-Encoding")) {
    for (const std::string_view coding : listElements(value)) {
      if (!equalsIgnoringCase(coding, "chunked")) return isToken(coding) ? 501 : 400;
      if (facts.chunked) return 400;  // chunked twice
      facts.chunked = true;
    }
    facts.transferEncoding = true;
    return 0;
  }
  if (equalsIgnoringCase(name, "Expect")) {
    facts.expectsContinue = facts.expectsContinue || equalsIgnoringCase(value, "100-continue");
    return 0;
  }
  if (equalsIgnoringCase(name, "Content-Encoding") && !equalsIgnoringCase(value, "identity")) {
    facts.encodedContent = true;
  }
  facts.canonicalFields.append(line);
  return 0;
}

// One header line with its CRLF: 0 when acceptable, else the refusal.
int takeFieldLine(std::string_view line, HeadFacts& facts) {
  if (line.size() > kFieldLineLimit) return 400;
  const std::string_view content = line.substr(0, line.size() - kCrlf.size());
  if (content.front() == ' ' || content.front() == '\t') return 400;  // obs-fold
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos || !isToken(content.substr(0, colon))) return 400;
  const std::string_view value = content.substr(colon + 1);
  for (const char c : value) {
    if (isControl(c)) return 400;
  }
  return takeField(content.substr(0, colon), trimmed(value), line, facts);
}

// The next line of `bytes` from `from`, with its CRLF; empty when it has not
// all come. `bareEnd` is set for a LF without its CR or a CR alone inside.
std::string_view nextLine(std::string_view bytes, std::size_t from, bool& bareEnd) {
  const std::size_t lf = bytes.find('\n', from);
  if (lf == std::string_view::npos) return {};
  const std::string_view line = bytes.substr(from, lf + 1 - from);
  bareEnd = line.size() < 2 || line[line.size() - 2] != '\r' ||
            line.substr(0, line.size() - 2).find('\r') != std::string_view::npos;
  return line;
}

// The body's chunks, decoded: where each one's data lies in the buffer.
struct Chunks {
  std::vector<std::string_view> data;
  std::size_t size = 0;
  std::size_t end = 0;  // just after the trailer section
};

// Reads a hexadecimal chunk size; nullopt when there is none.
std::optional<std::uint64_t> parseChunkSize(std::string_view line, std::size_t& digits) {
  std::uint64_t value = 0;
  digits = 0;
  while (digits < line.size()) {
    const char c = lower(line[digits]);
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

// Decodes a chunked body from `from`: kNeedMore, kRefused, or kReady with
// `chunks` filled in.
// `progress`, when given, says where to go on from and is advanced after
// each whole chunk; `chunks.data` is then only filled from there on.
Framing decodeChunks(std::string_view bytes, std::size_t from, Chunks& chunks, int& status,
                     ChunkProgress* progress) {
  std::size_t at = from;
  if (progress != nullptr && progress->at > from && progress->at <= bytes.size()) {
    at = progress->at;
    chunks.size = progress->decoded;
  }
  for (;;) {
    bool bareEnd = false;
    const std::string_view line = nextLine(bytes, at, bareEnd);
    if (line.empty()) {
      status = 400;
      return bytes.size() - at > kChunkLineLimit ? Framing::kRefused : Framing::kNeedMore;
    }
    status = 400;
    if (bareEnd || line.size() > kChunkLineLimit) return Framing::kRefused;
    std::size_t digits = 0;
    const std::optional<std::uint64_t> size = parseChunkSize(line, digits);
    const std::string_view rest = line.substr(digits, line.size() - digits - kCrlf.size());
    const std::string_view extensions = trimmed(rest);
    if (!size || (!extensions.empty() && extensions.front() != ';') || hasControl(rest)) {
      return Framing::kRefused;
    }
    at += line.size();
    if (*size > kBodyLimit - chunks.size) {
      status = 413;
      return Framing::kRefused;
    }
    if (*size == 0) break;
    const std::size_t length = static_cast<std::size_t>(*size);
    if (bytes.size() - at < length + kCrlf.size()) return Framing::kNeedMore;
    if (bytes.substr(at + length, kCrlf.size()) != kCrlf) return Framing::kRefused;
    chunks.data.push_back(bytes.substr(at, length));
    chunks.size += length;
    at += length + kCrlf.size();
    if (progress != nullptr) *progress = ChunkProgress{at, chunks.size};
  }
  // Trailer fields: read and dropped.
  for (;;) {
    bool bareEnd = false;
    const std::string_view line = nextLine(bytes, at, bareEnd);
    if (line.empty()) {
      return bytes.size() - at > kFieldLineLimit ? Framing::kRefused : Framing::kNeedMore;
    }
    if (bareEnd) return Framing::kRefused;
    at += line.size();
    if (line == kCrlf) break;
    HeadFacts ignored;
    if (takeFieldLine(line, ignored) != 0) return Framing::kRefused;
  }
  chunks.end = at;
  return Framing::kReady;
}

std::size_t emptyLinesBefore(std::string_view bytes) {
  std::size_t at = 0;
  while (bytes.substr(at, kCrlf.size()) == kCrlf) at += kCrlf.size();
  return at;
}

FramedRequest ready(std::string head, std::size_t consumed, const HeadFacts& facts) {
  FramedRequest framed;
  framed.outcome = Framing::kReady;
  framed.text = std::move(head);
  framed.consumed = consumed;
  framed.closeAfter = facts.contentLength.has_value() && facts.transferEncoding;
  framed.expectsContinue = facts.expectsContinue;
  return framed;
}

// The head's request line and kept header lines, the body's length and the
// empty line: the start of the canonical text.
std::string canonicalHead(std::string_view requestLine, const HeadFacts& facts,
                          std::size_t bodySize) {
  std::string text;
  text.reserve(requestLine.size() + facts.canonicalFields.size() + 32 + bodySize);
  text.append(requestLine).append(facts.canonicalFields);
  if (bodySize > 0) text.append("Content-Length: ").append(std::to_string(bodySize)).append(kCrlf);
  text.append(kCrlf);
  return text;
}

// A body over the limit is never read: the head alone goes on, with its
// declared length, and the connection closes after the answer.
FramedRequest oversized(std::string_view requestLine, std::size_t headEnd, const HeadFacts& facts) {
  std::string text(requestLine);
  text.append(facts.canonicalFields)
      .append("Content-Length: ")
      .append(facts.declaredLength)
      .append(kCrlf)
      .append(kCrlf);
  FramedRequest framed = ready(std::move(text), headEnd, facts);
  framed.closeAfter = true;
  return framed;
}

FramedRequest frameBody(std::string_view bytes, std::size_t bodyStart, std::string_view requestLine,
                        const HeadFacts& facts, ChunkProgress* progress) {
  const bool bodyExpected =
      facts.chunked || (facts.contentLength.has_value() && *facts.contentLength > 0);
  if (bodyExpected && facts.encodedContent) return refused(415);
  FramedRequest waiting = needMore();
  if (facts.expectsContinue) {
    waiting.outcome = Framing::kAwaitContinue;
    waiting.expectsContinue = true;
  }
  if (facts.chunked) {
    Chunks chunks;
    int status = 400;
    const Framing outcome = decodeChunks(bytes, bodyStart, chunks, status, progress);
    if (outcome == Framing::kRefused) return refused(status);
    if (outcome == Framing::kNeedMore) {
      return bytes.size() >= kRequestWireLimit ? refused(413) : waiting;
    }
    if (progress != nullptr) {
      // Resumed: one pass from the start gathers every chunk.
      chunks = Chunks{};
      decodeChunks(bytes, bodyStart, chunks, status, nullptr);
    }
    std::string text = canonicalHead(requestLine, facts, chunks.size);
    for (const std::string_view data : chunks.data) text.append(data);
    return ready(std::move(text), chunks.end, facts);
  }
  const std::size_t length =
      facts.contentLength ? static_cast<std::size_t>(*facts.contentLength) : 0;
  if (bytes.size() - bodyStart < length) {
    waiting.wireSize = bodyStart + length;
    return waiting;
  }
  std::string text = canonicalHead(requestLine, facts, length);
  text.append(bytes.substr(bodyStart, length));
  return ready(std::move(text), bodyStart + length, facts);
}

}  // namespace

bool onlyEmptyLines(std::string_view bytes) {
  const std::size_t at = emptyLinesBefore(bytes);
  return at == bytes.size() || (at + 1 == bytes.size() && bytes.back() == '\r');
}

FramedRequest frameRequest(std::string_view bytes, ChunkProgress* progress) {
  const std::size_t start = emptyLinesBefore(bytes);
  bool bareEnd = false;
  const std::string_view requestLine = nextLine(bytes, start, bareEnd);
  if (requestLine.empty()) {
    const std::string_view partial = bytes.substr(start);
    if (bytes.size() > kHeadLimit) return refused(431);  // empty lines without end
    if (partial.size() > kRequestLineLimit) return refused(414);
    return mayBecomeRequestLine(partial) ? needMore() : refused(400);
  }
  if (requestLine.size() > kRequestLineLimit) return refused(414);
  HeadFacts facts;
  if (bareEnd || !isRequestLine(requestLine.substr(0, requestLine.size() - 2), facts.http10)) {
    return refused(400);
  }
  std::size_t at = start + requestLine.size();
  for (;;) {
    const std::string_view line = nextLine(bytes, at, bareEnd);
    if (line.empty()) {
      if (bytes.size() > kHeadLimit) return refused(431);
      return bytes.size() - at > kFieldLineLimit ? refused(400) : needMore();
    }
    if (at + line.size() > kHeadLimit) return refused(431);
    if (bareEnd) return refused(400);
    at += line.size();
    if (line == kCrlf) break;
    if (const int status = takeFieldLine(line, facts); status != 0) return refused(status);
  }
  if (facts.transferEncoding && (facts.http10 || !facts.chunked)) return refused(400);
  if (facts.contentLengthTooLarge && !facts.transferEncoding) {
    return oversized(requestLine, at, facts);
  }
  return frameBody(bytes, at, requestLine, facts, progress);
}

}  // namespace quorvel
