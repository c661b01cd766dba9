// One run of the host program: loads the workstation and the add-in, calls
// getInstance, runs the input lines, and unloads the add-in at the end.
#pragma once

#include "CommandLine.h"

namespace medit_host {

// Exit statuses of the host program.
constexpr int kExitOk = 0;
constexpr int kExitBadSetup = 2;  // command line, workstation, storage or call log
constexpr int kExitBadAddin = 3;  // add-in library not loadable or without getInstance

// Runs the host as the command line asks and returns the exit status. Events
// go to standard output, one-line failure messages to standard error.
int runHost(const CommandLine& commandLine);

}  // namespace medit_host
