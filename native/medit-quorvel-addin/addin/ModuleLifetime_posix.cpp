/*
 * Fulfils the lifetime interface with no-ops and a constant false.
 */
#include "addin/ModuleLifetime.h"

namespace quorvel::platform {

void keepModuleLoaded() {}

bool processIsEnding() { return false; }

void noteProcessEnding() {}

}  // namespace quorvel::platform
