/*
 * Parses and prints 16-byte UUIDs. `Uuid::parse` picks a form by length alone: 32 digits, 36
 * hyphenated, 38 braced or 45 with the `urn:uuid:` prefix. `digits` reads the hex pairs at fixed
 * offsets. Only when that fails does `explain` inspect the text again to word the error.
 * `append_to` writes the lowercase hyphenated form.
 */
#include "korvo/ipc/uuid.hpp"

#include <charconv>
#include <optional>

namespace korvo::ipc {
namespace {

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> hex_values = [] {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
                                  : std::int8_t{-1};
  }
  return t;
}();

int hex_value(char c) { return hex_values[static_cast<unsigned char>(c)]; }

bool is_hex(char c) { return hex_value(c) >= 0; }

// 32 digits, or the 36 characters of the hyphenated form when `hyphenated`.
std::optional<Uuid> digits(std::string_view s, bool hyphenated) {
  // Precondition: `s` holds at least 32 characters, or 36 when `hyphenated`; the length switch in
  // `parse` ensures this, since none of these indexes is checked.
  if (hyphenated && (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')) {
    return std::nullopt;
  }
  // Where each byte's two digits start.
  static constexpr std::array<std::uint8_t, 16> simple{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  // Offsets into the 8-4-4-4-12 form, skipping the hyphens at 8, 13, 18 and 23.
  static constexpr std::array<std::uint8_t, 16> grouped{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  const auto& at = hyphenated ? grouped : simple;
  std::array<std::uint8_t, 16> bytes{};
  int bad = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    int high = hex_value(s[at[k]]);
    int low = hex_value(s[at[k] + 1]);
    // A bad digit gives -1, which sets every bit, so one sign test after the loop covers all 32
    // digits.
    bad |= high | low;
    bytes[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if (bad < 0) {
    return std::nullopt;
  }
  return Uuid(bytes);
}

std::string number(std::size_t n) {
  // Room for the 20 decimal digits of the largest 64-bit size.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// Says what is wrong with a text that did not parse, looking at it in the order a reader
// would: characters first, then the shape.
std::string explain(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = false;
  // With braces or the prefix removed, `offset` turns body indexes back into input positions.
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
  } else {
    simple = true;
  }
  std::size_t hyphens = 0;
  std::size_t group_ends[4] = {};
  for (std::size_t i = 0; i < body.size(); ++i) {
    auto b = static_cast<unsigned char>(body[i]);
    if (b == '-') {
      if (hyphens < 4) {
        group_ends[hyphens] = i;
      }
      ++hyphens;
      continue;
    }
    if (b < 0x80 && is_hex(static_cast<char>(b))) {
      continue;
    }
    // The character as written: a whole UTF-8 sequence when it is one.
    std::size_t len = 1;
    // The length comes from the lead byte alone and is clipped at the end of the text, so a broken
    // sequence is still shown without reading past it.
    if (b >= 0xC0) {
      len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      len = std::min(len, body.size() - i);
    }
    return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
           std::string(body.substr(i, len)) + "` at " + number(i + offset + 1);
  }
  // Only a bare form without hyphens gets a length message, e.g. 31 digits gives "found 31".
  if (hyphens == 0 && simple) {
    return "invalid length: expected length 32 for simple format, found " + number(input.size());
  }
  if (hyphens != 4) {
    return "invalid group count: expected 5, found " + number(hyphens + 1);
  }
  static constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t lengths[5] = {8, 4, 4, 4, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    // Groups are checked in order, so every earlier group is known to be right when `starts[g]` is
    // used. A first hyphen at 7 gives "found 7".
    if (group_ends[g] != starts[g + 1] - 1) {
      return "invalid group length in group " + number(g) + ": expected " + number(lengths[g]) + ", found " +
             number(group_ends[g] - starts[g]);
    }
  }
  // All four hyphens sit where they belong, so only the last group can be off. A 35-character body
  // gives "found 11".
  return "invalid group length in group 4: expected 12, found " + number(body.size() - starts[4]);
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  std::optional<Uuid> u;
  switch (text.size()) {
  case 32: u = digits(text, false); break;
  case 36: u = digits(text, true); break;
  case 38:
    // A 38-character text without both braces leaves `u` empty and goes to `explain`.
    if (text.front() == '{' && text.back() == '}') {
      u = digits(text.substr(1, 36), true);
    }
    break;
  case 45:
    if (text.starts_with("urn:uuid:")) {
      u = digits(text.substr(9), true);
    }
    break;
  default: break;
  }
  if (u) {
    return *u;
  }
  return std::unexpected(explain(text));
}

void Uuid::append_to(std::string& out) const {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += hex[bytes_[i] >> 4];
    out += hex[bytes_[i] & 0xF];
  }
}

std::string Uuid::to_string() const {
  std::string s;
  s.reserve(36);
  append_to(s);
  return s;
}

}  // namespace korvo::ipc
