// A fresh folder for one test under the build tree, removed with everything
// in it when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace medit_sim::testing {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes `content` to `path`, replacing it.
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace medit_sim::testing
