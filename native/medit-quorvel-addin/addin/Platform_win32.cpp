#include <windows.h>
// shlobj.h needs the definitions of windows.h first.
#include <shlobj.h>

#include <cstdlib>

#include "addin/Platform.h"

namespace quorvel::platform {

std::optional<std::string> commonAppDataFolder() {
  char folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) {
    return std::nullopt;
  }
  return std::string(folder);
}

std::optional<std::string> environmentVariable(const char* name) {
  char* value = nullptr;
  std::size_t length = 0;
  if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) return std::nullopt;
  std::string text(value);
  std::free(value);
  return text;
}

}  // namespace quorvel::platform
