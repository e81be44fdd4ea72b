/*
 * Checks and repairs UTF-8: utf8_step measures the sequence starting at one position and says
 * whether it is well formed, replace_invalid_utf8 walks the text with it and builds a repaired
 * copy only once some sequence fails, and lossy_utf8 returns that copy or the text unchanged.
 */
#include "base/text.hpp"

namespace korvo::base {

Utf8Step utf8_step(std::string_view text, std::size_t at) {
  auto b = static_cast<unsigned char>(text[at]);
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // Only the first continuation byte gets a narrowed range: A0..BF after E0 and 80..9F after ED,
    // ruling out overlong forms and surrogates; F0 and F4 below do the same.
    lower = b == 0xE0 ? 0xA0 : 0x80;
    upper = b == 0xED ? 0x9F : 0xBF;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    lower = b == 0xF0 ? 0x90 : 0x80;
    upper = b == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {1, false};
  }
  std::size_t seen = 0;
  while (seen < need) {
    std::size_t k = at + 1 + seen;
    if (k >= text.size()) {
      // A broken sequence reports only the bytes checked so far: for E2 28 the length is 1, so 28
      // is scanned again as ASCII.
      return {1 + seen, false};
    }
    auto c = static_cast<unsigned char>(text[k]);
    if (c < lower || c > upper) {
      return {1 + seen, false};
    }
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  return {1 + need, true};
}

bool replace_invalid_utf8(std::string_view text, std::string& out) {
  unsigned char high = 0;
  for (char c : text) {
    high |= static_cast<unsigned char>(c);
  }
  // Every byte below 0x80 means pure ASCII; out is then left untouched.
  if (high < 0x80) {
    return false;
  }
  std::size_t i = 0;
  bool replaced = false;
  std::size_t copied = 0;  // bytes of `text` already in `out`
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step step = utf8_step(text, i);
    if (step.valid) {
      i += step.length;
      continue;
    }
    if (!replaced) {
      out.clear();
      out.reserve(text.size() + 8);
      replaced = true;
    }
    out.append(text.substr(copied, i - copied));
    out.append("\xEF\xBF\xBD");
    i += step.length;
    copied = i;
  }
  if (replaced) {
    out.append(text.substr(copied));
  }
  return replaced;
}

std::string lossy_utf8(std::string_view text) {
  std::string fixed;
  return replace_invalid_utf8(text, fixed) ? fixed : std::string(text);
}

}  // namespace korvo::base
