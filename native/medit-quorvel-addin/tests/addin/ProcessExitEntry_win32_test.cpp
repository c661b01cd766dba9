// The add-in DLL's entry point, called as the loader calls it: when the
// process ends with the DLL loaded it must run nothing (no static destructor,
// no WSACleanup, no wait for the bridge), and an ordinary detach must still
// reach the C runtime, which then destroys the application object and so
// stops the bridge.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "addin/MeditSdk.h"
#include "support/TestEnvironment.h"

namespace quorvel {
namespace {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
using GetInstance = medit::addin::IAddinApplication* (*)();

// medit-quorvel-addin.dll, built beside the test program.
std::wstring addinBesideTheProgram() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"medit-quorvel-addin.dll";
}

// The entry point that the DLL's header names, as the loader finds it.
DllEntry entryOf(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return reinterpret_cast<DllEntry>(
      reinterpret_cast<std::uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
}

template <typename Function>
Function exported(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(GetProcAddress(module, name)));
}

TEST(ProcessExitEntry, RunsNothingWhenTheProcessEndsAndTheRuntimesDetachOtherwise) {
  const int port = testing::freeLoopbackPort();
  testing::ScopedEnv env;
  env.set("MEDIT_LOCAL_PORT", std::to_string(port)).set("MEDIT_LOCAL_TOKEN", "entry-test-token");
  const HMODULE addin = LoadLibraryW(addinBesideTheProgram().c_str());
  ASSERT_NE(addin, nullptr) << "cannot load the add-in: error " << GetLastError();
  const auto getInstance = exported<GetInstance>(addin, "getInstance");
  ASSERT_NE(getInstance, nullptr);
  ASSERT_NE(getInstance(), nullptr);
  ASSERT_TRUE(testing::canConnect(port));
  const DllEntry entry = entryOf(addin);

  // The process's end: nothing runs, the bridge serves on.
  EXPECT_TRUE(entry(addin, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1)));
  EXPECT_TRUE(testing::canConnect(port));

  // An ordinary detach reaches the runtime: the application object's
  // destructor stops the bridge (a runtime that had already run its atexit
  // table answers FALSE and leaves it running).
  EXPECT_TRUE(entry(addin, DLL_PROCESS_DETACH, nullptr));
  EXPECT_FALSE(testing::canConnect(port));
}

}  // namespace
}  // namespace quorvel
