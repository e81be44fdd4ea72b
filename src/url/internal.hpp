// Pieces of the URL parser shared by its source files; not part of the module's surface.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "url/url.hpp"

namespace korvo::url::detail {

// The standard's percent-encode sets. Each set holds every byte above 0x7E, so encoding
// the bytes of valid UTF-8 one at a time is the standard's UTF-8 percent-encoding.
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

using ByteTable = std::array<bool, 256>;

constexpr ByteTable make_encode_table(EncodeSet set) {
  ByteTable t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = b < 0x20 || b > 0x7E;
  }
  auto add = [&t](std::string_view chars) {
    for (char c : chars) {
      t[static_cast<unsigned char>(c)] = true;
    }
  };
  switch (set) {
  case EncodeSet::c0_control: break;
  case EncodeSet::fragment: add(" \"<>`"); break;
  case EncodeSet::query: add(" \"#<>"); break;
  case EncodeSet::special_query: add(" \"#<>'"); break;
  case EncodeSet::path: add(" \"#<>?`{}"); break;
  case EncodeSet::userinfo: add(" \"#<>?`{}/:;=@[\\]^|"); break;
  }
  return t;
}

inline constexpr std::array<ByteTable, 6> encode_tables = {
    make_encode_table(EncodeSet::c0_control), make_encode_table(EncodeSet::fragment),
    make_encode_table(EncodeSet::query),      make_encode_table(EncodeSet::special_query),
    make_encode_table(EncodeSet::path),       make_encode_table(EncodeSet::userinfo),
};

inline void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[byte >> 4];
  out += hex[byte & 0xF];
}

// Appends `text` with every byte of `set` percent-encoded.
inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  const ByteTable& table = encode_tables[static_cast<std::size_t>(set)];
  std::size_t run = 0;  // start of the bytes that go out as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (table[b]) {
      out.append(text.substr(run, i - run));
      append_percent_encoded(out, b);
      run = i + 1;
    }
  }
  out.append(text.substr(run));
}

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using base::ascii_lower;
constexpr int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (ascii_lower(c) - 'a' + 10); }

// The text as the standard's parser sees it: invalid UTF-8 sequences become U+FFFD, as
// the Encoding standard's UTF-8 decoder replaces them.
using base::replace_invalid_utf8;

// The host parser: the serialised host, or the failure's name. `opaque` is true for
// URLs of non-special schemes.
std::expected<std::string, std::string_view> parse_host(std::string_view input, bool opaque);

// The standard's domain to ASCII with beStrict false, for a domain that is not a plain
// lower-case-able ASCII name; the name "domain-to-ASCII" on failure.
std::expected<std::string, std::string_view> domain_to_ascii_idna(std::string_view domain);

}  // namespace korvo::url::detail
