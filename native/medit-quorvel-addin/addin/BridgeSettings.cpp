#include "addin/BridgeSettings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "addin/BuildSettings.h"
#include "addin/Platform.h"
#include "server/IntegerText.h"

namespace quorvel {
namespace {

constexpr std::size_t kMinimumTokenFileBytes = 8;
constexpr char kFixedTokenFilePath[] = "C:\\ProgramData\\Quorvel\\medit-local-token";

std::filesystem::path tokenFilePath() {
  const std::optional<std::string> folder = platform::commonAppDataFolder();
  if (!folder) return std::filesystem::path(kFixedTokenFilePath);
  return std::filesystem::path(*folder) / "Quorvel" / "medit-local-token";
}

std::optional<std::string> readTokenFile() {
  std::ifstream file(tokenFilePath());
  if (!file) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  std::string token = trimTokenText(std::move(content));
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

std::string loadToken() {
  try {
    std::optional<std::string> token = platform::environmentVariable("MEDIT_LOCAL_TOKEN");
    if (token && !token->empty()) return *token;
    token = readTokenFile();
    if (token) return *token;
  } catch (...) {
  }
  return kFallbackToken;
}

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
