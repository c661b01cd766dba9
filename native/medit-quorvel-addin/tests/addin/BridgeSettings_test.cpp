#include "addin/BridgeSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "addin/BuildSettings.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using testing::ProgramDataFolder;
using testing::ScopedEnv;
using testing::TempDir;

TEST(LoadPort, ReadsTheEnvironmentOrFallsBackTo38420) {
  const struct {
    const char* value;  // nullptr: unset
    int expected;
  } cases[] = {
      {nullptr, 38420},       {"", 38420},    {"abc", 38420},    {"2147483648", 38420},
      {"99999999999", 38420}, {"8080", 8080}, {"8080abc", 8080}, {"   8080", 8080},
      {"+8081", 8081},        {"0", 0},       {"-1", -1},        {"70000", 70000},
      {"65536", 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env;
    if (c.value) {
      env.set("MEDIT_LOCAL_PORT", c.value);
    } else {
      env.unset("MEDIT_LOCAL_PORT");
    }
    EXPECT_EQ(loadPort(), c.expected);
  }
}

TEST(LoadToken, TakesTheEnvironmentValueWithoutItsTrailingSpacesAndTabs) {
  ProgramDataFolder programData;
  programData.write("Quorvel/medit-local-token", "token-from-the-file");
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"abc", "abc"},
      {"x", "x"},
      // HTTP drops the blanks at the end of a header value: a token ending in
      // one could never be sent. Leading ones travel and stay.
      {"abc ", "abc"},
      {"abc \t \t", "abc"},
      {"  spaced token  ", "  spaced token"},
      {"\tinner \t blanks", "\tinner \t blanks"},
      // Only spaces and tabs go; other characters are kept as they are.
      {"abc\r\n", "abc\r\n"},
      // Nothing left: the variable counts as unset.
      {"", "token-from-the-file"},
      {" \t ", "token-from-the-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv env;
    env.set("MEDIT_LOCAL_TOKEN", c.value).set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(), c.expected);
  }
}

TEST(LoadToken, TakesTheEnvironmentValueAsUtf8InAnyCodePage) {
  // Korean, accented Latin and a character beyond the BMP: none of these fits
  // the Western code page, Hangul alone fits the Korean one.
  const std::string token = "\xED\x86\xA0\xED\x81\xB0-caf\xC3\xA9-\xF0\x9F\xA6\xB7";
  ProgramDataFolder programData;
  ScopedEnv env;
  env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
  testing::setUtf8EnvironmentVariable("MEDIT_LOCAL_TOKEN", token);
  EXPECT_EQ(loadToken(), token);
  // The same text in the token file gives the same token.
  env.unset("MEDIT_LOCAL_TOKEN");
  programData.write("Quorvel/medit-local-token", token + "\r\n");
  EXPECT_EQ(loadToken(), token);
}

// `text` in UTF-16 with its byte-order mark, as Windows tools write it.
std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(LoadToken, ReadsAndTrimsTheTokenFile) {
  const std::string fallback = kFallbackToken;
  const std::string kUtf8Mark = "\xEF\xBB\xBF";
  const std::string token32 = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"32 chars and CR LF", token32 + "\r\n", token32},
      {"seven chars", "1234567", fallback},
      {"seven chars with blanks", "  1234567 \n", fallback},
      {"eight chars in blanks and tabs", " \t12345678\t \n", "12345678"},
      {"exactly eight", "12345678", "12345678"},
      {"leading empty line stays", "\nabcdefgh", "\nabcdefgh"},
      {"leading CR LF stays", "\r\nabcdefgh\r\n", "\r\nabcdefgh"},
      {"UTF-8 mark dropped", kUtf8Mark + "abcdefgh\r\n", "abcdefgh"},
      {"only one UTF-8 mark dropped", kUtf8Mark + kUtf8Mark + "abcdefgh", kUtf8Mark + "abcdefgh"},
      {"UTF-8 mark not counted", kUtf8Mark + "1234567", fallback},
      {"UTF-8 mark inside stays", "abcd" + kUtf8Mark + "efgh", "abcd" + kUtf8Mark + "efgh"},
      {"UTF-16 LE", utf16(u"abcdefgh\r\n", false), "abcdefgh"},
      {"UTF-16 BE", utf16(u"abcdefgh\r\n", true), "abcdefgh"},
      {"UTF-16 trimmed after decoding", utf16(u" \tabcdefgh \t\r\n", false), "abcdefgh"},
      {"UTF-16 counted in UTF-8 bytes", utf16(u"토큰값", false), "토큰값"},
      {"UTF-16 seven chars", utf16(u"1234567", false), fallback},
      {"UTF-16 surrogate pair", utf16(u"\U0001F600abcd", true),
       "\xF0\x9F\x98\x80"
       "abcd"},
      {"UTF-16 odd length", utf16(u"abcdefgh", false) + "x", fallback},
      {"UTF-16 lone high surrogate",
       utf16(u"abcd", false) + "\x3D\xD8" + utf16(u"efgh", false).substr(2), fallback},
      {"UTF-16 high surrogate at the end", utf16(u"abcdefgh", true) + "\xD8\x3D", fallback},
      {"UTF-16 lone low surrogate", utf16(u"abcdefgh", true) + "\xDE\x00", fallback},
      {"UTF-16 mark only", utf16(u"", false), fallback},
      {"inner line break stays", "abcd\nefgh\n", "abcd\nefgh"},
      {"only blanks", " \t\r\n", fallback},
      {"empty file", "", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDataFolder programData;
    programData.write("Quorvel/medit-local-token", c.content);
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(), c.expected);
  }
}

TEST(LoadToken, FallsBackWhenTheFileUnderTheFolderIsMissingOrUnreadable) {
  ProgramDataFolder programData;
  ScopedEnv env;
  env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
  EXPECT_EQ(loadToken(), kFallbackToken);
  // A folder in the file's place cannot be read as a token.
  std::filesystem::create_directories(programData.path() / "Quorvel" / "medit-local-token");
  EXPECT_EQ(loadToken(), kFallbackToken);
}

// A build without a fallback token (QUORVEL_FALLBACK_TOKEN empty) gets
// nothing where a default build would fall back: the bridge does not start.
TEST(LoadToken, GivesNothingWithoutAFallbackWhereTheDefaultBuildFallsBack) {
  const struct {
    const char* name;
    std::optional<std::string> environment;  // nothing: unset
    std::optional<std::string> file;         // nothing: no file
    std::optional<std::string> expected;
  } cases[] = {
      {"no token anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"a seven-byte file", std::nullopt, "1234567", std::nullopt},
      {"a seven-byte file in blanks", std::nullopt, "  1234567 \r\n", std::nullopt},
      {"an empty file", std::nullopt, "", std::nullopt},
      {"a UTF-16 file of odd length", std::nullopt,
       "\xFF\xFE"
       "a\0b\0c\0d\0e\0f\0g\0h\0x",
       std::nullopt},
      {"an empty variable, no file", "", std::nullopt, std::nullopt},
      {"a variable of blanks, no file", " \t", std::nullopt, std::nullopt},
      {"a good file", std::nullopt, "file-token-0123\r\n", "file-token-0123"},
      {"the environment", "env-token", "1234567", "env-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDataFolder programData;
    if (c.file) programData.write("Quorvel/medit-local-token", *c.file);
    ScopedEnv env;
    env.set("PROGRAMDATA", programData.path().string());
    if (c.environment) {
      env.set("MEDIT_LOCAL_TOKEN", *c.environment);
    } else {
      env.unset("MEDIT_LOCAL_TOKEN");
    }
    EXPECT_EQ(loadToken(""), c.expected);
    // The default build's answer for the same workstation.
    EXPECT_EQ(loadToken("built-in-fallback"), c.expected.value_or("built-in-fallback"));
  }
}

// Without the folder the fixed Windows path is opened as it stands; on other
// systems that is a file of that odd name in the current folder.
class FixedTokenPath : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  TempDir folder_;
  std::filesystem::path previous_;
};

TEST_F(FixedTokenPath, IsUsedOnlyWhenTheFolderQueryFails) {
  // Windows answers the folder query itself and nothing makes it fail; the
  // fixed path would be the system's own folder.
  if (testing::systemCommonAppDataFolder()) GTEST_SKIP() << "the folder query cannot fail here";
  folder_.write("C:\\ProgramData\\Quorvel\\medit-local-token", "fixed-path-token\n");
  {
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").unset("PROGRAMDATA");
    EXPECT_EQ(loadToken(), "fixed-path-token");
  }
  {
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", "");
    EXPECT_EQ(loadToken(), "fixed-path-token");
  }
  {
    // The folder is known but holds no token file: no second try at the fixed path.
    ProgramDataFolder programData;
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(), kFallbackToken);
  }
}

}  // namespace
}  // namespace quorvel
