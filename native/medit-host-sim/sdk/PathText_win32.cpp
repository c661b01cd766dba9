/*
 * Converts names through the wide-text helpers, then opens and writes files with wide-name calls.
 */
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "PathText.h"
#include "WideText_win32.h"

namespace medit_sim {

std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(wideFromUtf8(text));
}

std::string utf8Text(const std::filesystem::path& path) { return utf8FromWide(path.native()); }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return _wfopen(path.c_str(), wideFromUtf8(mode).c_str());
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view content) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  while (written && !content.empty()) {
    // WriteFile takes a 32-bit length, so content goes out in pieces of at most 1 MiB: 2.5 MiB
    // needs at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
    DWORD count = 0;
    // Success with zero bytes counts as failure, or the loop could repeat forever.
    written = WriteFile(file, content.data(), chunk, &count, nullptr) && count > 0;
    content.remove_prefix(count);
  }
  // CloseHandle comes first so that it runs even after a failed write.
  return CloseHandle(file) && written;
}

}  // namespace medit_sim
