// Ends the host program at once, as a host does that is closed without
// unloading its add-ins: the add-in stays loaded and its bridge running until
// the system ends the process. One implementation per platform
// (ProcessExit_posix.cpp, ProcessExit_win32.cpp).
#pragma once

namespace medit_host {

// Flushes standard output and standard error, then ends the process with
// `status` without running static destructors: ExitProcess on Windows,
// _exit elsewhere.
[[noreturn]] void endProcessNow(int status);

}  // namespace medit_host
