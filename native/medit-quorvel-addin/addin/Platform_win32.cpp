#include <windows.h>
// shlobj.h needs the definitions of windows.h first.
#include <shlobj.h>

#include <cwchar>
#include <cwctype>

#include "addin/Platform.h"

namespace quorvel::platform {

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

// Closes a handle at scope exit.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A name in the device namespace ("\\.\pipe\...", "\\.\COM1", "\\?\" but
// for a drive's path): pipes and devices, never opened.
bool isDeviceNamespace(const std::wstring& name) {
  const auto startsWith = [&name](const wchar_t* prefix) {
    return name.compare(0, std::wcslen(prefix), prefix) == 0;
  };
  if (startsWith(L"\\\\.\\") || startsWith(L"\\??\\")) return true;
  if (!startsWith(L"\\\\?\\")) return false;
  const bool drivePath =
      name.size() >= 7 && iswalpha(name[4]) && name[5] == L':' && name[6] == L'\\';
  return !drivePath && !startsWith(L"\\\\?\\UNC\\");
}

}  // namespace

std::optional<std::string> commonAppDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) {
    return std::nullopt;
  }
  try {
    return toUtf8(folder);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
  try {
    const std::wstring name = path.wstring();
    if (isDeviceNamespace(name)) return std::nullopt;
    // A folder or a device is not opened; what is opened must be a disk file.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return std::nullopt;
    }
    const Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || GetFileType(file.get()) != FILE_TYPE_DISK) {
      return std::nullopt;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > limit) {
      return std::nullopt;
    }
    // One byte beyond the limit tells a file that grew since.
    std::string content(limit + 1, '\0');
    std::size_t got = 0;
    while (got < content.size()) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(content.size() - got);
      if (!ReadFile(file.get(), content.data() + got, want, &read, nullptr)) return std::nullopt;
      if (read == 0) break;
      got += read;
    }
    if (got > limit) return std::nullopt;
    content.resize(got);
    return content;
  } catch (...) {
    return std::nullopt;
  }
}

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
