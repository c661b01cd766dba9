// The base64url form of bytes (RFC 4648 section 5: "-" and "_" in place of
// "+" and "/"), without "=" padding, and the test of that alphabet: the
// shape in which the bridge's proof and a client's challenge travel.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// `bytes` in base64url without padding: 4 characters for every 3 bytes, 2 or
// 3 for a last group of 1 or 2 bytes.
std::string base64UrlWithoutPadding(std::string_view bytes);

// True when every character of `text` is one of A-Z a-z 0-9 - _ (also for
// an empty text).
bool isBase64UrlText(std::string_view text);

}  // namespace quorvel
