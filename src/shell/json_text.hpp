// Writing a text as a JSON string, for scripts the shell evaluates in a page: anything
// from outside reaches a page only as serialised JSON. A JSON text that code wrote itself
// for a page travels as RawJson, so that it is never taken for a plain text.
#pragma once

#include <string>
#include <string_view>

namespace korvo::shell {

// A JSON string literal of `text`; bytes that are not UTF-8 become U+FFFD. The line and
// paragraph separators are escaped too, so the result is also a valid script literal.
std::string json_string(std::string_view text);

// A JSON text, written whole by the code that gives it: a command body's answer that the
// page gets as it is.
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace korvo::shell
