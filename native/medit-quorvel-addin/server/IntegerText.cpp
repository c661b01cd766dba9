/*
 * Converts text to an int in one pass from left to right: white space, one optional sign, then
 * digits gathered in 64 bits, so that a value out of range is noticed before it is narrowed.
 */
#include "server/IntegerText.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quorvel {
namespace {

bool isStoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int toInt32(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && isStoiSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !isDigit(text[pos])) {
    throw std::invalid_argument("invalid stoi argument");
  }
  // Accumulate as a magnitude; the negative range reaches one further than the positive.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                      : static_cast<std::int64_t>(std::numeric_limits<int>::max());
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; pos < text.size() && isDigit(text[pos]); ++pos) {
    // Once past the limit the magnitude stops growing, so no run of digits can overflow 64 bits.
    // "2147483648" exceeds the positive limit by one and throws, while "-2147483648" just fits.
    if (!overflow) {
      magnitude = magnitude * 10 + (text[pos] - '0');
      overflow = magnitude > limit;
    }
  }
  if (overflow) throw std::out_of_range("stoi argument out of range");
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace quorvel
