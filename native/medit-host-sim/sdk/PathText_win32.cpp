/*
 * Converts between UTF-8 text and the wide native path form, and opens files through the wide C
 * runtime call, which needs a wide mode too.
 */
#include <windows.h>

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

}  // namespace medit_sim
