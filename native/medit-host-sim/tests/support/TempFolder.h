// A fresh folder for one test under the system's temporary folder, removed
// with everything in it when the test ends; and whole-file reads and writes.
// The one temporary-folder helper of both test suites.
#pragma once

#include <filesystem>
#include <string>

namespace medit_sim::testing {

class TempFolder {
 public:
  // Throws std::runtime_error when no folder can be created.
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // The folder's path as UTF-8 text.
  std::string str() const { return path_.u8string(); }
  // The path of `name`, a UTF-8 text, inside the folder.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::u8path(name);
  }

  // Writes `content` (bytes as given) to `relative` (a UTF-8 text), creating
  // parent folders; returns the file's path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes `content` to `path`, replacing it. Throws std::runtime_error on failure.
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace medit_sim::testing
