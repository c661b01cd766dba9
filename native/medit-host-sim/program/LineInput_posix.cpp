/*
 * Hands out input lines from a buffer that is refilled from standard input in chunks of up to 4096
 * bytes. The refill waits in poll on standard input and on a pipe, and a stop signal's handler
 * writes to that pipe, so the signal ends the wait even when no input comes. The pipe belongs to
 * the whole process and must exist before the handlers are installed.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "LineInput.h"

namespace medit_host {
namespace {

// The self-pipe through which the signal handler wakes the input loop.
int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
  const int savedErrno = errno;
  // Only the arrival matters, since the byte is never read back. errno is restored for the
  // interrupted code.
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void installStopHandler(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted calls elsewhere in the process; the next such signal
  // has its default effect.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

LineInput::LineInput() {
  if (signalPipe[0] < 0) {
    if (pipe(signalPipe) != 0) throw std::runtime_error("cannot create the signal pipe");
    for (int fd : signalPipe) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      // A full pipe must not block the handler.
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  }
  installStopHandler(SIGINT);
  installStopHandler(SIGTERM);
}

LineInput::~LineInput() = default;

std::optional<std::string> LineInput::nextLine() {
  while (true) {
    const std::size_t lineEnd = buffer_.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = buffer_.substr(0, lineEnd);
      buffer_.erase(0, lineEnd + 1);
      return line;
    }
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string last;
      last.swap(buffer_);
      return last;
    }
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      // poll is not restarted despite SA_RESTART; the next round finds the byte in the pipe.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // A stop wins over waiting input, but complete lines already buffered still go out first.
    if (watched[1].revents != 0) return std::nullopt;
    char chunk[4096];
    const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(count));
  }
}

std::string stopEventsText() { return "SIGINT and SIGTERM"; }

}  // namespace medit_host
