// The host program's input: the lines of standard input, ended early by
// SIGINT or SIGTERM. One implementation per platform (LineInput_posix.cpp).
//
// Construct it as early as possible: from then on SIGINT and SIGTERM no longer
// kill the program but end the input, so that the add-in is unloaded as at
// "quit". A second such signal kills the program as usual.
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
  // too); nothing at end of input, on a read error, or once SIGINT or SIGTERM
  // has arrived.
  std::optional<std::string> nextLine();

 private:
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace medit_host
