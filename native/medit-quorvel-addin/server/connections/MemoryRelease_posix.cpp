#include "server/connections/MemoryRelease.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's other headers

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::platform {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);  // every arena, and the free pages inside them
#endif
}

}  // namespace quorvel::platform
