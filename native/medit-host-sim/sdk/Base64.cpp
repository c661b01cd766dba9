/*
 * Decodes base64 in groups of four characters, each collected into 24 bits and split into up to
 * three bytes, and gives up at the first breach of the canonical form.
 */
#include "Base64.h"

#include <cstdint>

namespace medit_sim {
namespace {

// The 6-bit value of one alphabet byte, or -1.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int padding = 0;
    // In any other group '=' reaches sextet and is refused.
    if (last && text[group + 3] == '=') padding = text[group + 2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4 - padding; ++i) {
      const int value = sextet(static_cast<unsigned char>(text[group + i]));
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    // Moves the bits to where a full group has them: "QQ==" gives 16 and 16, so 0x410 becomes
    // 0x410000, whose top byte is 'A'.
    bits <<= 6 * padding;
    // Encoders leave the bits that no output byte uses at zero.
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(bits >> 16 & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>(bits >> 8 & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(bits & 0xFF));
  }
  return bytes;
}

}  // namespace medit_sim
