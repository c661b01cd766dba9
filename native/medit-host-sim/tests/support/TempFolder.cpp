/*
 * Gives a test its own randomly named folder, whose lifetime is that of the TempFolder object, and
 * reads and writes whole files in binary mode, so line ends stay as they are.
 */
#include "TempFolder.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace medit_sim::testing {

TempFolder::TempFolder() {
  // A random name, created only when nothing has it yet (as mkdtemp does).
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path root = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "quorvel-test-" << std::hex << random();
    std::error_code error;
    // Returns false for a folder that already exists, so a taken name leads to another attempt and
    // path_ is only ever a folder created here.
    if (std::filesystem::create_directory(root / name.str(), error)) {
      path_ = root / name.str();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& relative,
                                        const std::string& content) const {
  // `relative` must not be an absolute path, since operator/ would then discard path_.
  const std::filesystem::path target = path_ / std::filesystem::u8path(relative);
  std::filesystem::create_directories(target.parent_path());
  writeFile(target, content);
  return target;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.u8string());
}

}  // namespace medit_sim::testing
