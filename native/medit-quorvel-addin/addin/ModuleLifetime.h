// How long the add-in's code stays in the process, and whether the process
// is ending under it. One implementation per platform
// (ModuleLifetime_win32.cpp, ModuleLifetime_posix.cpp).
//
// Windows runs a library's destructors at FreeLibrary under the loader lock,
// where the bridge's threads can neither finish nor be waited for, and unmaps
// the code right after. So there the add-in pins itself at its first start:
// the host's FreeLibrary then leaves it mapped, the bridge serves until the
// process ends, and the destructors run only at process exit, after the
// system has ended every other thread. Other systems unload as the host asks:
// the destructors run at dlclose and wait for the bridge's threads.
#pragma once

namespace quorvel::platform {

// Keeps the library that holds this code loaded until the process ends
// (Windows); does nothing elsewhere. Never throws.
void keepModuleLoaded();

// True once the system has begun ending the process with the library still
// loaded and its other threads already gone (Windows: DLL_PROCESS_DETACH at
// process exit); such threads must not be waited for. Always false elsewhere.
bool processIsEnding();

// Records that the process is ending; called by the library's entry point
// (DllMain) only.
void noteProcessEnding();

}  // namespace quorvel::platform
