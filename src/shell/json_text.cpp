/*
 * Writes text as a JSON string literal, one UTF-8 sequence at a time. `utf8_length` accepts only
 * well-formed sequences. `json_string` escapes quotes, backslashes and control bytes, rewrites
 * U+2028 and U+2029, copies other valid sequences, and turns each invalid byte into U+FFFD.
 */
#include "shell/json_text.hpp"

namespace korvo::shell {
namespace {

// Length of the valid UTF-8 sequence at `s`, or 0.
std::size_t utf8_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // Requiring a second byte of at least 0xA0 after 0xE0 refuses overlong three-byte forms. After
    // 0xED, a second byte above 0x9F would encode a surrogate.
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // These bounds refuse overlong four-byte forms and code points above U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_length(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after it are checked on their own.
      ++i;
      continue;
    }
    if (n == 1) {
      switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
    } else if (text.substr(i, 3) == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (text.substr(i, 3) == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

}  // namespace korvo::shell
