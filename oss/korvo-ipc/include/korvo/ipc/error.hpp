// Failures of the JSON layer. Their texts reach the page and the daemon's messages
// unchanged, so every text here is built from fixed templates, never ad hoc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace korvo::ipc {

// A syntax error of the reader or a decode error of a value. Errors found while reading
// straight from a text carry the line and column where the reader stood; errors found in
// a held value carry none (line 0).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line {} column {}" when the error has a position.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// The decode error templates.
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
// Lists the known names in declaration order: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// How the invalid-type and invalid-value errors describe the value they found.
namespace found {
inline constexpr std::string_view null = "null";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
inline constexpr std::string_view unit_variant = "unit variant";
std::string boolean(bool value);
std::string integer(std::uint64_t value);
std::string integer(std::int64_t value);
std::string floating(double value);
std::string string(std::string_view value);
}  // namespace found

// Appends `text` between double quotes with the escapes of the messages' one-line form:
// \" \\ \0 \t \r \n, and \u{hex} for characters that do not print or that extend the
// previous one; everything else, the apostrophe and printable non-ASCII included, as it is.
void append_quoted(std::string& out, std::string_view text);

}  // namespace korvo::ipc
