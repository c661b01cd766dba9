/*
 * Checks hmacSha256 against published vectors. Keys and messages are byte strings made by small
 * helpers, and the raw digest is turned into hex so that it can be compared with the text of the
 * standard.
 */
#include "server/Hmac.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// Each byte becomes two lower-case digits, high half first, so the 32 bytes of a digest give 64
// characters.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Where char is signed, the byte 0xb0 would be -80 and its shift a negative index into the
    // digits. As unsigned char it is 176, which gives 11 and 0, "b0".
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string repeated(char byte, std::size_t count) { return std::string(count, byte); }

// Both ends are included, so 1 to 25 gives 25 bytes.
std::string countingBytes(int from, int to) {
  std::string bytes;
  for (int b = from; b <= to; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// RFC 4231, section 4: the test cases of HMAC-SHA256. Case 5 gives only the
// first 128 bits of the output.
TEST(HmacSha256, GivesTheOutputsOfRfc4231) {
  // SHA-256 works on blocks of 64 bytes, and HMAC hashes a longer key before using it. Only the
  // two rows with 131 bytes of key take that path.
  const struct {
    const char* name;
    std::string key;
    std::string message;
    std::string expected;  // hex; a prefix for the truncated case
  } cases[] = {
      {"case 1", repeated('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2: a key shorter than the output", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3: 50 bytes of 0xdd", repeated('\xaa', 20), repeated('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4: 25 counting bytes of key", countingBytes(1, 25), repeated('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 5: truncated to 128 bits", repeated('\x0c', 20), "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552b"},
      {"case 6: a key larger than the block", repeated('\xaa', 131),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7: key and data larger than the block", repeated('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string digest = hmacSha256(c.key, c.message);
    // The length is checked on its own because the next line compares only as many digits as the
    // row gives: 32 of 64 in case 5. A digest with bytes too many would pass that comparison.
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(hex(digest).substr(0, c.expected.size()), c.expected);
  }
}

}  // namespace
}  // namespace quorvel
