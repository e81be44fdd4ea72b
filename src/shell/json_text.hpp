// Writing a text as a JSON string, for scripts the shell evaluates in a page: anything
// from outside reaches a page only as serialised JSON.
#pragma once

#include <string>
#include <string_view>

namespace korvo::shell {

// A JSON string literal of `text`; bytes that are not UTF-8 become U+FFFD. The line and
// paragraph separators are escaped too, so the result is also a valid script literal.
std::string json_string(std::string_view text);

}  // namespace korvo::shell
