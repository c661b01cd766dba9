#include <windows.h>
// shlobj.h needs the definitions of windows.h first.
#include <shlobj.h>

#include "addin/Platform.h"

namespace quorvel::platform {

std::optional<std::string> commonAppDataFolder() {
  char folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) {
    return std::nullopt;
  }
  return std::string(folder);
}

// The process environment block, which the C runtime's copy mirrors; read
// with the system's call (MinGW's C runtime has no _dupenv_s to link).
std::optional<std::string> environmentVariable(const char* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::string value(size, '\0');
  // The value may change between the two calls: ask again until it fits.
  while (true) {
    const DWORD length = GetEnvironmentVariableA(name, value.data(), size);
    if (length == 0) {
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
    }
    if (length < size) {
      value.resize(length);
      return value;
    }
    size = length;
    value.assign(size, '\0');
  }
}

}  // namespace quorvel::platform
