#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "LineInput.h"

namespace medit_host {
namespace {

// The thread that reads standard input, and whether Ctrl+C, Ctrl+Break or
// the console's closing has ended the input.
HANDLE readerThread = nullptr;
std::atomic<bool> stopRequested{false};

// Runs on a thread of its own: ends the blocked read of the input loop. The
// next such event has its default effect.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (stopRequested.exchange(true)) return FALSE;
  if (readerThread) CancelSynchronousIo(readerThread);
  return TRUE;
}

}  // namespace

LineInput::LineInput() {
  // Events end with LF alone, as on other systems: no CR LF translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &readerThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

LineInput::~LineInput() = default;

std::optional<std::string> LineInput::nextLine() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (true) {
    const std::size_t lineEnd = buffer_.find('\n');
    if (lineEnd != std::string::npos) {
      std::string line = buffer_.substr(0, lineEnd);
      buffer_.erase(0, lineEnd + 1);
      // Lines typed at a console end with CR LF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (stopRequested) return std::nullopt;
    if (ended_) {
      if (buffer_.empty()) return std::nullopt;
      std::string last;
      last.swap(buffer_);
      return last;
    }
    char chunk[4096];
    DWORD count = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE ||
        !ReadFile(in, chunk, sizeof chunk, &count, nullptr) || count == 0) {
      // End of input, a broken pipe, or a read cancelled by a stop event.
      ended_ = true;
      continue;
    }
    buffer_.append(chunk, count);
  }
}

std::string stopEventsText() { return "Ctrl+C, Ctrl+Break and closing the console window"; }

}  // namespace medit_host
