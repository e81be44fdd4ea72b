// UTF-8 helpers shared by the reader, the writer's path check and the message form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo::ipc::utf8 {

// The length of the well-formed sequence that starts at `i` (1 for ASCII), 0 when the
// bytes there start none. `truncated` is set when the text ends inside a sequence whose
// first bytes are good so far.
inline std::size_t sequence_length(std::string_view text, std::size_t i, bool* truncated = nullptr) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char b = byte(0);
  if (b < 0x80) {
    return 1;
  }
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    lo = b == 0xE0 ? 0xA0 : 0x80;
    hi = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    lo = b == 0xF0 ? 0x90 : 0x80;
    hi = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  std::size_t available = text.size() - i;
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= available) {
      if (truncated != nullptr) {
        *truncated = true;
      }
      return 0;
    }
    unsigned char c = byte(k);
    if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) {
      return 0;
    }
  }
  return len;
}

// The code point of a well-formed sequence of `len` bytes at `i`.
inline char32_t decode(std::string_view text, std::size_t i, std::size_t len) {
  auto b = static_cast<unsigned char>(text[i]);
  if (len == 1) {
    return b;
  }
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  return c;
}

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace korvo::ipc::utf8
