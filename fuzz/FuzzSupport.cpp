/*
 * Gives the fuzz targets one temporary folder to work in and turns a failed check into an abort.
 * The first sandbox() call creates the folder, enters it and registers removeSandbox() for exit.
 * An abort skips exit handlers, so a failed run leaves its folder on disk.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvel::fuzzing {
namespace {

void removeSandbox() {
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(sandbox(), ignored);
}

}  // namespace

const std::filesystem::path& sandbox() {
  // Never destroyed: the removal at exit runs after the statics' destructors.
  static const std::filesystem::path* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so from here on `pattern` holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr) require(false, "cannot create the sandbox");
    std::filesystem::current_path(pattern);
    std::atexit(removeSandbox);  // a run that ends normally leaves nothing behind
    return new std::filesystem::path(pattern);
  }();
  return *folder;
}

void clearSandbox(const std::string& keep) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox(), ignored)) {
    if (entry.path().filename() != keep) std::filesystem::remove_all(entry.path(), ignored);
  }
}

void require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "expectation failed: %s\n", what.c_str());
  std::abort();
}

// Compares whole parts, so "a..b" passes, while "a/../b" is refused although it would end up
// inside.
bool staysInSandbox(const std::string& dir) {
  const std::filesystem::path path(dir);
  if (path.has_root_path()) return false;
  for (const std::filesystem::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace quorvel::fuzzing
