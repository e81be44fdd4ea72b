/*
 * Narrows valid UTF-8 text to a view of the same bytes without White_Space characters at either
 * end, decoding one character at a time from the front, then from the back, and stopping on each
 * side at the first other character.
 */
#include "white_space.hpp"

#include "../proto/utf8.hpp"

namespace korvo::ipc::client_detail {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = utf8::sequence_length(text, 0);
    if (len == 0 || !is_white_space(utf8::decode(text, 0, len))) {
      break;
    }
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last character.
    std::size_t start = text.size() - 1;
    // Continuation bytes have the form 10xxxxxx, so text ending in U+3000 (E3 80 80) steps back
    // two places to the E3.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t len = utf8::sequence_length(text, start);
    if (len == 0 || !is_white_space(utf8::decode(text, start, len))) {
      break;
    }
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace korvo::ipc::client_detail
