/*
 * Pins how toInt32 turns text into a 32-bit int: leading blanks and a sign are taken, reading
 * stops at the first character that is no digit, and text without digits or beyond the range
 * throws with a fixed message.
 */
#include "server/IntegerText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

TEST(ToInt32, ReadsLikeStoi) {
  // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"-1", -1},
      {"+5", 5},
      {"  8080", 8080},
      {"\t\n12", 12},
      {"8080abc", 8080},
      {"10 20", 10},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"00000000000000000012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toInt32(c.text), c.expected);
  }
}

TEST(ToInt32, RefusesTextWithoutDigits) {
  for (const char* text : {"", "abc", "-", "+", " ", "- 5", "+-5", "x12"}) {
    SCOPED_TRACE(text);
    try {
      toInt32(text);
      // Reached only when nothing was thrown; an exception of another type leaves the test body
      // and fails the test too.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoi argument");
    }
  }
}

TEST(ToInt32, RefusesValuesBeyondThirtyTwoBits) {
  for (const char* text : {"2147483648", "-2147483649", "99999999999", "12345678901234567890123"}) {
    SCOPED_TRACE(text);
    try {
      toInt32(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoi argument out of range");
    }
  }
}

}  // namespace
}  // namespace quorvel
