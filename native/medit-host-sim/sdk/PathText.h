// Paths named by UTF-8 texts, for every path that the host stand-in takes or
// reads: export folders and file names, download targets, present files, the
// storage folder, the call log and the workstation file. The host's texts are
// UTF-8 whatever the process's ANSI code page, so on Windows a text becomes a
// path by decoding it as UTF-8 into the system's wide name (never through the
// narrow conversion of the code page); elsewhere the bytes are the name as
// they are. One implementation per platform (PathText_posix.cpp,
// PathText_win32.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace medit_sim {

// The path that the UTF-8 `text` names. Throws std::runtime_error("not valid
// UTF-8: ...") on Windows when `text` is not well-formed UTF-8.
std::filesystem::path pathFromUtf8(const std::string& text);

// The path's name as UTF-8 text (the inverse of pathFromUtf8).
std::string utf8Text(const std::filesystem::path& path);

// std::fopen for a path of the system's own form (wide on Windows); errno
// tells the reason when it answers nullptr.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Writes `content` to the file at `path`, created or truncated; false when it
// cannot. On Windows with the system's own calls, not the C runtime's streams:
// SDK calls write files on the add-in's threads, and a thread that the system
// ends inside a stream call would leave the runtime's stream lock held for
// the process's exit.
bool writeWholeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace medit_sim
