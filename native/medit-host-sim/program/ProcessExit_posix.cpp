#include <unistd.h>

#include <cstdio>

#include "ProcessExit.h"

namespace medit_host {

void endProcessNow(int status, OutputIsFree) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit, not std::exit: the add-in's threads still run, and the static
  // destructors std::exit runs would pull the libraries' state from under them.
  ::_exit(status);
}

int endAfterUnload(int status, OutputIsFree) { return status; }

}  // namespace medit_host
