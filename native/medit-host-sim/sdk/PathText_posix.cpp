/*
 * Passes path bytes through unchanged in both directions, without checking that they are UTF-8,
 * and opens files with plain fopen.
 */
#include "PathText.h"

namespace medit_sim {

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::string utf8Text(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace medit_sim
