// The host program's input: the lines of standard input, ended early by the
// system's stop events (POSIX: SIGINT or SIGTERM; Windows: Ctrl+C, Ctrl+Break
// or the console's closing). One implementation per platform
// (LineInput_posix.cpp, LineInput_win32.cpp).
//
// Construct it as early as possible: from then on a stop event no longer
// kills the program but ends the input, so that the add-in is unloaded as at
// "quit". A second one has its default effect.
#pragma once

#include <optional>
#include <string>

namespace medit_host {

class LineInput {
 public:
  LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;
  ~LineInput();

  // The next line without its line feed (a last line without one counts
  // too); nothing at end of input, on a read error, or once a stop event has
  // arrived.
  std::optional<std::string> nextLine();

 private:
  std::string buffer_;
  bool ended_ = false;
};

// The stop events of this system as the usage names them, such as "SIGINT
// and SIGTERM".
std::string stopEventsText();

}  // namespace medit_host
