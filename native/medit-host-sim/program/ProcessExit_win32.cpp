/*
 * Writes out buffered C output, then ends the process through ExitProcess.
 */
#include <windows.h>

#include <cstdio>

#include "ProcessExit.h"

namespace medit_host {

void endProcessNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace medit_host
