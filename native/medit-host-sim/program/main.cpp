// medit-host-sim: plays the Medit Link host for an add-in, over a simulated
// workstation. See CommandLine.h for the command line and HostSession.h for
// what a run does.
#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HostSession.h"
#include "ProgramArguments.h"
#include "SimControl.h"

int main(int argc, char** argv) {
  medit_host::CommandLine commandLine;
  try {
    commandLine = medit_host::parseCommandLine(medit_host::programArguments(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "medit-host-sim: %s (see --help)\n", error.what());
    return medit_host::kExitBadSetup;
  }
  if (commandLine.help) {
    std::fputs(medit_host::usageText().c_str(), stdout);
    return medit_host::kExitOk;
  }
  if (commandLine.printDemoWorkstation) {
    std::puts(medit_sim::demoWorkstationJson().c_str());
    return medit_host::kExitOk;
  }
  return medit_host::runHost(commandLine);
}
