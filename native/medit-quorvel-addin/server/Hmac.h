// HMAC-SHA256 from the platform's own cryptography library: OpenSSL's
// libcrypto where the build uses OpenSSL, CNG (bcrypt) on Windows. The bridge
// uses it to prove that it holds the access token without sending it.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The 32 raw bytes of HMAC-SHA256(key, message). Safe from several threads at
// once. Throws std::runtime_error("hmac-sha256 failed") when the library
// refuses the computation.
std::string hmacSha256(std::string_view key, std::string_view message);

}  // namespace quorvel
