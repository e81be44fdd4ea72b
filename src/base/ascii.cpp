/*
 * Byte-wise ASCII helpers: lowercasing, case-blind comparison, a printable-or-tab check and the
 * HTTP token character test.
 */
#include "base/text.hpp"

#include <algorithm>

namespace korvo::base {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // ranges::equal compares lengths too, so "ab" and "abc" differ.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    // Tab is the one control byte let through; DEL and every byte from 0x80 up fail.
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

bool is_http_token_char(char c) {
  return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z') ||
         (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

bool is_http_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_http_token_char); }

}  // namespace korvo::base
