/*
 * Splits the process's wide command line and converts each argument to UTF-8, leaving out the
 * program name at index 0. The array is one block, released with LocalFree.
 */
#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <stdexcept>

#include "ProgramArguments.h"
#include "WideText_win32.h"

namespace medit_host {

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) throw std::runtime_error("cannot read the command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(medit_sim::utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace medit_host
