#include <windows.h>

#include <stdexcept>
#include <string>

#include "DynamicLibrary.h"
#include "PathText.h"
#include "WideText_win32.h"

namespace medit_host {
namespace {

// The system's text for `code` as UTF-8, without the trailing line break.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      length > 0 && text ? medit_sim::utf8FromWide(std::wstring(text, length)) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "the loader failed";
  return message + " (error " + std::to_string(code) + ")";
}

bool hasFolder(const std::string& path) { return path.find_first_of("/\\") != std::string::npos; }

}  // namespace

DynamicLibrary::DynamicLibrary(const std::string& path) {
  // A path with a folder is loaded with that folder searched first for the
  // library's own imports (the SDK stand-in beside it), as the host does; a
  // bare name is a file of the current folder, never a search of the PATH.
  std::string file = hasFolder(path) ? path : ".\\" + path;
  for (char& c : file) {
    if (c == '/') c = '\\';
  }
  const DWORD flags = hasFolder(path) ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
  handle_ = LoadLibraryExW(medit_sim::pathFromUtf8(file).c_str(), nullptr, flags);
  if (!handle_) throw std::runtime_error(systemMessage(GetLastError()));
}

DynamicLibrary::~DynamicLibrary() { close(); }

void* DynamicLibrary::symbol(const char* name) const {
  // FARPROC to a data pointer goes through an integer: a plain cast warns.
  return reinterpret_cast<void*>(
      reinterpret_cast<std::uintptr_t>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

std::string DynamicLibrary::close() {
  if (!handle_) return {};
  HMODULE handle = static_cast<HMODULE>(handle_);
  handle_ = nullptr;
  return FreeLibrary(handle) ? std::string() : systemMessage(GetLastError());
}

std::string programDirectory() {
  // Long enough for any path the system names (32767 wide characters).
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    throw std::runtime_error("cannot find the program's folder: " + systemMessage(GetLastError()));
  }
  path.resize(length);
  const std::string folder = medit_sim::utf8FromWide(path);
  const std::size_t slash = folder.find_last_of("\\/");
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

std::string sharedLibraryFileName(const std::string& name) { return name + ".dll"; }

}  // namespace medit_host
