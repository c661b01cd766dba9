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

namespace {

// The UTF-16 text as UTF-8 (a lone surrogate becomes U+FFFD).
std::string toUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int wideLength = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wideLength, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::wstring toWide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

}  // namespace

// The process environment block, which the C runtime's copy mirrors; read
// with the system's wide call, so the value does not pass through the ANSI
// code page (MinGW's C runtime has no _dupenv_s to link).
std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wideName = toWide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  // The value may change between the two calls: ask again until it fits.
  while (true) {
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0) {
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                      : std::optional<std::string>("");
    }
    if (length < size) {
      value.resize(length);
      return toUtf8(value);
    }
    size = length;
    value.assign(size, L'\0');
  }
}

}  // namespace quorvel::platform
