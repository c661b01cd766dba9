// Windows only: the system's wide (UTF-16) texts and the UTF-8 texts that
// the host stand-in holds, converted both ways. Included by *_win32.cpp
// files alone.
#pragma once

#include <string>

namespace medit_sim {

// The UTF-16 form of the UTF-8 `text`. Throws std::runtime_error("not valid
// UTF-8: ...") when `text` is not well-formed.
std::wstring wideFromUtf8(const std::string& text);

// The UTF-8 form of the wide `text`; an unpaired surrogate becomes U+FFFD.
std::string utf8FromWide(const std::wstring& text);

}  // namespace medit_sim
