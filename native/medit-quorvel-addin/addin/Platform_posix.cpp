#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "addin/Platform.h"

namespace quorvel::platform {

std::optional<std::string> commonAppDataFolder() {
  std::optional<std::string> folder = environmentVariable("PROGRAMDATA");
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// Closes a descriptor at scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit) {
  try {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer; a device is not made the controlling terminal.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
      return std::nullopt;
    }
    // One byte beyond the limit tells a file that grew since.
    std::string content(limit + 1, '\0');
    std::size_t size = 0;
    while (size < content.size()) {
      const ssize_t got = ::read(file.get(), content.data() + size, content.size() - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    }
    if (size > limit) return std::nullopt;
    content.resize(size);
    return content;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel::platform
