/*
 * Puts content on disk through writeWholeFile, either straight onto the target or by way of a
 * sibling file that is then renamed over it. A failed write or rename surfaces as one
 * std::runtime_error naming the target, not the temporary file.
 */
#include "FileWriter.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "PathText.h"

namespace medit_sim {
namespace {

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  // Shared by all threads, so two calls in this process get different suffixes even for the same
  // target, ending in -1 and -2 for instance.
  static std::atomic<unsigned long> counter{0};
  const std::size_t thread = std::hash<std::thread::id>()(std::this_thread::get_id());
  std::filesystem::path temporary = target;
  temporary += ".part-" + std::to_string(thread) + "-" + std::to_string(++counter);
  return temporary;
}

}  // namespace

void writeFileInPlace(const std::filesystem::path& target, std::string_view content) {
  if (!writeWholeFile(target, content))
    throw std::runtime_error("cannot write " + utf8Text(target));
}

void writeFileWithFolders(const std::filesystem::path& target, std::string_view content) {
  std::error_code error;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  if (error) {
    throw std::runtime_error("cannot create the folder " + utf8Text(target.parent_path()) + ": " +
                             error.message());
  }
  const std::filesystem::path temporary = temporaryBeside(target);
  try {
    writeFileInPlace(temporary, content);
    std::filesystem::rename(temporary, target);
  } catch (const std::exception&) {
    // This overload reports through error instead of throwing, so a failed clean-up cannot replace
    // the exception below.
    std::filesystem::remove(temporary, error);
    throw std::runtime_error("cannot write " + utf8Text(target));
  }
}

}  // namespace medit_sim
