// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding), used for
// workstation texts that are not valid UTF-8 and so cannot be JSON strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace medit_sim {

// The bytes that `text` encodes. Nothing when `text` is not canonical padded
// base64: a length that is not a multiple of 4, a byte outside the alphabet,
// padding anywhere but at the end, or non-zero bits left over before padding.
// The empty text decodes to the empty string.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace medit_sim
