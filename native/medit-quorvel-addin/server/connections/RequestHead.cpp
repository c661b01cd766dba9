#include "server/connections/RequestHead.h"

namespace quorvel {
namespace {

// The library's limit for a request line: a longer one is answered 414.
constexpr std::size_t kRequestLineLimit = 8192;

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A line the library may accept as a request line; anything else it answers
// with 400 (or 414) before it reads a header.
bool mayBeRequestLine(std::string_view line) {
  return line.size() <= kRequestLineLimit &&
         (endsWith(line, " HTTP/1.1\r\n") || endsWith(line, " HTTP/1.0\r\n"));
}

}  // namespace

bool headReadyForWorker(std::string_view bytes) {
  if (bytes.size() >= kHeadGatherLimit) return true;
  const std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos) return bytes.size() > kRequestLineLimit;
  if (!mayBeRequestLine(bytes.substr(0, lineEnd + 1))) return true;
  // The head ends with a line that is "\r\n" alone; lines ending in a bare
  // "\n" are header lines the library skips.
  return bytes.find("\n\r\n", lineEnd) != std::string_view::npos;
}

}  // namespace quorvel
