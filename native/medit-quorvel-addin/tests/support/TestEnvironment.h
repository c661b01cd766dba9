// Test scaffolding for process-wide state: environment variables restored at
// scope exit, temporary folders removed at scope exit, and free loopback ports.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "support/TestPlatform.h"

namespace quorvel::testing {

// Sets or unsets environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder under the system's temporary folder, removed with its content.
using TempDir = medit_sim::testing::TempFolder;

// The common application-data folder that the add-in reads the token file
// from, the test's own for one scope: a fresh temporary folder, which the
// test names in PROGRAMDATA, where the add-in reads that variable; on Windows
// the system's own folder, held by one test process at a time, with no
// Quorvel folder in it at the start and at the end.
class ProgramDataFolder {
 public:
  ProgramDataFolder();
  ~ProgramDataFolder();
  ProgramDataFolder(const ProgramDataFolder&) = delete;
  ProgramDataFolder& operator=(const ProgramDataFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  void removeQuorvelFolder() const;

  std::unique_ptr<TempDir> own_;
  std::unique_ptr<MachineWideLock> lock_;
  std::filesystem::path path_;
};

// Holds 127.0.0.1:port with a listening socket of the test's own until
// release() or destruction. Close-on-exec, so that a host program the test
// starts does not inherit the port. Throws when the port cannot be held.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  void release();

 private:
  SocketHandle sock_;
};

// A loopback port that was free a moment ago (bound to port 0 and released).
int freeLoopbackPort();

// True when a TCP connection to 127.0.0.1:port is accepted.
bool canConnect(int port);

}  // namespace quorvel::testing
