#include "support/TestEnvironment.h"

#include <stdexcept>

namespace quorvel::testing {

using medit_sim::environmentValue;
using medit_sim::setEnvironmentVariable;

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    setEnvironmentVariable(it->first, it->second);
  }
}

void ScopedEnv::remember(const std::string& name) {
  saved_.emplace_back(name, environmentValue(name));
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setEnvironmentVariable(name, value);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  setEnvironmentVariable(name, std::nullopt);
  return *this;
}

ProgramDataFolder::ProgramDataFolder() {
  if (std::optional<std::filesystem::path> system = systemCommonAppDataFolder()) {
    lock_ = std::make_unique<MachineWideLock>("quorvel-tests-common-app-data");
    path_ = *system;
    removeQuorvelFolder();
  } else {
    own_ = std::make_unique<TempDir>();
    path_ = own_->path();
  }
}

ProgramDataFolder::~ProgramDataFolder() {
  if (lock_) removeQuorvelFolder();
}

std::filesystem::path ProgramDataFolder::write(const std::string& relative,
                                               const std::string& content) const {
  const std::filesystem::path target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  medit_sim::testing::writeFile(target, content);
  return target;
}

void ProgramDataFolder::removeQuorvelFolder() const {
  std::error_code ignored;
  std::filesystem::remove_all(path_ / "Quorvel", ignored);
}

PortHolder::PortHolder(int port) : sock_(openStreamSocket()) {
  const sockaddr_in address = loopbackAddress(port);
  if (sock_ == kNoSocket ||
      ::bind(sock_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(sock_, 1) != 0) {
    closeSocket(sock_);
    throw std::runtime_error("cannot hold the port");
  }
}

PortHolder::~PortHolder() { release(); }

void PortHolder::release() {
  closeSocket(sock_);
  sock_ = kNoSocket;
}

int freeLoopbackPort() {
  const SocketHandle sock = openStreamSocket();
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof(address);
  if (sock == kNoSocket ||
      ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closeSocket(sock);
    throw std::runtime_error("no free loopback port");
  }
  closeSocket(sock);
  return ntohs(address.sin_port);
}

bool canConnect(int port) {
  const SocketHandle sock = openStreamSocket();
  const sockaddr_in address = loopbackAddress(port);
  const bool connected =
      sock != kNoSocket &&
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  closeSocket(sock);
  return connected;
}

}  // namespace quorvel::testing
