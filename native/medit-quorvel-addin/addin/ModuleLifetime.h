// How long the add-in's code stays in the process. One implementation per
// platform (ModuleLifetime_win32.cpp, ModuleLifetime_posix.cpp).
//
// Windows runs a library's destructors at FreeLibrary under the loader lock,
// where the bridge's threads can neither finish nor be waited for, and unmaps
// the code right after. So there the add-in pins itself at its first start:
// the host's FreeLibrary then leaves it mapped and the bridge serves until the
// process ends; at that end the DLL's entry runs nothing at all
// (ProcessExitEntry_win32.cpp), so the application object is never destroyed
// there. Other systems unload as the host asks: the destructors run at dlclose
// and wait for the bridge's threads.
#pragma once

namespace quorvel::platform {

// Keeps the library that holds this code loaded until the process ends
// (Windows); does nothing elsewhere. Never throws.
void keepModuleLoaded();

}  // namespace quorvel::platform
