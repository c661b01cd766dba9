#include "addin/BridgeSettings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "addin/BuildSettings.h"
#include "addin/Platform.h"
#include "server/IntegerText.h"

namespace quorvel {
namespace {

constexpr std::size_t kMinimumTokenFileBytes = 8;
// A longer token could never be sent: the bridge reads a header line of at
// most 8 KiB, "Authorization: Bearer " and the token. A larger file is no
// token, and is not read at all.
constexpr std::size_t kTokenFileLimit = 8192;
constexpr char kFixedTokenFilePath[] = "C:\\ProgramData\\Quorvel\\medit-local-token";

std::filesystem::path tokenFilePath() {
  const std::optional<std::string> folder = platform::commonAppDataFolder();
  if (!folder) return std::filesystem::path(kFixedTokenFilePath);
  return std::filesystem::u8path(*folder) / "Quorvel" / "medit-local-token";
}

// Appends the UTF-8 form of one code point (at most U+10FFFF, no surrogate).
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 bytes (after their byte-order mark) as UTF-8; nothing for an odd
// number of bytes or a surrogate without its partner.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unitAt = [&](std::size_t pos) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(bytes[pos]);
    const auto second = static_cast<unsigned char>(bytes[pos + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  std::string text;
  for (std::size_t pos = 0; pos < bytes.size(); pos += 2) {
    std::uint32_t unit = unitAt(pos);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (pos + 2 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = unitAt(pos + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      pos += 2;
    }
    appendUtf8(text, unit);
  }
  return text;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

void dropTrailingSpacesAndTabs(std::string& text) {
  while (!text.empty() && isSpaceOrTab(text.back())) text.pop_back();
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The file's bytes as the token's text: one leading UTF-8 byte-order mark is
// dropped, a file with a UTF-16 mark (either byte order) is read as UTF-16
// and becomes UTF-8, anything else is taken byte for byte. Nothing when a
// UTF-16 file is not valid UTF-16.
std::optional<std::string> tokenFileText(std::string content) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
  constexpr std::string_view kUtf16BigMark = "\xFE\xFF";
  const std::string_view bytes = content;
  if (startsWith(bytes, kUtf8Mark)) return content.substr(kUtf8Mark.size());
  if (startsWith(bytes, kUtf16LittleMark)) {
    return utf16ToUtf8(bytes.substr(kUtf16LittleMark.size()), false);
  }
  if (startsWith(bytes, kUtf16BigMark))
    return utf16ToUtf8(bytes.substr(kUtf16BigMark.size()), true);
  return content;
}

// Read as bytes, in the same way on every system (a text-mode read would turn
// CR LF into LF on Windows only and would mangle UTF-16 content), and only
// from a regular file of at most kTokenFileLimit bytes: this runs on the
// host's thread as Medit Link starts, where a FIFO at the name would hang it
// and a huge file would become the token.
std::optional<std::string> readTokenFile() {
  std::optional<std::string> content = platform::readRegularFile(tokenFilePath(), kTokenFileLimit);
  if (!content) return std::nullopt;
  std::optional<std::string> text = tokenFileText(std::move(*content));
  if (!text) return std::nullopt;
  std::string token = trimTokenText(std::move(*text));
  if (token.size() < kMinimumTokenFileBytes) return std::nullopt;
  return token;
}

}  // namespace

int loadPort() {
  try {
    const std::optional<std::string> text = platform::environmentVariable("MEDIT_LOCAL_PORT");
    return text ? toInt32(*text) : kDefaultPort;
  } catch (...) {
    return kDefaultPort;
  }
}

std::optional<std::string> loadToken(std::string_view fallback) {
  try {
    std::optional<std::string> token = platform::environmentVariable("MEDIT_LOCAL_TOKEN");
    if (token) {
      dropTrailingSpacesAndTabs(*token);
      if (!token->empty()) return token;
    }
    token = readTokenFile();
    if (token) return token;
  } catch (...) {
  }
  if (fallback.empty()) return std::nullopt;
  return std::string(fallback);
}

std::optional<std::string> loadToken() { return loadToken(kFallbackToken); }

std::string trimTokenText(std::string text) {
  const auto isTrailingBlank = [](char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
  };
  while (!text.empty() && isTrailingBlank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

}  // namespace quorvel
