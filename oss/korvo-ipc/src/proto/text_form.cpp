/*
 * Builds one-line text forms of variant names and of JSON values.
 */
#include "korvo/ipc/text_form.hpp"

namespace korvo::ipc {

// Drops underscores and upper-cases a lowercase ASCII letter at the start and after each
// underscore: "sign_in" gives "SignIn".
void append_variant_name(std::string& out, std::string_view wire_name) {
  bool word_start = true;
  for (char c : wire_name) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
}

void append_text_form(std::string& out, const Value& value) { append_text_form(out, JsonText::from(value).view()); }

std::string text_form(const Value& value) {
  std::string out;
  append_text_form(out, value);
  return out;
}

}  // namespace korvo::ipc
