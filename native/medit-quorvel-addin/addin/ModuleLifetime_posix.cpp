/*
 * Meets the shared interface with a function that pins nothing.
 */
#include "addin/ModuleLifetime.h"

namespace quorvel::platform {

void keepModuleLoaded() {}

}  // namespace quorvel::platform
