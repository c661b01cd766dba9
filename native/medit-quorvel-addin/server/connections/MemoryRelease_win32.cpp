#include "server/connections/MemoryRelease.h"

#include <malloc.h>
#include <windows.h>

namespace quorvel::platform {

// malloc and operator new take their blocks from the C runtime's own heap:
// msvcrt.dll, which the MinGW build links, creates a heap of its own beside
// the process heap (the UCRT uses the process heap itself). Compacting that
// heap gives its large free blocks back to the system; the process heap is
// compacted too, for what the system's libraries allocate there.
void releaseFreedMemory() {
  const auto runtimeHeap = reinterpret_cast<HANDLE>(::_get_heap_handle());
  if (runtimeHeap != nullptr) ::HeapCompact(runtimeHeap, 0);
  const HANDLE processHeap = ::GetProcessHeap();
  if (processHeap != runtimeHeap) ::HeapCompact(processHeap, 0);
}

}  // namespace quorvel::platform
