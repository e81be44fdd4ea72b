/*
 * Builds the texts of decoding errors: missing or duplicate fields, invalid types, values and
 * lengths, and unknown variants, plus the descriptions of found values that fill the invalid-type
 * and invalid-value messages. Strings are shown quoted by `append_quoted`, which escapes quotes,
 * backslashes, common controls and every character in `escaped_ranges`. `Error::text` adds the
 * line and column only when the error has a position.
 */
#include "korvo/ipc/error.hpp"

#include <array>
#include <charconv>

#include "korvo/ipc/json_writer.hpp"
#include "utf8.hpp"

namespace korvo::ipc {
namespace {

template <class Int>
void append_int(std::string& out, Int v) {
  // 24 bytes hold the longest 64-bit decimal: 20 digits unsigned, or 19 digits and a minus sign,
  // so `to_chars` always fits and `r.ptr` marks the end of the digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

template <class Int>
std::string integer_text(Int v) {
  std::string s = "integer `";
  append_int(s, v);
  s += '`';
  return s;
}

std::string backquoted(std::string_view word, std::string_view name) {
  std::string s(word);
  s += " `";
  s += name;
  s += '`';
  return s;
}

// Decodes one UTF-8 character at `i`; a byte that starts no valid sequence reads as
// U+FFFD on its own, so texts from other sources than the reader still show.
char32_t next_char(std::string_view s, std::size_t& i) {
  std::size_t len = utf8::sequence_length(s, i);
  if (len == 0) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = utf8::decode(s, i, len);
  i += len;
  return c;
}

struct Range {
  char32_t first;
  char32_t last;
};

// Characters shown as \u{...}: format and separator characters, controls, private use,
// non-characters, and the common combining marks that extend the character before them.
constexpr std::array<Range, 37> escaped_ranges{{
    {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},
    {0x05BF, 0x05BF},   {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x061C, 0x061C},   {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x180B, 0x180F},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x20D0, 0x20FF},   {0x302A, 0x302F},
    {0x3099, 0x309A},   {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    {0x1D165, 0x1D169}, {0x1D16D, 0x1D172},
}};

// Controls below 0x20 and DEL are always escaped and other ASCII never is; above that, the 37
// ranges are scanned one by one.
bool escaped_char(char32_t c) {
  if (c < 0x20 || c == 0x7F) {
    return true;
  }
  if (c < 0x80) {
    return false;
  }
  for (const auto& r : escaped_ranges) {
    if (c >= r.first && c <= r.last) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Error::text() const {
  if (!has_position()) {
    return message;
  }
  std::string s = message;
  s += " at line ";
  append_int(s, line);
  s += " column ";
  append_int(s, column);
  return s;
}

Error missing_field(std::string_view name) { return {backquoted("missing field", name)}; }

Error duplicate_field(std::string_view name) { return {backquoted("duplicate field", name)}; }

Error invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  append_int(s, length);
  s += ", expected ";
  s += expected;
  return {std::move(s)};
}

// One name gives "expected `a`", two give "`a` or `b`", and three or more give "one of `a`, `b`,
// `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string s = backquoted("unknown variant", name);
  if (names.empty()) {
    s += ", there are no variants";
    return {std::move(s)};
  }
  s += ", expected ";
  if (names.size() == 2) {
    s += '`';
    s += names[0];
    s += "` or `";
    s += names[1];
    s += '`';
    return {std::move(s)};
  }
  if (names.size() > 2) {
    s += "one of ";
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      s += ", ";
    }
    s += '`';
    s += names[i];
    s += '`';
  }
  return {std::move(s)};
}

namespace found {

std::string boolean(bool value) { return backquoted("boolean", value ? "true" : "false"); }

std::string integer(std::uint64_t value) { return integer_text(value); }

std::string integer(std::int64_t value) { return integer_text(value); }

std::string floating(double value) {
  std::string s = "floating point `";
  append_float(s, value);
  s += '`';
  return s;
}

std::string string(std::string_view value) {
  std::string s = "string ";
  append_quoted(s, value);
  return s;
}

}  // namespace found

// A byte that starts no valid sequence comes back from `next_char` as U+FFFD, which lies outside
// every escaped range and so is written as the replacement character.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_char(text, i);
    switch (c) {
    case '"': out += "\\\""; continue;
    case '\\': out += "\\\\"; continue;
    case 0: out += "\\0"; continue;
    case '\t': out += "\\t"; continue;
    case '\r': out += "\\r"; continue;
    case '\n': out += "\\n"; continue;
    default: break;
    }
    if (escaped_char(c)) {
      static constexpr char hex[] = "0123456789abcdef";
      char digits[8];
      int n = 0;
      do {
        digits[n++] = hex[c & 0xF];
        c >>= 4;
      } while (c != 0);
      out += "\\u{";
      while (n > 0) {
        out += digits[--n];
      }
      out += '}';
    } else {
      utf8::append(out, c);
    }
  }
  out += '"';
}

}  // namespace korvo::ipc
