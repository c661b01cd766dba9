#include "server/connections/MemoryRelease.h"

#include <windows.h>

namespace quorvel::platform {

// The process heap is shared by every thread; compacting it gives large free
// blocks back to the system.
void releaseFreedMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

}  // namespace quorvel::platform
