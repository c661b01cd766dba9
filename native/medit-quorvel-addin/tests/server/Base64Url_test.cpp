/*
 * Tests for the encoder that writes bytes as base64url without padding and for the check of that
 * alphabet. Both get text with zero bytes and bytes above 0x7F, so they must go by length and not
 * by a terminator.
 */
#include "server/Base64Url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// RFC 4648's section 10 vectors without their padding, and the two
// characters where base64url differs from base64.
TEST(Base64UrlWithoutPadding, EncodesEveryLengthOfTheLastGroup) {
  // Three bytes give four characters, one byte left over gives two and two give three: "f" is Zg,
  // "fo" is Zm8. The bytes FB FF split into 62, 63 and 60, which are "-", "_" and "8".
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "-_8"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xFF\xFF\xFF", "____"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64UrlWithoutPadding(c.bytes), c.expected);
  }
}

TEST(IsBase64UrlText, AcceptsOnlyTheUrlSafeAlphabet) {
  EXPECT_TRUE(isBase64UrlText(""));
  EXPECT_TRUE(isBase64UrlText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
  for (const char* text : {"+", "/", "=", " ", ".", "abc~", "\xC3\xA9", "a\tb"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(isBase64UrlText(text));
  }
  // The explicit length keeps the zero byte and the "c" behind it. Built from the literal alone,
  // the text would be "ab" and would rightly be accepted.
  EXPECT_FALSE(isBase64UrlText(std::string("ab\0c", 4)));
}

}  // namespace
}  // namespace quorvel
