#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <stdexcept>

#include "ProgramArguments.h"
#include "WideText_win32.h"

namespace medit_host {

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) throw std::runtime_error("cannot read the command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(medit_sim::utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = medit_sim::wideFromUtf8(name);
  std::wstring value(64, L'\0');
  // The value may change between two calls: ask again until it fits.
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return medit_sim::utf8FromWide(value);
    }
    value.resize(length);
  }
}

}  // namespace medit_host
