/*
 * Detects white space in UTF-8 by comparing raw bytes. A space, or a byte from tab to carriage
 * return, is one byte wide; otherwise a whole entry of the multi-byte table must match at the
 * start or the end. Trimming and splitting build on these two tests.
 */
#include "base/text.hpp"

namespace korvo::base {
namespace {

// The multi-byte White_Space characters in UTF-8.
constexpr std::string_view wide_spaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The length of the white-space character that ends `text`, or 0.
std::size_t unicode_space_before_end(std::string_view text) {
  if (!text.empty()) {
    char c = text.back();
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      return 1;
    }
  }
  for (auto w : wide_spaces) {
    if (text.ends_with(w)) {
      return w.size();
    }
  }
  return 0;
}

}  // namespace

std::size_t unicode_space_at(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  char c = text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    return 1;
  }
  for (auto w : wide_spaces) {
    if (text.starts_with(w)) {
      return w.size();
    }
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = unicode_space_at(text)) {
    text.remove_prefix(n);
  }
  // The end is trimmed through suffix matching, because walking backwards byte by byte cannot tell
  // where a character starts.
  while (std::size_t n = unicode_space_before_end(text)) {
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A non-space advances `i` by one byte, so a test may start inside a character. "  ab  cd "
    // gives "ab" and "cd", and empty or all-space text gives no pieces.
    if (std::size_t n = unicode_space_at(text.substr(i))) {
      if (i > start) {
        pieces.push_back(text.substr(start, i - start));
      }
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  // This keeps the last piece when the text does not end in white space.
  if (start < text.size()) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

}  // namespace korvo::base
