/*
 * Hands names to the standard library byte for byte; openFile and writeWholeFile report failure
 * through their result.
 */
#include "PathText.h"

#include <fstream>

namespace medit_sim {

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string utf8Text(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a late write error still reaches the state tested below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace medit_sim
