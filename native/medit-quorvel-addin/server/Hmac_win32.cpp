#include <windows.h>
// bcrypt.h needs the definitions of windows.h first.
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "server/Hmac.h"

namespace quorvel {
namespace {

constexpr ULONG kDigestBytes = 32;

// The algorithm provider and the hash object of one computation, released in
// reverse order whatever happens.
class HmacHandles {
 public:
  HmacHandles() = default;
  ~HmacHandles() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  HmacHandles(const HmacHandles&) = delete;
  HmacHandles& operator=(const HmacHandles&) = delete;

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

void check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("hmac-sha256 failed");
}

// CNG takes non-const byte pointers for input it only reads.
PUCHAR bytesOf(std::string_view text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

}  // namespace

std::string hmacSha256(std::string_view key, std::string_view message) {
  HmacHandles handles;
  check(BCryptOpenAlgorithmProvider(&handles.algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_ALG_HANDLE_HMAC_FLAG));
  check(BCryptCreateHash(handles.algorithm_, &handles.hash_, nullptr, 0, bytesOf(key),
                         static_cast<ULONG>(key.size()), 0));
  check(BCryptHashData(handles.hash_, bytesOf(message), static_cast<ULONG>(message.size()), 0));
  std::string digest(kDigestBytes, '\0');
  check(BCryptFinishHash(handles.hash_, reinterpret_cast<PUCHAR>(digest.data()), kDigestBytes, 0));
  return digest;
}

}  // namespace quorvel
