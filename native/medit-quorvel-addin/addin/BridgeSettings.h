// The bridge's two settings, read afresh at every start attempt: the port it
// listens on and the access token every request must present. Neither read
// throws: every problem falls back silently to a default, except in a build
// without a fallback token, where a missing token is reported as nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The port the bridge listens on, when MEDIT_LOCAL_PORT holds none.
inline constexpr int kDefaultPort = 38420;

// MEDIT_LOCAL_PORT read as std::stoi reads it (leading blanks, sign, digits up
// to the first other character); 38420 when unset or unreadable. 0, negative
// values and values above 65535 are returned unchanged. Never throws.
int loadPort();

// MEDIT_LOCAL_TOKEN without its trailing spaces and tabs, when that leaves
// something (HTTP drops the blanks at the end of a header value, so no client
// could send them; leading ones stay); else the trimmed content of the token
// file "Quorvel/medit-local-token" under the common application-data folder
// (a fixed Windows path when the folder is unknown), when it holds at least 8
// bytes; else `fallback`, or nothing when `fallback` is empty (a build that
// fails closed). Never throws.
//
// The token file is read as bytes, the same on every system, in the forms
// that Windows tools write: one leading UTF-8 byte-order mark is dropped; a
// file that starts with a UTF-16 mark (little or big endian) is read as
// UTF-16 and its UTF-8 text is used, the 8 bytes counted in UTF-8; a UTF-16
// file that is not valid UTF-16 (an odd number of bytes, a lone surrogate)
// counts as unreadable. Any other content is taken byte for byte. Only a
// regular file of at most 8 KiB (8,192 bytes) is read, without waiting on
// what the name is: a folder, a FIFO, a pipe or a device there, or a larger
// file, counts as no file (a longer token could not be sent in a header). The
// variable is the system's text as UTF-8 (on Windows read the wide way).
std::optional<std::string> loadToken(std::string_view fallback);

// loadToken with the build's fallback token (QUORVEL_FALLBACK_TOKEN): nothing
// only in a build whose fallback is empty.
std::optional<std::string> loadToken();

// Trailing LF, CR, space and tab go, then leading space and tab (a line break
// at the start stays). Exposed for the token-file rules' tests.
std::string trimTokenText(std::string text);

}  // namespace quorvel
