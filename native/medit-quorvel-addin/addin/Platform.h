// The few operating-system queries of the add-in shell, behind one interface.
// Windows answers them with its own calls; other systems with stand-ins:
// the common application-data folder is the PROGRAMDATA environment variable
// there (on Windows that variable names the same folder).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::platform {

// The machine-wide application-data folder (CSIDL_COMMON_APPDATA) as UTF-8
// (on Windows read the wide way), or nothing when the system cannot tell.
// Never throws.
std::optional<std::string> commonAppDataFolder();

// The value of an environment variable as UTF-8 (on Windows read as UTF-16
// and converted, whatever the ANSI code page), or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// The whole content of the regular file at `path` when it holds at most
// `limit` bytes; nothing when nothing is there, when the name is not a
// regular file (a folder, a FIFO or named pipe, a device, a socket), when the
// file holds more, or when a read fails. Never waits on what the name is:
// POSIX opens it without blocking and looks at what was opened before any
// read; Windows opens only a disk file (no pipe, no device). Reads at most
// `limit` + 1 bytes, whatever the file's size. Never throws.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace quorvel::platform
