// Text helpers for UTF-8 input from build settings, files, child processes and the page:
// white space as Unicode defines it (the White_Space property), the UTF-8 decoder's step
// over one sequence, and the ASCII rules of protocol text (case folding, visible
// characters, HTTP tokens).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::base {

// The length of the white-space character at the start of `text` (UTF-8), or 0.
std::size_t unicode_space_at(std::string_view text);

std::string_view trim_unicode_space(std::string_view text);

// The pieces between runs of white space; no piece is empty.
std::vector<std::string_view> split_unicode_space(std::string_view text);

// One step of the Encoding standard's UTF-8 decoder over the sequence that starts at
// `at` (a byte of at least 0x80): its length and whether it is valid. An invalid
// sequence's length is that of its maximal invalid subpart, which a lossy decoder
// replaces with one U+FFFD.
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t at);

// `text` with each maximal invalid subpart replaced by U+FFFD (EF BF BD). Gives false and
// leaves `out` alone when `text` is valid UTF-8 already, so the caller can keep using it.
bool replace_invalid_utf8(std::string_view text, std::string& out);

// `text` as valid UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// ASCII case folding, for names that protocols, formats and file systems compare without
// case: the user's locale must not change what matches.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Tab and the printable ASCII characters (0x20 to 0x7E) only: a header value that can be
// passed on as it is.
bool visible_ascii(std::string_view text);

// An HTTP token (RFC 9110): not empty, and only letters, digits and !#$%&'*+-.^_`|~; what
// a method or a header name is made of.
bool is_http_token_char(char c);
bool is_http_token(std::string_view text);

}  // namespace korvo::base
