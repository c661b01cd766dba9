#include <windows.h>
// shlobj.h needs the definitions of windows.h first.
#include <shlobj.h>

#include "support/TestPlatform.h"

namespace quorvel::testing {
namespace {

// Winsock is started once for the test program, before any test runs.
struct WinsockStart {
  WinsockStart() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockStart() { WSACleanup(); }
};
const WinsockStart winsockStart;

}  // namespace

void withThreadStackLimit(std::size_t, const std::function<void()>& run) { run(); }

bool appendWholeLine(const std::string& path, const std::string& line) {
  const HANDLE file =
      CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == line.size();
}

SocketHandle openStreamSocket() {
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

void closeSocket(SocketHandle sock) {
  if (sock != kNoSocket) ::closesocket(sock);
}

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool enableSocketOption(SocketHandle sock, int option) {
  const BOOL yes = TRUE;
  return ::setsockopt(sock, SOL_SOCKET, option, reinterpret_cast<const char*>(&yes), sizeof(yes)) ==
         0;
}

bool sendEachWriteAtOnce(SocketHandle sock) {
  const BOOL yes = TRUE;
  return ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                      sizeof(yes)) == 0;
}

double processCpuSeconds() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100 ns ticks
  };
  return seconds(kernel) + seconds(user);
}

int waitReadable(SocketHandle sock, std::chrono::milliseconds wait) {
  WSAPOLLFD watched{};
  watched.fd = sock;
  watched.events = POLLRDNORM;
  const int ready = ::WSAPoll(&watched, 1, static_cast<INT>(wait.count()));
  return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

long sendBytes(SocketHandle sock, const char* bytes, std::size_t count) {
  return ::send(sock, bytes, static_cast<int>(count), 0);
}

long receiveBytes(SocketHandle sock, char* into, std::size_t capacity) {
  return ::recv(sock, into, static_cast<int>(capacity), 0);
}

std::vector<std::pair<std::string, int>> portSharingOptions() {
  return {{"SO_REUSEADDR", SO_REUSEADDR}};
}

std::vector<in_addr> nonLoopbackAddresses() {
  std::vector<in_addr> addresses;
  char host[256] = {};
  if (::gethostname(host, sizeof host) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* i = found; i != nullptr; i = i->ai_next) {
    const in_addr address = reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) != 127) addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::optional<std::filesystem::path> systemCommonAppDataFolder() {
  char folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE)) return std::nullopt;
  return std::filesystem::path(folder);
}

MachineWideLock::MachineWideLock(const std::string& name)
    : handle_(CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str())) {
  // An owner that ended without releasing hands the mutex on (WAIT_ABANDONED).
  if (handle_) WaitForSingleObject(handle_, INFINITE);
}

MachineWideLock::~MachineWideLock() {
  if (!handle_) return;
  ReleaseMutex(handle_);
  CloseHandle(handle_);
}

bool unloadLeavesBridgeRunning() { return true; }

int ansiCodePage() { return static_cast<int>(GetACP()); }

namespace {

std::wstring wideFromUtf8(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
  return wide;
}

}  // namespace

void setUtf8EnvironmentVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wideFromUtf8(name).c_str(), wideFromUtf8(value).c_str());
}

void shutdownSending(SocketHandle sock) { ::shutdown(sock, SD_SEND); }

std::size_t openHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

}  // namespace quorvel::testing
