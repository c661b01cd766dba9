#include "ProgramArguments.h"

namespace medit_host {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace medit_host
