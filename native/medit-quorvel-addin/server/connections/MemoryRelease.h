// Gives the memory a large request has freed back to the system. The
// allocator keeps freed memory for reuse, per thread on Linux (glibc's
// arenas): without this, each worker that once parsed a large body would
// keep its peak, and the host would grow by the workers' number times the
// largest request instead of by what the budget lets be live at once.
#pragma once

namespace quorvel::platform {

void releaseFreedMemory();

}  // namespace quorvel::platform
