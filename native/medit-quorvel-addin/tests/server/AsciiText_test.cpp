#include "server/AsciiText.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  const struct {
    std::string a;
    std::string b;
    bool equal;
  } rows[] = {
      {"ConnectQuorvel", "connectquorvel", true},
      {"LOCALHOST", "localhost", true},
      {"", "", true},
      {"localhost", "localhost ", false},
      {"localhos", "localhost", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by the case bit but are no letters
      {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä in UTF-8 are not folded
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a + " / " + row.b);
    EXPECT_EQ(equalsIgnoringAsciiCase(row.a, row.b), row.equal);
    EXPECT_EQ(equalsIgnoringAsciiCase(row.b, row.a), row.equal);
  }
}

}  // namespace
}  // namespace quorvel
