// How the host program ends. One implementation per platform
// (ProcessExit_posix.cpp, ProcessExit_win32.cpp).
//
// On Windows the add-in pins its DLL, so its bridge still runs when the
// program ends, after "quit" as after "exit"; elsewhere "quit" has unloaded it
// and only "exit" ends the process under its threads. Ending under live
// threads must wait for nothing that a thread the system ends may hold: the
// program's own static destructors and atexit functions are not run, and the
// program's output is complete before the end begins.
#pragma once

namespace medit_host {

// Answers, without waiting, whether none of the program's own locks that the
// end still needs is held; called only while every other thread is stopped.
using OutputIsFree = bool (*)();

// Ends the process at once with `status`, the add-in still loaded, as a host
// does that is closed without unloading its add-ins: flushes standard output
// and standard error, then ExitProcess on Windows (under Wine, every other
// thread is first stopped where it holds none of the locks that ExitProcess
// takes, nor those that `outputIsFree` names), _exit elsewhere.
[[noreturn]] void endProcessNow(int status, OutputIsFree outputIsFree);

// Ends the program after the add-in's unload: on Windows as endProcessNow
// (the pinned bridge still runs); elsewhere returns `status` for main to
// return, the bridge being stopped by then.
int endAfterUnload(int status, OutputIsFree outputIsFree);

}  // namespace medit_host
