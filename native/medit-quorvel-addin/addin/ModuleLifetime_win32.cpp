#include <windows.h>

#include <atomic>

#include "addin/ModuleLifetime.h"

namespace quorvel::platform {
namespace {

std::atomic<bool> processEnding{false};

}  // namespace

void keepModuleLoaded() {
  HMODULE self = nullptr;
  // Any address inside this library names it; the pin holds until exit.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&processEnding), &self);
}

bool processIsEnding() { return processEnding.load(); }

void noteProcessEnding() { processEnding.store(true); }

}  // namespace quorvel::platform
