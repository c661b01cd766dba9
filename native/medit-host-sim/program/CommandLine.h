// The host program's command line:
//   medit-host-sim [--workstation FILE] [--addin LIBRARY] [--storage DIR]
//                  [--call-log FILE] [--report-listening]
//                  [--print-demo-workstation] [--help]
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace medit_host {

struct CommandLine {
  std::optional<std::string> workstation;  // none: the built-in demo workstation
  std::optional<std::string> addin;        // none: the add-in library beside the program
  std::optional<std::string> storage;      // none: medit-host-storage in the current folder
  std::optional<std::string> callLog;      // none: no call log
  bool reportListening = false;            // listening / not-listening events (ListenReport.h)
  bool help = false;
  bool printDemoWorkstation = false;
};

// Parses the arguments after the program name. An option's value follows it
// as the next argument or after '=' (--storage=DIR); a later option of the
// same name wins. "--help" anywhere asks for the usage. Throws
// std::runtime_error with a one-line text for an unknown option, a missing or
// empty value, or a stray argument.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string usageText();

}  // namespace medit_host
