// The few operating-system queries of the add-in shell, behind one interface.
// Windows answers them with its own calls; other systems with stand-ins:
// the common application-data folder is the PROGRAMDATA environment variable
// there (on Windows that variable names the same folder).
#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The machine-wide application-data folder (CSIDL_COMMON_APPDATA), as narrow
// text, or nothing when the system cannot tell. Never throws.
std::optional<std::string> commonAppDataFolder();

// The value of an environment variable as UTF-8 (on Windows read as UTF-16
// and converted, whatever the ANSI code page), or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

}  // namespace quorvel::platform
