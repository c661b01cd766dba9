// Paths named by UTF-8 texts. The bridge's request bodies and the host's
// answers carry folder and file names as UTF-8 whatever the process's code
// page (949 on a Korean workstation, 1252 on a Western one), so a text becomes
// a path by decoding it as UTF-8 into the system's wide name, never by the
// narrow conversion of the ANSI code page; identically with every compiler,
// since ill-formed texts are refused here before any conversion.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, no
// code points beyond U+10FFFF, no cut sequences.
bool isValidUtf8(const std::string& text);

// The path that the UTF-8 `text` names. Throws std::system_error with
// std::errc::illegal_byte_sequence and the message "<what> is not valid
// UTF-8" when it is not well-formed.
std::filesystem::path utf8Path(const std::string& text, const std::string& what);

}  // namespace quorvel
