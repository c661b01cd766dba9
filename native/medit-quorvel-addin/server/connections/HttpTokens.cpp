/*
 * Classifies, folds and trims bytes by ASCII value alone, without locale or allocation; the token
 * test builds on the folding.
 */
#include "server/connections/HttpTokens.h"

namespace quorvel {

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= '0' && u <= '9') return true;
  if (lowerAscii(c) >= 'a' && lowerAscii(c) <= 'z') return true;
  // The view leaves out the literal's terminating NUL, so a NUL byte is no match.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Still points into the caller's buffer, which must outlive it; all-blank input gives an empty
  // view.
  return text;
}

}  // namespace quorvel
