/*
 * Answers both queries through getenv; a variable set to empty comes back as an empty string, but
 * as a folder it counts as nothing.
 */
#include <cstdlib>

#include "addin/Platform.h"

namespace quorvel::platform {

std::optional<std::string> commonAppDataFolder() {
  std::optional<std::string> folder = environmentVariable("PROGRAMDATA");
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvel::platform
