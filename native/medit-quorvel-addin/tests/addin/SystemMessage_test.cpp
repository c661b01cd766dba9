#include "addin/SystemMessage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace quorvel {
namespace {

// The messages of both categories, for codes the system knows and one it does
// not, go into answers as they come: each must be text the strict JSON writer
// takes, with no line break or blank at the end.
TEST(SystemMessage, IsUtf8WithoutATrailingLineBreakForEveryCategory) {
  const struct {
    const char* name;
    std::error_code error;
  } cases[] = {
      {"generic: no such file", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"generic: not a directory", std::make_error_code(std::errc::not_a_directory)},
      {"generic: permission denied", std::make_error_code(std::errc::permission_denied)},
      {"system: 2", std::error_code(2, std::system_category())},
      {"system: 3", std::error_code(3, std::system_category())},
      {"system: 5", std::error_code(5, std::system_category())},
      {"system: 183", std::error_code(183, std::system_category())},
      {"system: unknown", std::error_code(0x2000ABCD, std::system_category())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = platform::systemMessage(c.error);
    ASSERT_FALSE(text.empty());
    EXPECT_NO_THROW(nlohmann::json(text).dump()) << "not UTF-8";
    const char last = text.back();
    EXPECT_TRUE(last != '\n' && last != '\r' && last != ' ') << text;
  }
}

}  // namespace
}  // namespace quorvel
