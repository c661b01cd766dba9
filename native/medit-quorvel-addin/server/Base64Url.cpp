/*
 * Encodes bytes in groups of three, and tests text against the same alphabet by character ranges.
 */
#include "server/Base64Url.h"

namespace quorvel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string base64UrlWithoutPadding(std::string_view bytes) {
  std::string text;
  // Rounds up to the exact length: 4 bytes give (16 + 2) / 3 = 6 characters.
  text.reserve((bytes.size() * 4 + 2) / 3);
  for (std::size_t pos = 0; pos < bytes.size(); pos += 3) {
    const std::size_t count = bytes.size() - pos < 3 ? bytes.size() - pos : 3;
    unsigned long group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      // Without the unsigned char cast, a byte from 0x80 up could sign-extend over the group's
      // earlier bytes; absent bytes count as zero.
      const unsigned long byte = i < count ? static_cast<unsigned char>(bytes[pos + i]) : 0;
      group = (group << 8) | byte;
    }
    // 1 byte gives 2 characters, 2 give 3, 3 give 4.
    for (std::size_t i = 0; i < count + 1; ++i) {
      // Takes six bits at a time from the top: the lone byte 0x4D gives 19 and 16, so "TQ".
      text += kAlphabet[(group >> (18 - 6 * i)) & 0x3F];
    }
  }
  return text;
}

bool isBase64UrlText(std::string_view text) {
  for (const char c : text) {
    if (!isBase64UrlCharacter(c)) return false;
  }
  return true;
}

}  // namespace quorvel
