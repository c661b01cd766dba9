// The add-in DLL's entry point. It only records that the process is ending:
// at DLL_PROCESS_DETACH with a non-null lpReserved the system has already
// ended every other thread, and the runtime destroys the library's statics
// right after this call (MinGW's and Microsoft's runtimes alike), so the
// application object then must not wait for the bridge's threads.
#include <windows.h>

#include "addin/ModuleLifetime.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) quorvel::platform::noteProcessEnding();
  return TRUE;
}
