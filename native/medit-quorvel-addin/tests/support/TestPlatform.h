// The system calls of the add-in's tests behind one header: loopback TCP
// sockets, files appended to by several processes, thread stacks. One implementation per platform
// (TestPlatform_posix.cpp, TestPlatform_win32.cpp); the socket types and
// constants come from the system's own headers, included here.
//
// Sockets made here are never inherited by a program that a test starts, so
// a host program cannot keep a test's port open.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

#ifdef _WIN32
using SocketHandle = SOCKET;
#else
using SocketHandle = int;
#endif
constexpr SocketHandle kNoSocket = static_cast<SocketHandle>(-1);

// Runs `run` with the threads it creates given stacks of `bytes`, where new
// threads take their size from the program's stack limit (POSIX). Windows
// threads have their own fixed size: `run` just runs.
void withThreadStackLimit(std::size_t bytes, const std::function<void()>& run);

// Appends `line` to the file at `path` (created when missing) with one write
// on a file opened for appending, so that lines of processes that append at
// once never mix; false on failure.
bool appendWholeLine(const std::string& path, const std::string& line);

// A new IPv4 stream socket, or kNoSocket.
SocketHandle openStreamSocket();
void closeSocket(SocketHandle sock);

// 127.0.0.1:port.
sockaddr_in loopbackAddress(int port);

// Sets the SOL_SOCKET option `option` to 1; false when the system refuses.
bool enableSocketOption(SocketHandle sock, int option);

// Sends each write at once (TCP_NODELAY), so that a peer receives it as a
// piece of its own; false when the system refuses.
bool sendEachWriteAtOnce(SocketHandle sock);

// The CPU time the whole process has used so far (user and system), in
// seconds.
double processCpuSeconds();

// Waits at most `wait` until the socket has bytes or an end to read: 1 when
// it has, 0 at the end of the wait, -1 on failure.
int waitReadable(SocketHandle sock, std::chrono::milliseconds wait);

// Sends without the process being signalled for a closed peer; the count
// sent, or -1. An interrupted call is repeated.
long sendBytes(SocketHandle sock, const char* bytes, std::size_t count);

// Receives what is there; the count, 0 at the end, -1 on failure or reset.
long receiveBytes(SocketHandle sock, char* into, std::size_t capacity);

// The options with which another program's socket may try to bind a port
// that is in use, by name: SO_REUSEADDR, and SO_REUSEPORT where it exists.
std::vector<std::pair<std::string, int>> portSharingOptions();

// How many descriptors (POSIX) or handles (Windows) the process has open.
std::size_t openHandleCount();

// The machine's own IPv4 addresses other than the loopback range.
std::vector<in_addr> nonLoopbackAddresses();

// The common application-data folder when the system names it itself
// (Windows: SHGetSpecialFolderPathA, which the add-in asks too); nothing where
// the add-in takes it from PROGRAMDATA, which a test then sets.
std::optional<std::filesystem::path> systemCommonAppDataFolder();

// Held by one process of the machine at a time while it lives (Windows: a
// named mutex), for tests that share a system folder; nothing to hold
// elsewhere.
class MachineWideLock {
 public:
  explicit MachineWideLock(const std::string& name);
  ~MachineWideLock();
  MachineWideLock(const MachineWideLock&) = delete;
  MachineWideLock& operator=(const MachineWideLock&) = delete;

 private:
  void* handle_ = nullptr;
};

// Whether the bridge goes on serving after the host has unloaded the add-in
// at run time, until the process ends (Windows, where the add-in pins itself);
// elsewhere the unload stops it.
bool unloadLeavesBridgeRunning();

// The process's ANSI code page (Windows: GetACP); 0 where there is none.
int ansiCodePage();

// Sets an environment variable of this process to UTF-8 text as the system
// holds it (Windows: as UTF-16 with SetEnvironmentVariableW, past the ANSI
// code page; the C runtime's copy is not updated). Restore it with ScopedEnv.
void setUtf8EnvironmentVariable(const std::string& name, const std::string& value);

// Ends the sending direction.
void shutdownSending(SocketHandle sock);

}  // namespace quorvel::testing
