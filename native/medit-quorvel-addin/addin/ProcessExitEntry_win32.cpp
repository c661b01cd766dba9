// The entry point of the project's Windows DLLs (the add-in, the SDK
// stand-in), placed in front of the C runtime's own entry.
//
// When the process ends with the DLL still loaded (ExitProcess: a host that
// closes), the system has already ended every other thread wherever it stood:
// inside a heap call, holding a std::mutex, a lock of the C runtime or of
// Winsock. The C runtime's entry would now run the DLL's atexit table on the
// exiting thread: the static destructors of our code, of the HTTP library
// (its function-local statics, and its WSInit objects, whose destructors call
// WSACleanup) and of the statically linked C++ runtime. Any of them may wait
// for ever on a lock that a dead thread holds. So at that one call this entry
// returns at once and runs nothing: the process is ending, and the system
// takes back its memory, sockets and handles itself.
//
// Every other call (attach with the static constructors, thread attach and
// detach, a detach at FreeLibrary) goes to the C runtime's entry unchanged:
// MinGW-w64's DllMainCRTStartup, Microsoft's _DllMainCRTStartup. The build
// names quorvelDllEntry as the DLL's entry (cmake/ProcessExitEntry.cmake).
#include <windows.h>

#if defined(_MSC_VER)
#define QUORVEL_RUNTIME_DLL_ENTRY _DllMainCRTStartup
using RuntimeModule = HINSTANCE;
#else
#define QUORVEL_RUNTIME_DLL_ENTRY DllMainCRTStartup
using RuntimeModule = HANDLE;
#endif

extern "C" BOOL WINAPI QUORVEL_RUNTIME_DLL_ENTRY(RuntimeModule module, DWORD reason,
                                                 LPVOID reserved);

extern "C" BOOL WINAPI quorvelDllEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  // A non-null lpReserved at DLL_PROCESS_DETACH: the process is ending.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
  return QUORVEL_RUNTIME_DLL_ENTRY(static_cast<RuntimeModule>(module), reason, reserved);
}
