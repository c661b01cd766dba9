/*
 * Turns an error code into UTF-8 text by trying sources in turn: the system's wide message, the
 * category's own message decoded from the local code page, and last a text built from the number.
 * The helpers report failure as an empty string, and that emptiness is what sends systemMessage on
 * to the next source.
 */
#include <windows.h>

#include "addin/SystemMessage.h"

namespace quorvel::platform {
namespace {

std::string utf8FromWide(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  // The explicit length keeps a terminator out of the count, so the string gets exactly the
  // converted bytes.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

// Text in the local code page (what the C runtime and the narrow system calls
// give) as UTF-8.
std::string utf8FromLocalCodePage(const std::string& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (size <= 0) return std::string();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, &wide[0], size);
  return utf8FromWide(wide.data(), size);
}

// The system's own message for a Windows error code, or nothing.
std::string windowsMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer, so the address of `buffer`
  // is passed under a cast.
  const DWORD length =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = utf8FromWide(buffer, static_cast<int>(length));
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

void dropTrailingBlanks(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
}

}  // namespace

std::string systemMessage(const std::error_code& error) {
  std::string text;
  if (error.category() == std::system_category()) {
    text = windowsMessage(static_cast<DWORD>(error.value()));
  }
  if (text.empty()) text = utf8FromLocalCodePage(error.message());
  dropTrailingBlanks(text);
  // Tested after the trimming, so a message of blanks alone also ends here; value 5 gives "system
  // error 5".
  if (text.empty()) text = "system error " + std::to_string(error.value());
  return text;
}

}  // namespace quorvel::platform
