#include "SimState.h"

namespace medit_sim {

SimState& simState() {
  // The function-local static makes creation on first use thread-safe.
  static SimState* const state = new SimState();
  return *state;
}

}  // namespace medit_sim
