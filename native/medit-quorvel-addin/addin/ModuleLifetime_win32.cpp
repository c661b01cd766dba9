#include <windows.h>

#include "addin/ModuleLifetime.h"

namespace quorvel::platform {
namespace {

// An object inside this library, whose address names it.
const char anchor = 0;

}  // namespace

void keepModuleLoaded() {
  HMODULE self = nullptr;
  // Any address inside this library names it; the pin holds until exit.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&anchor), &self);
}

}  // namespace quorvel::platform
