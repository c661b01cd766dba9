#include <cstdio>
#include <cstdlib>

#include "ProcessExit.h"

namespace medit_host {

void endProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace medit_host
