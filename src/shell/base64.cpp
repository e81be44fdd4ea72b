/*
 * Encodes bytes as standard padded base64, each group of three input bytes becoming four
 * characters.
 */
#include "shell/base64.hpp"

namespace korvo::shell {

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every group, the last partial one included, yields four characters; for example, 5 bytes give
  // (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero. For example, the single byte 0x4D gives v = 0x4D0000,
    // indices 19 and 16, which are 'T' and 'Q', then "==", so the output is "TQ==".
    unsigned v = unsigned(bytes[i]) << 16 | (i + 1 < bytes.size() ? unsigned(bytes[i + 1]) << 8 : 0u) |
                 (i + 2 < bytes.size() ? unsigned(bytes[i + 2]) : 0u);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace korvo::shell
