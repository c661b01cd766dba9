// The program's arguments after its own name, as UTF-8 texts. On Windows
// they are read the wide way (the process's own command line, split as the C
// runtime splits it), so that any argument survives whatever the ANSI code
// page; elsewhere they are argv as it is. One implementation per platform
// (ProgramArguments_posix.cpp, ProgramArguments_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace medit_host {

// `argc` and `argv` are main's; Windows reads the command line itself.
// Throws std::runtime_error when the system cannot split it.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace medit_host
