/*
 * Computes the MAC with OpenSSL's one-shot HMAC call, so there is no context to release when it
 * throws.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "server/Hmac.h"

namespace quorvel {

std::string hmacSha256(std::string_view key, std::string_view message) {
  // Room for the largest digest OpenSSL produces; HMAC sets length to the bytes written, 32 for
  // SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A zero-length key still needs a valid pointer.
  static const unsigned char kNoKey = 0;
  const void* keyBytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
  const auto* messageBytes = reinterpret_cast<const unsigned char*>(message.data());
  if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), messageBytes, message.size(),
           digest, &length) == nullptr) {
    throw std::runtime_error("hmac-sha256 failed");
  }
  // The explicit length keeps zero bytes inside the digest from ending the string early.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace quorvel
