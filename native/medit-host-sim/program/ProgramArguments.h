// The program's arguments after its own name, and its environment
// variables, as UTF-8 texts. On Windows they are read the wide way (the
// process's own command line, split as the C runtime splits it; the
// environment's UTF-16 values), so that any text survives whatever the ANSI
// code page; elsewhere they are argv and getenv as they are. One
// implementation per platform (ProgramArguments_posix.cpp,
// ProgramArguments_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace medit_host {

// `argc` and `argv` are main's; Windows reads the command line itself.
// Throws std::runtime_error when the system cannot split it.
std::vector<std::string> programArguments(int argc, char** argv);

// The value of the environment variable `name`; nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace medit_host
