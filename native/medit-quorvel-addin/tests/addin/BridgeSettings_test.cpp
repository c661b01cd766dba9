#include "addin/BridgeSettings.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "addin/BuildSettings.h"
#include "addin/TokenFileTable.h"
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

// The table of token shapes shared with the guide's tests: each row's bytes
// and the add-in's token for them (null: the fallback token).
const nlohmann::json& tokenFileTable() {
  static const nlohmann::json table = nlohmann::json::parse(testing::kTokenFileTableJson);
  return table;
}

// The code points of UTF-8 text (JSON strings are valid UTF-8).
std::u32string codePoints(const std::string& text) {
  std::u32string points;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t point = length == 1   ? lead
                          : length == 2 ? lead & 0x1F
                          : length == 3 ? lead & 0x0F
                                        : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
      point = (point << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    points += static_cast<char32_t>(point);
    pos += length;
  }
  return points;
}

// `text` in UTF-16 with its byte-order mark, as Windows tools write it.
std::string utf16(const std::string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  const auto appendUnit = [&](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  for (const char32_t point : codePoints(text)) {
    if (point < 0x10000) {
      appendUnit(point);
    } else {
      appendUnit(0xD800 + ((point - 0x10000) >> 10));
      appendUnit(0xDC00 + ((point - 0x10000) & 0x3FF));
    }
  }
  return bytes;
}

std::string hexBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t pos = 0; pos + 1 < hex.size(); pos += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(pos, 2), nullptr, 16));
  }
  return bytes;
}

// The bytes of a row's pieces, joined (see the table's "about").
std::string pieceBytes(const nlohmann::json& pieces) {
  std::string bytes;
  for (const nlohmann::json& piece : pieces) {
    if (piece.contains("text")) bytes += piece["text"].get<std::string>();
    if (piece.contains("utf16le")) bytes += utf16(piece["utf16le"].get<std::string>(), false);
    if (piece.contains("utf16be")) bytes += utf16(piece["utf16be"].get<std::string>(), true);
    if (piece.contains("hex")) bytes += hexBytes(piece["hex"].get<std::string>());
    if (piece.contains("fallbackToken")) bytes += kFallbackToken;
  }
  return bytes;
}

void writeFile(const std::filesystem::path& at, const std::string& content) {
  std::ofstream(at, std::ios::binary | std::ios::trunc) << content;
}

std::string addinToken(const nlohmann::json& row) {
  return row["addin"].is_null() ? std::string(kFallbackToken) : row["addin"].get<std::string>();
}

TEST(LoadToken, TakesTheEnvironmentValueWithoutItsTrailingSpacesAndTabs) {
  // HTTP drops the blanks at the end of a header value: a token ending in one
  // could never be sent. Leading ones travel and stay; only spaces and tabs
  // go; a value of nothing else counts as unset.
  ProgramDataFolder programData;
  programData.write("Quorvel/medit-local-token",
                    tokenFileTable()["environmentFile"].get<std::string>());
  ASSERT_FALSE(tokenFileTable()["environment"].empty());
  for (const nlohmann::json& row : tokenFileTable()["environment"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    ScopedEnv env;
    env.set("MEDIT_LOCAL_TOKEN", pieceBytes(row["variable"]))
        .set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(), addinToken(row));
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

TEST(LoadToken, ReadsAndTrimsTheTokenFile) {
  ASSERT_FALSE(tokenFileTable()["files"].empty());
  for (const nlohmann::json& row : tokenFileTable()["files"]) {
    SCOPED_TRACE(row["name"].get<std::string>());
    ProgramDataFolder programData;
    if (!row["content"].is_null()) {
      programData.write("Quorvel/medit-local-token", pieceBytes(row["content"]));
    }
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(), addinToken(row));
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

// Only a regular file of at most 8 KiB is read, without waiting on what the
// name is: anything else is no token file, so the fallback (or, without one,
// nothing). Each row would hang the host's start or become a huge token if it
// were read whole; the test program's time bound catches a hang.
TEST(LoadToken, ReadsOnlyARegularFileOfAtMost8KiB) {
  const std::string longest(8192, 't');
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::optional<std::string> expected;  // nothing: no token file
  } rows[] = {
      {"8 KiB", [&](const std::filesystem::path& at) { writeFile(at, longest); }, longest},
      {"8 KiB and a line end",
       [&](const std::filesystem::path& at) { writeFile(at, longest + "\n"); }, std::nullopt},
      {"256 MiB holding a token",
       [](const std::filesystem::path& at) {
         writeFile(at, "huge-file-token\n");
         std::filesystem::resize_file(at, std::uintmax_t{256} << 20);
       },
       std::nullopt},
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directories(at); },
       std::nullopt},
#ifndef _WIN32
      {"a FIFO without a writer",
       [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       std::nullopt},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProgramDataFolder programData;
    const std::filesystem::path at = programData.path() / "Quorvel" / "medit-local-token";
    std::filesystem::create_directories(at.parent_path());
    row.make(at);
    ScopedEnv env;
    env.unset("MEDIT_LOCAL_TOKEN").set("PROGRAMDATA", programData.path().string());
    EXPECT_EQ(loadToken(""), row.expected);
    EXPECT_EQ(loadToken("built-in-fallback"), row.expected.value_or("built-in-fallback"));
  }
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
